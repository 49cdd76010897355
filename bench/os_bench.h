// The harness of one `make bench` row: ours and a peer do the same work in turn, inside the sandbox, and the
// row gives both medians and the ratio of the peer's median to ours (1.0 is level, more is faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "os_test_sandbox.h"

namespace vtxbench {

struct Side
{
    // One round of the work; returns false when its result is wrong, which fails the row.
    std::function<bool()> round;
    // Run before each round, outside its time: what must be in place before the measured work can start.
    std::function<bool()> prepare = {};
};

inline double MedianSeconds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

inline const char* FormatSeconds(double seconds, char (&text)[32])
{
    if (seconds >= 1.0)
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
    return text;
}

// Runs both sides `rounds` times, alternating so that both see the same machine, and prints the row.
// Returns the program's exit status.
inline int Row(const char* name, int rounds, const Side& ours, const Side& peer)
{
    std::vector<double> oursSeconds;
    std::vector<double> peerSeconds;
    const auto timed = [](const Side& side, std::vector<double>& into) {
        if (side.prepare && !side.prepare())
            return false;
        const auto start = std::chrono::steady_clock::now();
        const bool good = side.round();
        into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return good;
    };
    for (int round = 0; round < rounds; ++round) {
        if (!timed(ours, oursSeconds) || !timed(peer, peerSeconds)) {
            std::fprintf(stderr, "%s: wrong result in round %d\n", name, round);
            std::printf("%-18s %16s %16s %8s\n", name, "FAILED", "-", "-");
            return 1;
        }
    }
    const double oursMedian = MedianSeconds(oursSeconds);
    const double peerMedian = MedianSeconds(peerSeconds);
    char oursText[32];
    char peerText[32];
    std::printf("%-18s %16s %16s %8.2f\n", name, FormatSeconds(oursMedian, oursText),
                FormatSeconds(peerMedian, peerText), oursMedian > 0 ? peerMedian / oursMedian : 0.0);
    std::fflush(stdout);
    return 0;
}

} // namespace vtxbench
