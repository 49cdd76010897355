// Root's configuration files beside another user: the user nobody plants links and swaps folders in the shared
// root, and root's dumps and profiles must neither write through them nor show secrets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>

#include "dc_cdeviceconfig.h"
#include "os_coscfg.h"
#include "os_services.h"
#include "os_test_otheruser.h"
#include "os_test_sandbox.h"

namespace {

using vtxtest::ShellAsNobody;

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0;
}

// The dump's name carries the model for some programs: the one file of the folder.
std::string DumpIn(const std::string& folder)
{
    FILE* const pipe = ::popen(("ls " + folder + "/vtxoscfg*.txt").c_str(), "r");
    char line[1024] = {};
    if (pipe != nullptr && std::fgets(line, sizeof line, pipe) == nullptr)
        line[0] = '\0';
    if (pipe != nullptr)
        ::pclose(pipe);
    std::string name = line;
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

class CfgRootSafety : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vtxtest::RealRoot())
            GTEST_SKIP() << "needs the machine's real root beside another user";
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        m_root = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH);
        ASSERT_FALSE(m_root.empty());
        m_shared = m_root + "/rootsafety";
        ASSERT_EQ(std::system(("rm -rf " + m_shared + " /var/private && mkdir -p " + m_shared +
                               " /var/private && chmod 1777 " + m_shared +
                               " && chmod 0700 /var/private && echo secret > /var/private/secret && "
                               "chmod 0600 /var/private/secret")
                                  .c_str()),
                  0);
    }
    void TearDown() override
    {
        if (g_poscfg != nullptr)
            OsServicesStop();
    }
    void ExpectPrivateUntouched()
    {
        EXPECT_EQ(Read("/var/private/secret"), "secret\n");
        EXPECT_EQ(ModeOf("/var/private/secret"), 0600u);
        EXPECT_FALSE(Exists("/var/private/new"));
    }
    std::string m_root;
    std::string m_shared;
};

// The dump that any user can switch on through the debug ini writes into the log folder, where the user may
// have put a link.
TEST_F(CfgRootSafety, DeviceConfigDumpDoesNotWriteThroughALink)
{
    const std::string folder = m_shared + "/log.1/device";
    ASSERT_TRUE(ShellAsNobody("mkdir -p " + folder + " && ln -s /var/private/secret " + folder + "/DeviceConfig.txt"));
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY, strdup(folder.c_str()), true);
    CDeviceConfig table;
    EXPECT_EQ(table.LogDCData(), OS_STS_FAIL);
    ExpectPrivateUntouched();
}

// The user's folder swapped for a link to a root-only folder: no real path decides, so the dump stops there.
TEST_F(CfgRootSafety, SettingsDumpDoesNotFollowASwappedFolder)
{
    ASSERT_EQ(std::system("for n in vtxoscfg.txt vtxoscfg_.txt; do echo precious > /var/private/$n && "
                          "chmod 0600 /var/private/$n; done"),
              0);
    const std::string folder = m_shared + "/dump";
    ASSERT_TRUE(ShellAsNobody("mkdir " + folder + " && mv " + folder + " " + m_shared + "/old && ln -s /var/private " +
                              folder));
    (void)g_poscfg->Dump(folder.c_str());
    for (const char* name : {"/var/private/vtxoscfg.txt", "/var/private/vtxoscfg_.txt"}) {
        EXPECT_EQ(Read(name), "precious\n") << name;
        EXPECT_EQ(ModeOf(name), 0600u) << name;
    }
    ExpectPrivateUntouched();
}

TEST_F(CfgRootSafety, SettingsDumpMasksSecretsAndIsTheWritersAlone)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* shown;
    } variables[] = {
        {"VTX_API_TOKEN", "tok-123", "VTX_API_TOKEN=********"},
        {"SERVICE_SECRET", "s3cr3t", "SERVICE_SECRET=********"},
        {"db_password", "pw-1", "db_password=********"},
        {"AWS_ACCESS_KEY_ID", "AKIA1", "AWS_ACCESS_KEY_ID=********"},
        {"HTTP_AUTHORIZATION", "Basic Zm9v", "HTTP_AUTHORIZATION=********"},
        {"MY_CREDENTIALS", "c-1", "MY_CREDENTIALS=********"},
        {"HTTPS_PROXY", "http://user:pr0xy@proxy.example.com:3128/",
         "HTTPS_PROXY=http://user:********@proxy.example.com:3128/"},
        {"PLAIN_URL", "http://proxy.example.com:3128/a@b", "PLAIN_URL=http://proxy.example.com:3128/a@b"},
        {"VTX_ORDINARY", "kept", "VTX_ORDINARY=kept"},
    };
    for (const auto& variable : variables)
        ASSERT_EQ(setenv(variable.name, variable.value, 1), 0);
    const std::string folder = m_shared + "/dumped";
    ASSERT_EQ(g_poscfg->Dump(folder.c_str()), OS_STS_SUCCESS);
    const std::string dump = DumpIn(folder);
    const std::string text = Read(dump);
    for (const auto& variable : variables) {
        SCOPED_TRACE(variable.name);
        EXPECT_NE(text.find(std::string(variable.shown) + "\r\n"), std::string::npos);
        unsetenv(variable.name);
    }
    for (const char* secret : {"tok-123", "s3cr3t", "pw-1", "AKIA1", "Zm9v", "c-1", "pr0xy"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(ModeOf(dump), 0644u);
}

// A profile's missing file is made new: a dangling link in its place must not make root create the link's target
// for all to write and hand it to the user.
TEST_F(CfgRootSafety, ProfilesAreNeverMadeThroughADanglingLink)
{
    const std::string fresh = m_shared + "/fresh.ini";
    ASSERT_TRUE(ShellAsNobody("ln -s /var/private/new " + fresh));
    EXPECT_NE(g_poscfg->ProfileSet(fresh.c_str(), "S", "K", "V", false), OS_STS_SUCCESS);
    (void)g_poscfg->ProfileFlush(fresh.c_str(), true, false);
    ExpectPrivateUntouched();

    // Cached, then swapped for a dangling link before the flush writes it.
    const std::string cached = m_shared + "/cached.ini";
    ASSERT_TRUE(ShellAsNobody("echo '[S]' > " + cached + " && chmod 666 " + cached));
    ASSERT_EQ(g_poscfg->ProfileSet(cached.c_str(), "S", "K", "V", false), OS_STS_SUCCESS);
    ASSERT_TRUE(ShellAsNobody("rm " + cached + " && ln -s /var/private/new " + cached));
    EXPECT_NE(g_poscfg->ProfileFlush(cached.c_str(), true, false), OS_STS_SUCCESS);
    ExpectPrivateUntouched();
}

// The debug ini is read from a folder any user writes: a link there lends root no other file's settings, and a
// pipe there stalls no start.
TEST_F(CfgRootSafety, TheDebugIniIsReadThroughNoLinkAndNoPipe)
{
    char path[512] = {};
    ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI), OS_STS_SUCCESS);
    const std::string debugIni = path;
    const std::string folder = debugIni.substr(0, debugIni.rfind('/'));
    OsServicesStop();
    ASSERT_EQ(std::system(("mkdir -p " + folder + " && chmod 1777 " + folder + " && rm -f " + debugIni +
                           " && printf '[test_config.dsidentity]\\nDebugFilter=usb\\n' > /var/private/debug.ini")
                              .c_str()),
              0);
    ASSERT_TRUE(ShellAsNobody("ln -s /var/private/debug.ini " + debugIni));
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_STRNE(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUGFILTER), "usb");
    OsServicesStop();

    ASSERT_TRUE(ShellAsNobody("rm -f " + debugIni + " && mkfifo -m 666 " + debugIni));
    const pid_t child = fork();
    if (child == 0) {
        alarm(20); // a start that waits on the pipe ends here, as a failure
        OsServicesStart(nullptr, false, nullptr);
        _exit(g_poscfg != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    OsServicesStart(nullptr, false, nullptr);
}

} // namespace
