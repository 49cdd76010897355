// Process identity: the user name, the drvlet environment, the module and program files, the service state.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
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

TEST(CfgIdentity, AValueTooLongForItsFieldIsRefused)
{
    const std::string info = "<info><modeldir>" + std::string(40, 'm') + "</modeldir></info>";
    ::setenv("VTX_DRVLETINFOB64", Base64(info).c_str(), 1);
    OsServicesProcessDrvlets(false);
    EXPECT_EQ(std::string(COsCfg::GetDrvletModeldir()).find("mmmm"), std::string::npos);
    EXPECT_STREQ(COsCfg::GetDrvletType(), "");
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

} // namespace
