// The library inside someone else's process: one host loads, scans with and unloads the installed device.so two
// hundred times, some scans cut off in the middle, and is left with the descriptors, threads, children, signal
// handlers, umask and working folder it had, the library gone and its memory where it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os_test_hostrounds.h"
#include "os_test_process.h"
#include "os_test_scanrig.h"

namespace {

constexpr int kRounds = 200;
constexpr int kCutEvery = 5;

// Where a cut round stops the scanner's page message: (request, bytes sent before the reset). A page's message is
// a 16-byte header and 76,816 bytes of page; the end of the job a header and 16 bytes.
struct Cut
{
    int request;
    size_t bytes;
};
const std::vector<Cut> kCuts = {{1, 0},  {1, 8},     {1, 16}, {1, 17}, {1, 40000}, {1, 76831}, {2, 0},
                                {2, 16}, {2, 76831}, {3, 0},  {3, 8},  {3, 16},    {3, 31}};

TEST(HostSurvival, TwoHundredRoundsSomeCutLeaveTheHostAsItWas)
{
    vtxtest::ScanRig rig;
    std::string error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    const std::string output = vtxtest::Output("bash -c 'mktemp -d /tmp/rounds.XXXXXX'");
    ASSERT_FALSE(output.empty());
    const std::string folder = output.substr(0, output.size() - 1);
    vtxtest::HostRounds host(rig.Library(), folder);
    ASSERT_TRUE(host.Ok());

    int failedCuts = 0;
    std::string line;
    bool cut = false;
    while (host.Line(&line)) {
        int round = 0;
        int code = 0;
        if (std::sscanf(line.c_str(), "round %d", &round) == 1 && line.rfind("round ", 0) == 0) {
            std::system(("rm -f '" + folder + "'/*.pgm").c_str());
            if (round > kRounds) {
                rig.StopFeeding();
                host.Say("end");
                continue;
            }
            cut = round % kCutEvery == 0;
            const Cut& where = kCuts[size_t(round / kCutEvery) % kCuts.size()];
            rig.Feed(vtxtest::ScanSheets(1), {cut ? where.request : 0, where.bytes, false});
            host.Say("go");
        } else if (line.rfind("result ", 0) == 0 && std::sscanf(line.c_str(), "result %d %d", &round, &code) == 2) {
            // A cut scan either completes with the right pixels or fails; any other scan completes.
            if (code == 0)
                ASSERT_TRUE(vtxtest::HostSheetArrived(folder, 1)) << "round " << round << "\n" << host.Tail();
            else
                ASSERT_TRUE(cut) << "round " << round << " failed\n" << host.Tail();
            failedCuts += code != 0 ? 1 : 0;
        } else if (line.rfind("unloaded ", 0) == 0) {
            EXPECT_EQ(line, "unloaded yes");
        } else if (line.rfind("memory growth ", 0) == 0) {
            // What a round allocates goes with it. The C library keeps every environment text it was once given,
            // and each load passes its children a log path of its own: about 5 KB a round that no one can free.
            long long growth = 0;
            int counted = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "memory growth %lld in %d rounds", &growth, &counted), 2) << line;
            EXPECT_LT(growth, counted * 8 * 1024LL) << line;
        } else if (line.rfind("state ", 0) == 0) {
            EXPECT_EQ(line, "state same") << host.Tail();
        }
    }
    EXPECT_EQ(host.Wait(), 0) << host.Tail();
    EXPECT_NE(host.Tail().find("rounds 200"), std::string::npos) << host.Tail();
    // The cuts must really have cut something.
    EXPECT_GT(failedCuts, 0);
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
