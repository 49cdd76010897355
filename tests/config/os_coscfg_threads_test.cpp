// Worker threads share the configuration: reads of values, paths, brand, environment, profiles, local log flags
// and system facts, publications of the services arguments, a value set and the log folders managed meanwhile.
// The thread sanitizer watches every access.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_services.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 200;

class CfgThreads : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        ::mkdir("/tmp/threads", 0777);
        std::ofstream("/tmp/threads/shared.ini") << "[Main]\nKey=1\n";
    }
    void TearDown() override { OsServicesStop(); }
};

TEST_F(CfgThreads, ReadersWritersAndPublishersRunTogether)
{
    std::atomic<int> failures{0};
    const auto work = [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            char buffer[512];
            if (COsCfg::GetPath(buffer, sizeof buffer, OS_PATH_WRITEABLE_FOLDER_ROOT) != OS_STS_SUCCESS)
                ++failures;
            if (COsCfg::GetPath(buffer, sizeof buffer, OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT) != OS_STS_SUCCESS)
                ++failures;
            // The value set meanwhile reads whole, old or new.
            const std::string timeout = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETPINGLOCKTIMEOUT);
            if (timeout != "1000" && timeout != "2000")
                ++failures;
            (void)COsCfg::GetBrandValue("companyname");
            (void)COsCfg::GetEnvLong("VTX_THREADS", 0);
            (void)COsCfg::GetUsername();
            (void)COsCfg::SysConstGetValue("LogMaxFinal", "", nullptr);
            (void)COsCfg::InfoGetString(OS_CFGINFO_NETWORK_HOSTNAME, 0, false);
            char name[64];
            bool flag = false;
            (void)COsCfg::GetLocalLogFlag(nullptr, 0, name, sizeof name, &flag);
            char value[64];
            if (g_poscfg->ProfileGet("/tmp/threads/shared.ini", "Main", "Key", value, sizeof value, true, false) !=
                OS_STS_SUCCESS)
                ++failures;
            const std::string own = "T" + std::to_string(index);
            if (g_poscfg->ProfileSet("/tmp/threads/shared.ini", "Main", own.c_str(), "x", false) != OS_STS_SUCCESS)
                ++failures;
            // Publishing adds this thread's variables and wiping takes them away: the environment moves.
            COsCfg::ServicesArgumentsSetAndLock(true);
            COsCfg::ServicesArgumentsSetAndLock(false);
            COsCfg::ServicesArgumentsClear(2);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(work, i);
    threads.emplace_back([] {
        for (int round = 0; round < kRounds; ++round) {
            g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETPINGLOCKTIMEOUT, round % 2 ? "1000" : "2000",
                          false);
            COsCfg::SetLocalLogFlags();
            char path[512] = "/var/vantrel/vtx_alpha/log";
            (void)COsCfg::FixLocalLogPath(path, sizeof path, "vtx_alpha", false, false);
            (void)COsCfg::GetEnvList();
            (void)g_poscfg->GetBrandXml(0, false);
            if (round % 20 == 0)
                g_poscfg->ManageLogDirectories(nullptr);
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // No thread's profile write was lost to another's.
    for (int i = 0; i < kThreads; ++i) {
        char value[64] = "";
        const std::string own = "T" + std::to_string(i);
        EXPECT_EQ(
            g_poscfg->ProfileGet("/tmp/threads/shared.ini", "Main", own.c_str(), value, sizeof value, true, false),
            OS_STS_SUCCESS)
            << own;
        EXPECT_STREQ(value, "x") << own;
    }
}

} // namespace
