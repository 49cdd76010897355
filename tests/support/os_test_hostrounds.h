// The host program of the survival tests (tests/host/hostrounds.cpp) as a child with its input and output on
// pipes: it loads the installed library, scans and unloads it once for every "go" it is told.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace vtxtest {

class HostRounds
{
public:
    // Starts the host on the installed library, writing its images into the folder.
    HostRounds(const std::string& library, const std::string& output);
    ~HostRounds();
    HostRounds(const HostRounds&) = delete;
    HostRounds& operator=(const HostRounds&) = delete;

    bool Ok() const { return m_pid > 0 && m_to != nullptr && m_from >= 0; }
    // The next line the host wrote, within so many milliseconds (negative: no limit); false at its end or when
    // the time ran out. Everything read is kept for a failure message.
    bool Line(std::string* line, int ms = -1);
    void Say(const char* word);
    // The host's exit code once it ended, -1 when it did not end normally.
    int Wait();
    // The last lines read.
    std::string Tail() const;

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    int m_from = -1;
    std::string m_strBuffer;
    std::string m_strLog;
};

// Whether the host's images of a two-sided sheet of the scan rig are in the folder, each with its right pixels.
bool HostSheetArrived(const std::string& folder, int sheet);

} // namespace vtxtest
