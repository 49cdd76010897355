// Start-up and shutdown: the singletons, counted starts, the defaults XML, and loading's order of precedence.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "os_coscfg.h"
#include "os_coslocale.h"
#include "os_coslog.h"
#include "os_costhread.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_services.h"

namespace {

std::string Tag(uint32_t tag, uint32_t section = OS_CFG_SECTION_DSIDENTITY)
{
    return g_poscfg != nullptr ? g_poscfg->Get(section, tag) : "(no store)";
}

std::string PathOf(EOSPATH id)
{
    char path[512] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, id), OS_STS_SUCCESS);
    return path;
}

void WriteFile(const std::string& path, const std::string& text)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    std::string partial;
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/')
            mkdir(folder.substr(0, at).c_str(), 0777);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool AllSingletons()
{
    return g_poscfg != nullptr && g_poslog != nullptr && g_posmem != nullptr && g_posstring != nullptr &&
           g_poslocale != nullptr;
}

bool NoSingleton()
{
    return g_poscfg == nullptr && g_poslog == nullptr && g_posmem == nullptr && g_posstring == nullptr &&
           g_poslocale == nullptr;
}

TEST(ServicesStart, BuiltinDefaultsGiveAUtilityWithTheVersionTexts)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_TRUE(AllSingletons());
    const char* const expected[] = {"17", "11", "00", "00", "04", "08", "2025"};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(Tag(OS_CFG_TAG_VERSION_MAJORNUM + i), expected[i]) << i;
    // "*" derives the unique name from this module's file.
    EXPECT_STREQ(COsCfgImpl::s_szUniqueName, "test_config");
    EXPECT_EQ(Tag(OS_CFG_TAG_FORCEPROBE), "3");
    // No configuration manager is installed here.
    EXPECT_EQ(Tag(OS_CFG_TAG_FORCEUSEQECFGMGRBUTTONS), "0");
    OsServicesStop();
    EXPECT_TRUE(NoSingleton());
    EXPECT_STREQ(COsCfgImpl::s_szUniqueName, "");
    EXPECT_STREQ(COsCfgImpl::s_szOsServicesArguments, "");
}

TEST(ServicesStart, NestedStartsShareOneSetAndOnlyTheLastStopTearsDown)
{
    for (int round = 0; round < 3; ++round) {
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_TRUE(AllSingletons());
        COsCfg* const cfg = g_poscfg;
        COsLog* const log = g_poslog;
        OsServicesStart(nullptr, false, nullptr);
        EXPECT_EQ(g_poscfg, cfg);
        EXPECT_EQ(g_poslog, log);
        OsServicesStop();
        EXPECT_EQ(g_poscfg, cfg) << "the inner stop must leave the outer user's singletons";
        EXPECT_EQ(Tag(OS_CFG_TAG_VERSION_MAJORNUM), "17");
        OsServicesStop();
        EXPECT_TRUE(NoSingleton());
    }
    // A stop too many deletes nothing and still resets.
    OsServicesStop();
    EXPECT_TRUE(NoSingleton());
}

TEST(ServicesStart, TheDefaultsXmlDecidesNameEntityLogAndVersion)
{
    const char* const saved = g_szOsXml;
    g_szOsXml = "<arguments><uniquename>vtx</uniquename><entity>application</entity>"
                "<logfile>_T(\"NULL\")</logfile><loglevel>0</loglevel></arguments>";
    setenv("VTX_OSSERVICESARGUMENTSB64", "PGFyZ3VtZW50cz48L2FyZ3VtZW50cz4=", 1);
    COsCfg::ServicesArgumentsGet(nullptr, 0, false);
    ASSERT_STRNE(COsCfgImpl::s_szOsServicesArguments, "");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_TRUE(AllSingletons());
    EXPECT_STREQ(COsCfgImpl::s_szUniqueName, "vtx");
    // Applications never keep inherited arguments; they publish their own after loading.
    const std::string held = COsCfgImpl::s_szOsServicesArguments;
    EXPECT_EQ(held.find("<arguments></arguments>"), std::string::npos);
    EXPECT_NE(held.find("<callersuniquename>vtx</callersuniquename>"), std::string::npos) << held;
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(Tag(OS_CFG_TAG_VERSION_MAJORNUM + i), "00") << i;
    EXPECT_EQ(Tag(OS_CFG_TAG_VERSION_YEAR), "0000");
    OsServicesStop();
    g_szOsXml = saved;
}

TEST(ServicesStart, VersionFieldsWithALeadingZeroAreDecimal)
{
    const char* const saved = g_szOsXml;
    g_szOsXml = "<arguments><uniquename>*</uniquename><entity>utility</entity><version><major>08</major>"
                "<minor>09</minor><patch>010</patch><build>9</build><year>2025</year><month>09</month>"
                "<day>08</day></version></arguments>";
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_TRUE(AllSingletons());
    const char* const expected[] = {"08", "09", "10", "09", "08", "09", "2025"};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(Tag(OS_CFG_TAG_VERSION_MAJORNUM + i), expected[i]) << i;
    const std::string protectedIni = PathOf(OS_PATH_READABLE_FILE_PROTECTED_CONSTINI);
    OsServicesStop();
    // An ini version that differs only as a decimal still counts as overridden, and the version text shows it.
    WriteFile(protectedIni, "[test_config.dsidentity]\nVersion.MajorNum=09\nVersion.MinorNum=08\n");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(COsCfg::StoreImpl(), nullptr);
    EXPECT_EQ(COsCfg::StoreImpl()->m_u8VersionOverridden, 1);
    EXPECT_STREQ(COsCfg::GetVersion(), "9.8.10.9");
    OsServicesStop();
    ::unlink(protectedIni.c_str());
    g_szOsXml = saved;
}

TEST(ServicesStart, ProtectedAndDebugIniAndPublishedValuesInOrder)
{
    // Folder of this process: found by a first start, then the files are put there for the second.
    OsServicesStart(nullptr, false, nullptr);
    const std::string protectedIni = PathOf(OS_PATH_READABLE_FILE_PROTECTED_CONSTINI);
    const std::string debugIni = PathOf(OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI);
    OsServicesStop();

    struct Row
    {
        const char* name;
        const char* protectedText;
        const char* debugText;
        uint32_t tag;
        const char* expected;
    };
    const Row rows[] = {
        {"built-in default", "", "", OS_CFG_TAG_FORCEPROBE, "3"},
        {"protected over default", "[test_config.dsidentity]\nForceProbe=5\n", "", OS_CFG_TAG_FORCEPROBE, "5"},
        {"debug ini cannot set others", "[test_config.dsidentity]\nForceProbe=5\n",
         "[test_config.dsidentity]\nForceProbe=7\n", OS_CFG_TAG_FORCEPROBE, "5"},
        {"debug keys only from the debug ini", "[test_config.dsidentity]\nDebugFilter=prot\n",
         "[test_config.dsidentity]\nDebugFilter=usb\n", OS_CFG_TAG_DEBUGFILTER, "usb"},
        {"debug keys of the protected ini are ignored", "[test_config.dsidentity]\nDebugFilter=prot\n", "",
         OS_CFG_TAG_DEBUGFILTER, ""},
        {"plain section ignored under a prefix", "[dsidentity]\nForceProbe=9\n", "", OS_CFG_TAG_FORCEPROBE, "3"},
        {"folder tags are published after the ini", "[test_config.dsidentity]\nLogDirectory=/elsewhere\n", "",
         OS_CFG_TAG_LOGDIRECTORY, "(folder)"},
        {"tag 9 is not republished", "[test_config.dsidentity]\nDriverDirectory=/mine\n", "",
         OS_CFG_TAG_DRIVERDIRECTORY, "/mine"},
        {"program path is published after the ini", "[test_config.dsidentity]\nApplication=/fake\n", "",
         OS_CFG_TAG_APPLICATION, "(program)"},
        {"CR LF values", "[test_config.dsidentity]\r\nForceLibcurl=/lib/libcurl.so\r\n", "", OS_CFG_TAG_FORCELIBCURL,
         "/lib/libcurl.so"},
        {"ini level 0 with a log level", "[test_config.dsidentity]\nForceProbe=4\n",
         "[test_config.dsidentity]\nDebug=0\n", OS_CFG_TAG_DEBUG, "0"},
    };
    for (const Row& row : rows) {
        WriteFile(protectedIni, row.protectedText);
        WriteFile(debugIni, row.debugText);
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr) << row.name;
        std::string expected = row.expected;
        if (expected == "(folder)") {
            EXPECT_NE(Tag(row.tag), "/elsewhere") << row.name;
            EXPECT_FALSE(Tag(row.tag).empty()) << row.name;
        } else if (expected == "(program)") {
            EXPECT_TRUE(Tag(row.tag).ends_with("/test_config")) << row.name << ": " << Tag(row.tag);
        } else {
            EXPECT_EQ(Tag(row.tag), expected) << row.name;
        }
        OsServicesStop();
    }
}

TEST(ServicesStart, IniVersionRaisesTheFlagAndTheDebugLevelComesFromTheEnvironment)
{
    // Set first: a top-most process stopped at level 0 has silenced its log for good.
    setenv("VTX_DEBUG", "1", 1);
    OsServicesStart(nullptr, false, nullptr);
    const std::string protectedIni = PathOf(OS_PATH_READABLE_FILE_PROTECTED_CONSTINI);
    EXPECT_EQ(COsCfg::StoreImpl()->m_u8VersionOverridden, 0);
    OsServicesStop();
    WriteFile(protectedIni, "[test_config.dsidentity]\nVersion.MajorNum=18\nForceThreadAffinity=3\n");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(COsCfg::StoreImpl(), nullptr);
    EXPECT_EQ(Tag(OS_CFG_TAG_VERSION_MAJORNUM), "18");
    EXPECT_EQ(COsCfg::StoreImpl()->m_u8VersionOverridden, 1);
    // A level given to the log turns a Debug of "0" into "1".
    EXPECT_EQ(Tag(OS_CFG_TAG_DEBUG), "1");
    if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        EXPECT_TRUE(CPU_ISSET(0, &set));
        EXPECT_TRUE(CPU_ISSET(1, &set));
        EXPECT_EQ(CPU_COUNT(&set), 2);
    }
    OsServicesStop();
    unsetenv("VTX_DEBUG");
}

TEST(ServicesStart, SharedConstantIniWhenTheProtectedOneIsSwitchedOff)
{
    WriteFile("/opt/vantrel/common/const.ini", "UseProtectedConstIni=no\n");
    COsCfg::SysConstGetAll(true);
    OsServicesStart(nullptr, false, nullptr);
    const std::string shared = Tag(OS_CFG_TAG_CONST_INI_SHARED);
    OsServicesStop();
    ASSERT_FALSE(shared.empty());
    WriteFile(shared, "[dsIdentity]\nForceProbe=6\n[test_config.dsidentity]\nForceProbe=8\n");
    OsServicesStart(nullptr, false, nullptr);
    EXPECT_EQ(Tag(OS_CFG_TAG_FORCEPROBE), "6");
    OsServicesStop();
}

TEST(ServicesStart, StopReapsOnlyAChildThisLibraryStarted)
{
    // The host's child and ours have both ended before the stop.
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0)
        _exit(7);
    const pid_t own = fork();
    ASSERT_GE(own, 0);
    if (own == 0)
        _exit(0);
    OsServicesChildStarted(static_cast<uint64_t>(own));
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(host), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(own), &info, WEXITED | WNOWAIT), 0);
    OsServicesStart(nullptr, false, nullptr);
    OsServicesStop();
    int status = 0;
    EXPECT_EQ(waitpid(own, &status, WNOHANG), -1) << "ours was reaped by the stop";
    ASSERT_EQ(waitpid(host, &status, 0), host) << "the host's child is still the host's";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ServicesStart, StopReapsAFinishedChildThatSpawnStartedAndNobodyWaitedFor)
{
    OsServicesStart(nullptr, false, nullptr);
    COsThread child;
    ASSERT_EQ(child.Spawn(0, "/bin/true", "/bin/true", nullptr), OS_STS_SUCCESS);
    const auto pid = static_cast<pid_t>(child.SpawnGetProcessId());
    ASSERT_GT(pid, 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    OsServicesStop();
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1) << "the finished child was left a zombie";
}

} // namespace
