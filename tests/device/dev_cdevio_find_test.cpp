// Finding the scanner: a simulated one through the scanner service's lists, the simulation models, the end of a
// search without a scanner, and what a search refuses or clears.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "dc_cdeviceconfig.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevio_impl.h"
#include "device/deviceentry_internal.h"
#include "os_cosusbopen.h"
#include "os_cosxmltask.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_coscfg_paths.h"
#include "os_cosfile.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace {

class DevIOFind : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scanner service counts as installed, without running: scanners are found through its lists.
        ::setenv("VTX_FORCEPROBE", "1", 1);
        DevOsServicesStart(); // with the device layer's own settings
        ASSERT_NE(g_poscfg, nullptr);
        g_poscfg->Set(1, 24, "vtx_alpha", false);
        char service[512] = {};
        COsCfg::GetPath(service, sizeof service, OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
        ASSERT_EQ(std::system(
                      ("mkdir -p \"$(dirname '" + std::string(service) + "')\" && touch '" + std::string(service) + "'")
                          .c_str()),
                  0);
        m_data = std::make_unique<CDevData>(&m_builder);
        m_io = std::make_unique<CDevIO>();
        ASSERT_EQ(m_io->Init(m_data.get(), nullptr, nullptr), OS_STS_SUCCESS);
    }
    // The model's device configuration as the build makes it, with its list of models.
    void UseModelConfig()
    {
        std::ifstream in(vtxtest::BuildDir() + "/resources/DEVICECONFIG");
        std::stringstream text;
        text << in.rdbuf();
        m_config = text.str();
        ASSERT_EQ(m_table.Load(DC_LOADTYPE_TEXT, m_config.c_str(), "common"), OS_STS_SUCCESS);
        m_io->GetImpl()->pdeviceconfig = &m_table;
    }

    void TearDown() override
    {
        m_io.reset();
        m_data.reset();
        m_table.Unload(); // its values belong to the memory tracker
        OsServicesStop();
    }

    EOSSTS Find(OsUsbOpen& open, char (&flatbedType)[64])
    {
        char folder[256] = {};
        char file[64] = {};
        char name[64] = {};
        char serial[256] = {};
        EOSUSBVERSION version = OS_USBVERSION_NONE;
        return m_io->FindDevices(&open, folder, sizeof folder, flatbedType, sizeof flatbedType, file, sizeof file, name,
                                 sizeof name, serial, sizeof serial, &version, "");
    }

    std::string m_config;
    CDeviceConfig m_table;
    COsXmlTask m_builder;
    std::unique_ptr<CDevData> m_data;
    std::unique_ptr<CDevIO> m_io;
};

TEST_F(DevIOFind, WithTheServiceAndNoScannerOneAttemptEndsTheSearch)
{
    UseModelConfig();
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDDELAY, "60000", false);
    OsUsbOpen open{};
    char flatbedType[64] = {};
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(Find(open, flatbedType), OS_STS_ENDOFLIST);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30)); // no wait between attempts
}

TEST_F(DevIOFind, ASimulatedScannerIsFoundAndBecomesTheDevice)
{
    UseModelConfig();
    // A simulated scanner answers through the model's library; this one only needs the export.
    const std::string library = "/tmp/simulation_standin.so";
    std::ofstream("/tmp/simulation_standin.cpp")
        << "extern \"C\" __attribute__((visibility(\"default\"))) int SimulationCallback(int, int, void*, "
           "unsigned long, void*, unsigned long) { return 0; }\n";
    ASSERT_EQ(std::system(("c++ -shared -fPIC -o " + library + " /tmp/simulation_standin.cpp").c_str()), 0);
    ASSERT_EQ(m_data->GetOsFileDeviceManager()->SharedLibraryLoad(library.c_str(), OS_FILEOPEN_CREATE), OS_STS_SUCCESS);
    // The connection looks the entry up among the process's symbols, so the library is also loaded globally.
    void* const global = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(global, nullptr);
    m_data->SetSimulation("true");
    m_data->SetSimModel("Vantrel Beta");
    OsUsbOpen open{};
    char flatbedType[64] = {};
    EXPECT_EQ(Find(open, flatbedType), OS_STS_SUCCESS);
    EXPECT_STREQ(m_io->GetModel(), "Vantrel Beta");
    EXPECT_STREQ(open.osusbfind.szModelName, "Vantrel Beta");
    EXPECT_NE(open.pvHandle, nullptr);
    EXPECT_EQ(open.u32RetryTimeout, 302000u);

    std::vector<std::string> models;
    char model[64];
    bool isDefault = false;
    bool anyDefault = false;
    for (EOSSTS status = m_io->FindFirstSimModel("models", nullptr, model, sizeof model, &isDefault);
         status == OS_STS_SUCCESS;
         status = m_io->FindNextSimModel("models", nullptr, model, sizeof model, &isDefault)) {
        models.emplace_back(model);
        anyDefault = anyDefault || isDefault;
    }
    EXPECT_NE(std::find(models.begin(), models.end(), "Vantrel Alpha"), models.end());
    EXPECT_TRUE(anyDefault);
}

TEST_F(DevIOFind, WhileTheUsbSwitchRunsEveryAttemptIsMade)
{
    // The switch's program keeps the search going although the scanner service is there; no key is sent.
    UseModelConfig();
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "2", false);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDDELAY, "10", false);
    ASSERT_EQ(g_poscfg->Set(kDevCfgSection, DEV_CFG_FORCEUSBSWITCH, "1", false), OS_STS_SUCCESS);
    const std::string program = "/tmp/usbshare.exe";
    ASSERT_EQ(std::system(("cp /bin/sleep " + program).c_str()), 0);
    pid_t pid = -1;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    OsUsbOpen open{};
    char flatbedType[64] = {};
    const EOSSTS withSwitch = Find(open, flatbedType);
    ::kill(pid, SIGTERM);
    (void)::waitpid(pid, nullptr, 0);
    EXPECT_EQ(withSwitch, OS_STS_FAIL);                   // every attempt failed
    EXPECT_EQ(Find(open, flatbedType), OS_STS_ENDOFLIST); // without it the service ends the search at once
}

TEST_F(DevIOFind, NoAttemptsMeansNothingIsFound)
{
    // With no attempts the search fails at once.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "0", false);
    OsUsbOpen open{};
    open.u8Models = 7;
    char flatbedType[64] = "stale";
    EXPECT_EQ(Find(open, flatbedType), OS_STS_FAIL);
    EXPECT_EQ(open.u8Models, 0); // the caller's settings are cleared first
    EXPECT_STREQ(flatbedType, "");
    EXPECT_STREQ(m_io->GetModel(), "");
}

TEST_F(DevIOFind, AnOpenDeviceIsNotSearchedAgain)
{
    m_io->GetImpl()->blOpened = true;
    OsUsbOpen open{};
    char flatbedType[64] = {};
    EXPECT_EQ(Find(open, flatbedType), OS_STS_FAIL);
    m_io->GetImpl()->blOpened = false;
}

} // namespace
