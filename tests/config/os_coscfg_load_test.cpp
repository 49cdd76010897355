// Loading: the ini reader's three modes with their filters, and the order in which sources win.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"

namespace {

enum Mode
{
    kPlain = 0,
    kProtected = 1,
    kUnprotected = 2
};

struct IniCase
{
    const char* name;
    int mode;
    const char* prefix;
    bool debugInUse;
    const char* text;
    uint32_t section;
    uint32_t tag;
    const char* expected; // null: stays unset
};

const OsCfgLookup kCallerSections[] = {{"dsIdentity", 1001}, {nullptr, 1000}};
const OsCfgLookup kCallerTags[] = {{"ForceLockTimeout", 1001}, {nullptr, 1000}};

TEST(CfgLoad, IniLinesTheirModesAndFilters)
{
    const IniCase cases[] = {
        {"plain key", kPlain, "", false, "[dsIdentity]\nDebug=5\n", 1, 38, "5"},
        {"blanks around =", kPlain, "", false, "[dsIdentity]\nDebug = 5\n", 1, 38, nullptr},
        {"other letter cases", kPlain, "", false, "[DSIDENTITY]\ndebug=5\n", 1, 38, "5"},
        {"comment", kPlain, "", false, "[dsIdentity]\n;Debug=5\n", 1, 38, nullptr},
        {"before any section", kPlain, "", false, "Debug=5\n[dsIdentity]\n", 1, 38, nullptr},
        {"leading blanks of value", kPlain, "", false, "[dsIdentity]\nForceLibcurl= \t/usr/lib/libcurl.so\n", 1, 187,
         "/usr/lib/libcurl.so"},
        {"CR LF loses its CR", kPlain, "", false, "[dsIdentity]\r\nForceLibcurl=/x/libcurl.so\r\n", 1, 187,
         "/x/libcurl.so"},
        {"empty CR LF value is empty", kPlain, "", false, "[dsIdentity]\r\nForceLibcurl=\r\n", 1, 187, ""},
        {"section without ]", kPlain, "", false, "[dsIdentity\nDebug=6\n", 1, 38, "6"},
        {"unknown section", kPlain, "", false, "[other]\nDebug=5\n", 1, 38, nullptr},
        {"brand section", kPlain, "", false, "[Brand]\nCompanyName=Acme\n", 2, 233, "Acme"},
        {"last line without LF", kPlain, "", false, "[dsIdentity]\nDebug=9", 1, 38, "9"},
        {"protected drops debug keys", kProtected, "", true, "[dsidentity]\nDebugFilter=usb\n", 1, 39, nullptr},
        {"protected keeps the rest", kProtected, "", true, "[dsidentity]\nForceProbe=1\n", 1, 123, "1"},
        {"protected without debug ini", kProtected, "", false, "[dsidentity]\nDebugFilter=usb\n", 1, 39, "usb"},
        {"prefix picks its section", kProtected, "twain.", true, "[twain.dsidentity]\nForceProbe=2\n", 1, 123, "2"},
        {"prefix ignores plain section", kProtected, "twain.", true, "[dsidentity]\nForceProbe=2\n", 1, 123, nullptr},
        {"prefix ignores others", kProtected, "twain.", true, "[device.dsidentity]\nForceProbe=2\n", 1, 123, nullptr},
        {"debug ini gives debug keys", kUnprotected, "twain.", false, "[twain.dsidentity]\nDebugFilter=usb\n", 1, 39,
         "usb"},
        {"debug ini ignores other keys", kUnprotected, "twain.", false, "[twain.dsidentity]\nForceProbe=1\n", 1, 123,
         nullptr},
        {"debug ini ignores other sections", kUnprotected, "", false, "[brand]\nCompanyName=Acme\n", 2, 233, nullptr},
        {"caller section", kPlain, "", false, "[dsIdentity]\nForceLockTimeout=9\n", 1001, 1001, "9"},
    };
    for (const IniCase& row : cases) {
        OsCfgEntry caller[2 * 2] = {};
        const auto store = std::make_unique<COsCfgImpl>("test", OS_CFG_ENTITY_UTILITY);
        char arguments[256];
        std::snprintf(arguments, sizeof arguments,
                      "<cfgsectionptr>%p</cfgsectionptr><cfgtagptr>%p</cfgtagptr><cfgdataptr>%p</cfgdataptr>",
                      static_cast<const void*>(kCallerSections), static_cast<const void*>(kCallerTags),
                      static_cast<void*>(caller));
        store->TakeCallerTable(arguments);
        std::strcpy(store->m_szFileData, row.text);
        store->ApplyIniText(store->m_szFileData, std::strlen(row.text), row.mode, row.prefix, row.debugInUse);
        const char* const value = store->Get(row.section, row.tag);
        if (row.expected == nullptr) {
            EXPECT_STREQ(value, "") << row.name;
            if (row.section < 1000) {
                EXPECT_EQ(store->m_aoscfgentry[row.section][row.tag].szValue, nullptr) << row.name;
            }
        } else {
            EXPECT_STREQ(value, row.expected) << row.name;
        }
        EXPECT_EQ(store->Get(1, OS_CFG_TAG_FORCEUSELIBUSB)[0], '\0') << row.name;
    }
}

TEST(CfgLoad, AFileOfExactly64KiBIsReadAs65535Bytes)
{
    const std::string path = "/tmp/big_const.ini";
    // The last line's value ends in the 65,536th byte, which is not read.
    std::string text = "[dsIdentity]\n;";
    text.resize(65536 - std::strlen("\nDebug=4X"), ';');
    text += "\nDebug=4X";
    ASSERT_EQ(text.size(), 65536u);
    std::ofstream(path, std::ios::binary) << text;
    const auto store = std::make_unique<COsCfgImpl>("test", OS_CFG_ENTITY_UTILITY);
    EXPECT_EQ(store->LoadFile(path.c_str(), store->m_szFileData, nullptr), OS_STS_SUCCESS);
    EXPECT_STREQ(store->Get(1, OS_CFG_TAG_DEBUG), "4");
    EXPECT_EQ(store->LoadFile("/tmp/none.ini", store->m_szFileData, nullptr), OS_STS_FILE_NOTFOUND);
    std::ofstream("/tmp/empty.ini", std::ios::binary | std::ios::trunc).flush();
    EXPECT_EQ(store->LoadFile("/tmp/empty.ini", store->m_szFileData, nullptr), OS_STS_FAIL);
}

// As real root: from an ini file that another user owns, or that anyone may write, values are read, but none that
// names a library, a program or a folder.
TEST(CfgLoad, PathSettingsComeOnlyFromFilesNoOneElseMayWrite)
{
    const std::string path = "/tmp/owned_const.ini";
    const struct
    {
        uid_t owner;
        mode_t mode;
        bool pathsTaken;
    } cases[] = {{0, 0644, true}, {0, 0666, false}, {65534, 0644, false}};
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << "[dsIdentity]\nForceProbe=5\nForceLibcurl=/var/vantrel/.u/evil.so\nDriverPath=/var/vantrel/.u\n"
            << "ForcePlaySound=$/var/vantrel/.u/evil$%s\n";
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (::chown(path.c_str(), c.owner, c.owner) != 0)
            GTEST_SKIP() << "needs real root";
        const auto store = std::make_unique<COsCfgImpl>("test", OS_CFG_ENTITY_UTILITY);
        ASSERT_EQ(store->LoadFile(path.c_str(), store->m_szFileData, nullptr), OS_STS_SUCCESS);
        EXPECT_STREQ(store->Get(1, OS_CFG_TAG_FORCEPROBE), "5") << c.owner << " " << c.mode;
        EXPECT_STREQ(store->Get(1, OS_CFG_TAG_FORCELIBCURL), c.pathsTaken ? "/var/vantrel/.u/evil.so" : "")
            << c.owner << " " << c.mode;
        EXPECT_STREQ(store->Get(1, OS_CFG_TAG_DRIVERPATH), c.pathsTaken ? "/var/vantrel/.u" : "")
            << c.owner << " " << c.mode;
        // The sound player is a program that the process runs with its own rights.
        EXPECT_STREQ(store->Get(1, OS_CFG_TAG_FORCEPLAYSOUND), c.pathsTaken ? "$/var/vantrel/.u/evil$%s" : "")
            << c.owner << " " << c.mode;
    }
}

} // namespace
