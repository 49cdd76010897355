// The installation, laid out by cmake --install as make install does, and the installed library's own paths.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os_coscfg.h"
#include "os_test_sandbox.h"

namespace {

const std::string kLib = "/opt/vantrel/vtx_alpha/lib";
const std::string kSettings = "/opt/vantrel/common/const/vtx_alpha_const.ini";

std::string Read(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Built()
{
    return ::access((vtxtest::BuildDir() + "/device.so").c_str(), R_OK) == 0;
}

int Install(const std::string& destdir)
{
    const std::string command = "DESTDIR='" + destdir + "' cmake --install '" + vtxtest::BuildDir() + "' >/dev/null";
    return std::system(command.c_str());
}

TEST(CfgInstall, DestdirHoldsTheWholeLayoutAndNothingGoesElsewhere)
{
    if (!Built())
        GTEST_SKIP() << "device.so is not built";
    ASSERT_EQ(Install("/tmp/stage"), 0);
    struct stat info
    {
    };
    EXPECT_EQ(::stat(("/tmp/stage" + kLib + "/device.so").c_str(), &info), 0);
    EXPECT_EQ(::stat(("/tmp/stage" + kSettings).c_str(), &info), 0);
    EXPECT_EQ(::stat("/opt/vantrel", &info), -1);
    EXPECT_EQ(::stat("/var/vantrel", &info), -1);
}

TEST(CfgInstall, LayoutOfOneModel)
{
    if (!Built())
        GTEST_SKIP() << "device.so is not built";
    ASSERT_EQ(Install(""), 0);
    struct stat device
    {
    };
    struct stat copy
    {
    };
    ASSERT_EQ(::lstat((kLib + "/device.so").c_str(), &device), 0);
    ASSERT_EQ(::lstat((kLib + "/deviceevent.so").c_str(), &copy), 0);
    EXPECT_TRUE(S_ISREG(copy.st_mode)) << "a real copy, not a link";
    EXPECT_NE(device.st_ino, copy.st_ino);
    EXPECT_EQ(Read(kLib + "/device.so"), Read(kLib + "/deviceevent.so"));
    EXPECT_EQ(device.st_mode & 07777, 0755u);
    EXPECT_EQ(copy.st_mode & 07777, 0755u);
    struct stat editor
    {
    };
    ASSERT_EQ(::lstat("/opt/vantrel/common/vtxresourcesection", &editor), 0);
    EXPECT_EQ(editor.st_mode & 07777, 0755u);
    EXPECT_EQ(::access("/opt/vantrel/vtx_alpha/include/os_coscfg.h", R_OK), 0);
    EXPECT_EQ(::access("/opt/vantrel/vtx_alpha/include/os_coscfg_paths.h", R_OK), 0);

    const std::string settings = Read(kSettings);
    for (const char* section : {"[device.dsidentity]\nForceUseLibusb=1", "[deviceevent.dsidentity]\nForceUseLibusb=1"})
        EXPECT_NE(settings.find(section), std::string::npos) << settings;

    struct stat writeable
    {
    };
    ASSERT_EQ(::stat("/var/vantrel", &writeable), 0);
    EXPECT_EQ(writeable.st_mode & 07777, 01777u);
}

TEST(CfgInstall, AnEditedSettingsFileIsKept)
{
    if (!Built())
        GTEST_SKIP() << "device.so is not built";
    ASSERT_EQ(Install(""), 0);
    std::ofstream(kSettings, std::ios::app) << "[device.dsidentity]\nDebug=5\n";
    const std::string edited = Read(kSettings);
    ASSERT_EQ(Install(""), 0);
    EXPECT_EQ(Read(kSettings), edited);
}

TEST(CfgInstall, InstalledModelsGiveTheLocalLogFlags)
{
    if (!Built())
        GTEST_SKIP() << "device.so is not built";
    ASSERT_EQ(Install(""), 0);
    COsCfg::SetLocalLogFlags();
    bool local = false;
    char name[32] = {};
    ASSERT_TRUE(COsCfg::GetLocalLogFlag(nullptr, 0, name, sizeof name, &local));
    EXPECT_STREQ(name, "vtx_alpha");
    EXPECT_TRUE(local);
    EXPECT_TRUE(COsCfg::GetLocalLogFlag("VTX_ALPHA", -1, nullptr, 0, nullptr));
    EXPECT_FALSE(COsCfg::GetLocalLogFlag(nullptr, 1, name, sizeof name, &local));
    EXPECT_EQ(COsCfg::NeedLocalAndRoaming(), 1u);
}

// Two installed copies are two modules: each finds its own file and its model from it.
TEST(CfgInstall, EachInstalledCopyKnowsItsOwnFile)
{
    if (!Built())
        GTEST_SKIP() << "device.so is not built";
    ASSERT_EQ(Install(""), 0);
    using GetPathFunction =
        EOSSTS (*)(char*, unsigned long, EOSPATH, const char*, const char*, const char*, const char*);
    using DrvletsFunction = void (*)(bool);
    for (const char* name : {"device.so", "deviceevent.so"}) {
        const std::string file = kLib + "/" + name;
        void* const module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        auto getPath = reinterpret_cast<GetPathFunction>(::dlsym(module, "_ZN6COsCfg7GetPathEPcm7EOSPATHPKcS3_S3_S3_"));
        auto drvlets = reinterpret_cast<DrvletsFunction>(::dlsym(module, "OsServicesProcessDrvlets"));
        ASSERT_NE(getPath, nullptr);
        ASSERT_NE(drvlets, nullptr);
        drvlets(false);
        char path[512] = {};
        ASSERT_EQ(getPath(path, sizeof path, OS_PATH_READABLE_FILE_MODULEPATH, nullptr, nullptr, nullptr, nullptr),
                  OS_STS_SUCCESS);
        EXPECT_EQ(std::string(path), file);
        ASSERT_EQ(getPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_DEVICEMANAGERDLL, nullptr, nullptr, nullptr,
                          nullptr),
                  OS_STS_SUCCESS);
        EXPECT_EQ(std::string(path), kLib + "/devicemanager.so");
        // The installed settings file is the one the library reads.
        ASSERT_EQ(
            getPath(path, sizeof path, OS_PATH_READABLE_FILE_PROTECTED_CONSTINI, nullptr, nullptr, nullptr, nullptr),
            OS_STS_SUCCESS);
        EXPECT_EQ(std::string(path), kSettings);
        using VersionFunction = const char* (*)();
        auto version = reinterpret_cast<VersionFunction>(::dlsym(module, "_ZN6COsCfg10GetVersionEv"));
        ASSERT_NE(version, nullptr);
        // The library's own version resource "09120000", in dotted form.
        EXPECT_STREQ(version(), "9.12");
        // What the module keeps for the process goes with a stop, before it is unloaded.
        using StopFunction = void (*)();
        auto stop = reinterpret_cast<StopFunction>(::dlsym(module, "OsServicesStop"));
        ASSERT_NE(stop, nullptr);
        stop();
        ::dlclose(module);
    }
}

} // namespace
