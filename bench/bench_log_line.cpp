// A debug line through the log, against a bare open, append and close of a line of the same length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "os_bench.h"
#include "os_coslog.h"
#include "runtime/os_base_log.h"

namespace {

constexpr int kLines = 2000;

off_t SizeOf(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    mkdir("/var/benchlog", 0777);
    const std::string ours = "/var/benchlog/ours.log";
    const std::string peer = "/var/benchlog/peer.log";
    COsLog log("bench", ours.c_str(), 1, nullptr, nullptr);
    g_poslog = &log;
    log.Setup(ours.c_str(), 1, nullptr, nullptr);

    // The peer writes a line as long as ours: prefix, text and CR LF.
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "%05ld %02d%02d%02d%03d %-32.32s %5d %5d T%04llu S%d V%c %s %d\r\n", 0L, 1, 2,
                      3, 4, "bench_log_line", 42, 0, 1ULL, 9, '.', "a debug line", 12345);

    const vtxbench::Side oursSide{[&] {
        const off_t before = SizeOf(ours);
        for (int i = 0; i < kLines; ++i)
            OS_LOG_DEBUG("%s %d", "a debug line", 12345);
        return SizeOf(ours) > before;
    }};
    const vtxbench::Side peerSide{[&] {
        const off_t before = SizeOf(peer);
        for (int i = 0; i < kLines; ++i) {
            const int fd = ::open(peer.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, line, size_t(length)) != length)
                return false;
            ::close(fd);
        }
        return SizeOf(peer) == before + off_t(kLines) * length;
    }};
    const int result = vtxbench::Row("log-line", 15, oursSide, peerSide);

    // With logging off a line is one branch: no call, no file.
    log.SetDebugLevel(0);
    const off_t before = SizeOf(ours);
    for (int i = 0; i < 1000000; ++i)
        OS_LOG_DEBUG("%s %d", "off", i);
    if (SizeOf(ours) != before) {
        std::fprintf(stderr, "log-line: a line was written while logging was off\n");
        return 1;
    }
    g_poslog = nullptr;
    return result;
}
