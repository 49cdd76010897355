// Process identity: the user name, the drvlet environment, the module and program files, the service state.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/os_coscfg_identity.h"
#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"
#include "os_test_sandbox.h"

namespace {

std::string Base64(const std::string& text)
{
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t block = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size())
            block |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (i + 2 < text.size())
            block |= uint32_t(uint8_t(text[i + 2]));
        out += digits[(block >> 18) & 63];
        out += digits[(block >> 12) & 63];
        out += i + 1 < text.size() ? digits[(block >> 6) & 63] : '=';
        out += i + 2 < text.size() ? digits[block & 63] : '=';
    }
    return out;
}

TEST(CfgIdentity, UserNameKeepsItsFirstAnswer)
{
    EXPECT_STREQ(COsCfg::GetUsername(), "vtxtest");
    ::setenv("VTX_USERNAME", "someoneelse", 1);
    EXPECT_STREQ(COsCfg::GetUsername(), "vtxtest");
    char* administrator = nullptr;
    COsCfg::GetUsername(&administrator);
    ASSERT_NE(administrator, nullptr);
    EXPECT_STREQ(administrator, "");
}

TEST(CfgIdentity, AnEmptyUserNameIsKeptToo)
{
    ::setenv("VTX_USERNAME", "", 1);
    EXPECT_STREQ(COsCfg::GetUsername(), "");
    ::setenv("VTX_USERNAME", "late", 1);
    EXPECT_STREQ(COsCfg::GetUsername(), "");
}

std::string RunText(const std::string& command)
{
    std::string out;
    FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        out += chunk;
    ::pclose(pipe);
    return out;
}

TEST(CfgIdentity, UserNameIsFoundAndHandedOnToChildren)
{
    ::mkdir("/home/alice", 0755);
    const std::string program = vtxtest::BuildDir() + "/tests/cfg_username";
    // Nobody named in the environment has a home: the answer may be the login name, or empty.
    EXPECT_EQ(RunText("env -u VTX_USERNAME HOME=/tmp LOGUSER=bob " + program).find("bob"), std::string::npos);
    EXPECT_EQ(RunText("env -u VTX_USERNAME HOME=/tmp LOGUSER=alice " + program), "alice|alice\n");
    ::mkdir("/home/daemon", 0755);
    EXPECT_EQ(RunText("env -u VTX_USERNAME HOME=/tmp SUDO_UID=1 " + program), "daemon|daemon\n");
    EXPECT_EQ(RunText("env VTX_USERNAME=given " + program), "given|given\n");
}

TEST(CfgIdentity, OverrideIsReadOnceAndHiddenFromChildren)
{
    const std::string override = "<override><callersuniquename>qecfgmgr-drvlet-qecfgmgr</callersuniquename>"
                                 "<overridefoldername>over</overridefoldername><modeldir>vtx_beta</modeldir>"
                                 "</override>";
    ::setenv("VTX_OSSERVICESOVERRIDEB64", Base64(override).c_str(), 1);
    const std::string info = "<info><drvletapp>/opt/vantrel/app</drvletapp>"
                             "<drvletidentity>&lt;x&gt;</drvletidentity></info>";
    ::setenv("VTX_DRVLETINFOB64", Base64(info).c_str(), 1);
    OsServicesProcessDrvlets(false);
    EXPECT_EQ(std::getenv("VTX_OSSERVICESOVERRIDEB64"), nullptr);
    EXPECT_EQ(std::system("test -z \"$VTX_OSSERVICESOVERRIDEB64\""), 0);
    EXPECT_STREQ(COsCfg::GetDrvletCallersuniquename(), "qecfgmgr-drvlet-qecfgmgr");
    EXPECT_STREQ(COsCfg::GetDrvletType(), "drvlet-qecfgmgr");
    EXPECT_STREQ(COsCfg::GetDrvletModeldir(), "vtx_beta");
    EXPECT_STREQ(COsCfg::GetDrvletApp(), "/opt/vantrel/app");
    EXPECT_STREQ(oscfg::Drvlet().szOverrideFolderName, "over");
    EXPECT_EQ(oscfg::Drvlet().u8Override, 1);
    // Later calls change nothing.
    ::setenv("VTX_OSSERVICESOVERRIDEB64", Base64("<o><modeldir>other</modeldir></o>").c_str(), 1);
    OsServicesProcessDrvlets(false);
    EXPECT_STREQ(COsCfg::GetDrvletModeldir(), "vtx_beta");
}

// Inherited arguments fill what the drvlet environment left empty; the log root needs a doubled folder name.
void InheritLogPath(const std::string& logPath)
{
    const std::string arguments = "<arguments>\n\t<logpath><![CDATA[" + logPath +
                                  "]]></logpath>\n\t<logmodel>mm</logmodel>\n\t<loglevel>3</loglevel>\n</arguments>";
    ::setenv("VTX_OSSERVICESARGUMENTSB64", Base64(arguments).c_str(), 1);
    OsServicesProcessDrvlets(false);
}

TEST(CfgIdentity, ALogPathUnderTwoEqualFoldersGivesTheLogRoot)
{
    InheritLogPath("/var/vantrel/n/n/log.20260101/x");
    EXPECT_STREQ(oscfg::Drvlet().szLogRoot, "/var/vantrel/n");
    EXPECT_STREQ(COsCfg::GetDrvletModeldir(), "mm");
    EXPECT_STREQ(oscfg::Drvlet().szLogLevel, "3");
    // A program that inherited arguments was started by another of the stack.
    EXPECT_FALSE(COsCfg::IsTopmostApplication());
}

TEST(CfgIdentity, ALogPathUnderTwoDifferentFoldersGivesNoLogRoot)
{
    InheritLogPath("/var/vantrel/a/b/log.20260101");
    EXPECT_STREQ(oscfg::Drvlet().szLogRoot, "");
    EXPECT_STREQ(oscfg::Drvlet().szLogPath, "/var/vantrel/a/b/log.20260101");
}

// The log collector's port and both ids come from the inherited arguments, the application's id too.
TEST(CfgIdentity, InheritedLogCollectorIdsAreKept)
{
    const std::string arguments = "<arguments>\n\t<logmodel>mm</logmodel>\n\t<lcport>4321</lcport>\n\t"
                                  "<lcpidapp>777</lcpidapp>\n\t<lcpidlc>888</lcpidlc>\n</arguments>";
    ::setenv("VTX_OSSERVICESARGUMENTSB64", Base64(arguments).c_str(), 1);
    OsServicesProcessDrvlets(false);
    int32_t port = 0;
    int64_t application = 0;
    int64_t collector = 0;
    COsCfg::GetLogCollectorSettings(&port, &application, &collector);
    EXPECT_EQ(port, 4321);
    EXPECT_EQ(application, 777);
    EXPECT_EQ(collector, 888);
}

TEST(CfgIdentity, AValueTooLongForItsFieldIsRefused)
{
    const std::string info = "<info><modeldir>" + std::string(40, 'm') + "</modeldir></info>";
    ::setenv("VTX_DRVLETINFOB64", Base64(info).c_str(), 1);
    OsServicesProcessDrvlets(false);
    EXPECT_EQ(std::string(COsCfg::GetDrvletModeldir()).find("mmmm"), std::string::npos);
    EXPECT_STREQ(COsCfg::GetDrvletType(), "");
    // A program that inherited nothing heads its process tree.
    EXPECT_TRUE(COsCfg::IsTopmostApplication());
}

TEST(CfgIdentity, ProgramAndModuleNamesAreAbsolute)
{
    char program[PATH_MAX] = {};
    char link[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", link, sizeof link - 1), 0);
    COsCfg::GetModuleName(nullptr, program, sizeof program, true);
    EXPECT_STREQ(program, link);

    // A library loaded by a relative name still gets its absolute path.
    std::system("mkdir -p /tmp/rel && cp \"$(ldconfig -p | awk '/libz.so.1 /{print $NF; exit}')\" /tmp/rel/librel.so");
    ASSERT_EQ(::chdir("/tmp/rel"), 0);
    void* const handle = ::dlopen("./librel.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    void* const symbol = ::dlsym(handle, "zlibVersion");
    ASSERT_NE(symbol, nullptr);
    char module[PATH_MAX] = {};
    COsCfg::GetModuleName(symbol, module, sizeof module, true);
    EXPECT_STREQ(module, "/tmp/rel/librel.so");
    ::dlclose(handle);

    char tiny[4] = "abc";
    COsCfg::GetModuleName(nullptr, tiny, 0, true);
    EXPECT_STREQ(tiny, "abc");
}

TEST(CfgIdentity, TheServiceStateFollowsTheTerminal)
{
    EXPECT_FALSE(COsCfg::IsService(false));
    EXPECT_FALSE(COsCfg::IsService(true));
    EXPECT_FALSE(COsCfg::IsQescannerservice());
}

TEST(CfgIdentity, WithoutATerminalTheProcessIsAService)
{
    ::unsetenv("TERM");
    EXPECT_TRUE(COsCfg::IsService(false));
    EXPECT_TRUE(COsCfg::IsService(true));
}

TEST(CfgIdentity, AServiceTakesItsUserFromTheLastUserFileTerminated)
{
    ::unsetenv("TERM");
    ::mkdir("/var/users", 0777);
    FILE* const file = std::fopen("/var/users/lastuser.txt", "w");
    ASSERT_NE(file, nullptr);
    std::fputs(std::string(300, 'u').c_str(), file);
    std::fclose(file);
    COsCfgImpl impl("svc", OS_CFG_ENTITY_APPLICATION);
    std::memset(impl.m_oscfgfolders.m_szUsername, 'x', sizeof impl.m_oscfgfolders.m_szUsername);
    impl.SetUser("/var/users");
    EXPECT_EQ(std::string(impl.m_oscfgfolders.m_szUsername), std::string(255, 'u'));
}

TEST(CfgIdentity, AnInteractiveProcessTakesItsOwnUser)
{
    COsCfgImpl impl("app", OS_CFG_ENTITY_APPLICATION);
    impl.SetUser("/nowhere");
    EXPECT_STREQ(impl.m_oscfgfolders.m_szUsername, "vtxtest");
}

TEST(CfgIdentity, ConsoleRefusesWhatItCannotRun)
{
    char first[] = "prog";
    char word[] = "w";
    char* few[] = {first};
    EXPECT_FALSE(COsCfg::CreateConsole(1, few, false, true));
    char* many[64];
    for (char*& entry : many)
        entry = word;
    many[0] = first;
    // 62 command words, or 61 and "sudo", do not fit.
    EXPECT_FALSE(COsCfg::CreateConsole(63, many, false, true));
    EXPECT_FALSE(COsCfg::CreateConsole(62, many, true, true));
}

// A terminal program that records its arguments, laid over the real programs for this process only.
bool InstallRecordingTerminal(const std::string& record)
{
    std::system("mkdir -p /tmp/fakebin");
    FILE* const script = std::fopen("/tmp/fakebin/xterm", "w");
    if (script == nullptr)
        return false;
    std::fprintf(script, "#!/bin/sh\necho \"$#:$*\" > %s.part && mv %s.part %s\n", record.c_str(), record.c_str(),
                 record.c_str());
    std::fclose(script);
    ::chmod("/tmp/fakebin/xterm", 0755);
    return ::mount("overlay", "/usr/bin", "overlay", MS_RDONLY, "lowerdir=/tmp/fakebin:/usr/bin") == 0;
}

std::string WaitForRecord(const std::string& record)
{
    for (int i = 0; i < 500; ++i) {
        if (FILE* const file = std::fopen(record.c_str(), "r")) {
            char line[4096] = {};
            const bool got = std::fgets(line, sizeof line, file) != nullptr;
            std::fclose(file);
            if (got) {
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                return line;
            }
        }
        ::usleep(10000);
    }
    return {};
}

TEST(CfgIdentity, ConsoleRunsTheCommandInATerminalUpToTheWordLimit)
{
    const std::string record = "/tmp/console.args";
    if (!InstallRecordingTerminal(record))
        GTEST_SKIP() << "no overlay mount in this sandbox";
    char first[] = "prog";
    char word[] = "w";
    char* many[64];
    for (char*& entry : many)
        entry = word;
    many[0] = first;
    // 60 words and "sudo" fill the vector exactly.
    ASSERT_TRUE(COsCfg::CreateConsole(61, many, true, true));
    std::string expected = "62:-e sudo";
    for (int i = 0; i < 60; ++i)
        expected += " w";
    EXPECT_EQ(WaitForRecord(record), expected + "\n");
    ::unlink(record.c_str());
    EXPECT_FALSE(COsCfg::CreateConsole(62, many, true, true));
    ASSERT_TRUE(COsCfg::CreateConsole(62, many, false, true));
    EXPECT_EQ(WaitForRecord(record).substr(0, 8), "62:-e w ");
}

} // namespace
