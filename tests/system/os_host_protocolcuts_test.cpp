// A scan whose connection the scanner cuts at one step of the protocol after another: each cut scan either
// completes with the right pixels or fails, within a bound, and the next scan in the same host works. The steps
// are those a scan goes through: the lock connections and their echo, the lock request and its answer, the data
// connections and their echo, the device manager's page requests, the unlock and its answer, in plain and over
// TLS. The scanner's page message itself is cut in the host survival test; the model's interrupt pipes stay off
// the network, so a scan has no interrupt connection to cut.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "os_test_hostrounds.h"
#include "os_test_process.h"
#include "os_test_scanrig.h"
#include "os_test_wait.h"

namespace {

using vtxtest::NetConnectCut;

// A round that takes longer than this counts as a hang. A request cut on its way out is only seen as a missing
// answer, which costs the read's time-out: the device manager waits 20 s for a page.
constexpr int kRoundLimitMs = 60000;
// The lock-in read's time-out, shortened from 10 s: a lock or unlock request cut on lock out leaves lock in waiting.
constexpr const char* kLockInReadMs = "3000";

// The phases of a scan, each run in a host of its own so that they can run side by side.
enum class Phase
{
    kOpen,    // the lock connections, the lock exchange, the data connections
    kPages,   // the device manager's page requests and the end of the job
    kRelease, // the unlock exchange and the close
    kTls,     // steps of all three on a scanner that speaks TLS
};

std::string PhaseName(Phase phase)
{
    switch (phase) {
    case Phase::kOpen:
        return "Open";
    case Phase::kPages:
        return "Pages";
    case Phase::kRelease:
        return "Release";
    case Phase::kTls:
        break;
    }
    return "Tls";
}

// How the test's name shows its phase.
[[maybe_unused]] void PrintTo(Phase phase, std::ostream* out)
{
    *out << PhaseName(phase);
}

// One step: a connection of the pipe cut where `at` says, or the nth message on the pipe from the start of the
// scan cut after so many bytes (SIZE_MAX: all of it). A lock message is a 16-byte header and an XML task; a page
// request a header and "PAGE". In a scan the first lock-out message is the lock request, the second the unlock;
// bulk in carries the two pages of the sheet, then the end of the job.
struct Step
{
    Phase phase;
    const char* what;
    int pipe;
    int nth;
    std::optional<NetConnectCut> at;
    size_t bytes;
};

constexpr size_t kAll = SIZE_MAX;

const Step kSteps[] = {
    {Phase::kOpen, "lock out accepted", vtxtest::kNetLockOut, 1, NetConnectCut::kAtAccept, 0},
    {Phase::kOpen, "lock out echo token", vtxtest::kNetLockOut, 1, NetConnectCut::kAfterToken, 0},
    {Phase::kOpen, "lock out after echo", vtxtest::kNetLockOut, 1, NetConnectCut::kAfterEcho, 0},
    {Phase::kOpen, "lock in accepted", vtxtest::kNetLockIn, 1, NetConnectCut::kAtAccept, 0},
    {Phase::kOpen, "lock in echo token", vtxtest::kNetLockIn, 1, NetConnectCut::kAfterToken, 0},
    {Phase::kOpen, "lock in after echo", vtxtest::kNetLockIn, 1, NetConnectCut::kAfterEcho, 0},
    {Phase::kOpen, "lock request in header", vtxtest::kNetLockOut, 1, std::nullopt, 8},
    {Phase::kOpen, "lock request in task", vtxtest::kNetLockOut, 1, std::nullopt, 40},
    {Phase::kOpen, "lock request whole", vtxtest::kNetLockOut, 1, std::nullopt, kAll},
    {Phase::kOpen, "lock answer before it", vtxtest::kNetLockIn, 1, std::nullopt, 0},
    {Phase::kOpen, "lock answer in header", vtxtest::kNetLockIn, 1, std::nullopt, 8},
    {Phase::kOpen, "lock answer after header", vtxtest::kNetLockIn, 1, std::nullopt, 16},
    {Phase::kOpen, "lock answer in task", vtxtest::kNetLockIn, 1, std::nullopt, 40},
    {Phase::kOpen, "lock answer whole", vtxtest::kNetLockIn, 1, std::nullopt, kAll},
    {Phase::kOpen, "bulk in accepted", vtxtest::kNetBulkIn, 1, NetConnectCut::kAtAccept, 0},
    {Phase::kOpen, "bulk in echo token", vtxtest::kNetBulkIn, 1, NetConnectCut::kAfterToken, 0},
    {Phase::kOpen, "bulk in after echo", vtxtest::kNetBulkIn, 1, NetConnectCut::kAfterEcho, 0},
    {Phase::kOpen, "bulk out accepted", vtxtest::kNetBulkOut, 1, NetConnectCut::kAtAccept, 0},
    {Phase::kOpen, "bulk out echo token", vtxtest::kNetBulkOut, 1, NetConnectCut::kAfterToken, 0},
    {Phase::kOpen, "bulk out after echo", vtxtest::kNetBulkOut, 1, NetConnectCut::kAfterEcho, 0},
    {Phase::kPages, "first page request in header", vtxtest::kNetBulkOut, 1, std::nullopt, 8},
    {Phase::kPages, "first page request in payload", vtxtest::kNetBulkOut, 1, std::nullopt, 18},
    {Phase::kPages, "last page request whole", vtxtest::kNetBulkOut, 3, std::nullopt, kAll},
    {Phase::kPages, "end of job whole, then cut", vtxtest::kNetBulkIn, 3, std::nullopt, kAll},
    {Phase::kRelease, "unlock request in header", vtxtest::kNetLockOut, 2, std::nullopt, 8},
    {Phase::kRelease, "unlock request whole", vtxtest::kNetLockOut, 2, std::nullopt, kAll},
    {Phase::kRelease, "unlock answer before it", vtxtest::kNetLockIn, 2, std::nullopt, 0},
    {Phase::kRelease, "unlock answer in task", vtxtest::kNetLockIn, 2, std::nullopt, 40},
    {Phase::kRelease, "unlock answer whole, then cut", vtxtest::kNetLockIn, 2, std::nullopt, kAll},
    // A cut at accept is one in the handshake; a message cut in its bytes is a TLS record cut short.
    {Phase::kTls, "lock out accepted", vtxtest::kNetLockOut, 1, NetConnectCut::kAtAccept, 0},
    {Phase::kTls, "lock out echo token", vtxtest::kNetLockOut, 1, NetConnectCut::kAfterToken, 0},
    {Phase::kTls, "lock in accepted", vtxtest::kNetLockIn, 1, NetConnectCut::kAtAccept, 0},
    {Phase::kTls, "lock in after echo", vtxtest::kNetLockIn, 1, NetConnectCut::kAfterEcho, 0},
    {Phase::kTls, "lock request in task", vtxtest::kNetLockOut, 1, std::nullopt, 40},
    {Phase::kTls, "lock answer in header", vtxtest::kNetLockIn, 1, std::nullopt, 8},
    {Phase::kTls, "lock answer in task", vtxtest::kNetLockIn, 1, std::nullopt, 40},
    {Phase::kTls, "bulk in accepted", vtxtest::kNetBulkIn, 1, NetConnectCut::kAtAccept, 0},
    {Phase::kTls, "bulk out after echo", vtxtest::kNetBulkOut, 1, NetConnectCut::kAfterEcho, 0},
    {Phase::kTls, "end of job whole, then cut", vtxtest::kNetBulkIn, 3, std::nullopt, kAll},
    {Phase::kTls, "unlock answer in task", vtxtest::kNetLockIn, 2, std::nullopt, 40},
};

void Arm(vtxtest::NetScanner& scanner, const Step& step)
{
    if (step.at)
        scanner.ResetConnection(step.pipe, step.nth, *step.at);
    else
        scanner.ResetAfter(step.pipe, step.bytes, step.nth);
}

// What one round of the host gave: its exit code and time, or no result in time.
struct Round
{
    bool ended = false;
    int code = -1;
    long long ms = 0;
};

class Rounds
{
public:
    Rounds(vtxtest::ScanRig& rig, vtxtest::HostRounds& host, std::string folder)
        : m_rig(rig), m_host(host), m_folder(std::move(folder))
    {
    }

    // One scan of one sheet, with the step's cut when there is one.
    Round Scan(const Step* step)
    {
        Round round;
        std::string line;
        if (!m_host.Line(&line, kRoundLimitMs) || line.rfind("round ", 0) != 0)
            return round;
        std::system(("rm -f '" + m_folder + "'/*.pgm").c_str());
        m_rig.Feed(vtxtest::ScanSheets(1));
        if (step != nullptr)
            Arm(m_rig.Scanner(), *step);
        const auto start = std::chrono::steady_clock::now();
        m_host.Say("go");
        while (m_host.Line(&line, kRoundLimitMs)) {
            int number = 0;
            if (std::sscanf(line.c_str(), "result %d %d", &number, &round.code) == 2) {
                round.ended = true;
                break;
            }
        }
        round.ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        m_rig.StopFeeding();
        return round;
    }

    bool Arrived() const { return vtxtest::HostSheetArrived(m_folder, 1); }

private:
    vtxtest::ScanRig& m_rig;
    vtxtest::HostRounds& m_host;
    std::string m_folder;
};

class HostProtocolCuts : public ::testing::TestWithParam<Phase>
{
};

TEST_P(HostProtocolCuts, EachStepCutCompletesOrFailsAndTheNextScanWorks)
{
    vtxtest::ScanRig rig;
    std::string error;
    ASSERT_TRUE(rig.Start(&error, GetParam() == Phase::kTls)) << error;
    ASSERT_TRUE(rig.Setting("ForceNetTimeoutLockInRead", kLockInReadMs));
    const std::string output = vtxtest::Output("bash -c 'mktemp -d /tmp/cuts.XXXXXX'");
    ASSERT_FALSE(output.empty());
    const std::string folder = output.substr(0, output.size() - 1);
    vtxtest::HostRounds host(rig.Library(), folder);
    ASSERT_TRUE(host.Ok());
    Rounds rounds(rig, host, folder);

    // A whole scan first: a step that fails must fail because of its cut.
    const Round first = rounds.Scan(nullptr);
    ASSERT_TRUE(first.ended && first.code == 0 && rounds.Arrived()) << host.Tail();

    for (const Step& step : kSteps) {
        if (step.phase != GetParam())
            continue;
        const int cutsBefore = rig.Scanner().CutsMade();
        const Round cut = rounds.Scan(&step);
        ASSERT_TRUE(cut.ended) << step.what << ": no result in " << kRoundLimitMs << " ms\n" << host.Tail();
        // The step must really have been cut; the scanner counts a cut after the bytes before it went out.
        vtxtest::WaitFor([&] { return rig.Scanner().CutsMade() > cutsBefore; }, 5000);
        EXPECT_EQ(rig.Scanner().CutsMade(), cutsBefore + 1) << step.what;
        if (cut.code == 0) {
            EXPECT_TRUE(rounds.Arrived()) << step.what << ": completed with wrong images\n" << host.Tail();
        }
        const Round next = rounds.Scan(nullptr);
        ASSERT_TRUE(next.ended) << step.what << ": the next scan gave no result\n" << host.Tail();
        EXPECT_TRUE(next.code == 0 && rounds.Arrived()) << step.what << ": the next scan failed\n" << host.Tail();
        std::printf("%-32s %-10s %6lld ms   next %6lld ms\n", step.what, cut.code == 0 ? "completed" : "failed", cut.ms,
                    next.ms);
        std::fflush(stdout);
    }

    // The host is left as it was.
    std::string line;
    ASSERT_TRUE(host.Line(&line, kRoundLimitMs));
    host.Say("end");
    std::string state;
    std::string unloaded;
    while (host.Line(&line, kRoundLimitMs)) {
        if (line.rfind("state ", 0) == 0)
            state = line;
        else if (line.rfind("unloaded ", 0) == 0)
            unloaded = line;
    }
    EXPECT_EQ(unloaded, "unloaded yes") << host.Tail();
    EXPECT_EQ(state, "state same") << host.Tail();
    EXPECT_EQ(host.Wait(), 0) << host.Tail();
    std::system(("rm -rf '" + folder + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Phases, HostProtocolCuts,
                         ::testing::Values(Phase::kOpen, Phase::kPages, Phase::kRelease, Phase::kTls),
                         [](const ::testing::TestParamInfo<Phase>& phase) { return PhaseName(phase.param); });

} // namespace
