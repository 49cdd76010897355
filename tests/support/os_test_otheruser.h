// Another user of the machine, for tests that run as real root: nobody plants files, links and folders in the
// shared folders, as any local user may.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace vtxtest {

inline constexpr uid_t kNobody = 65534;

// Ends a forked child straight through the kernel: a sanitizer's exit would count the parent's threads, copied
// but not running here, as leaked and change the status.
[[noreturn]] inline void ExitChild(int code)
{
    syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

// Runs the step as nobody in a child process; true when it succeeded there.
inline bool AsNobody(const std::function<bool()>& step)
{
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                        setresuid(kNobody, kNobody, kNobody) == 0 && step();
        ExitChild(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A shell line run as nobody.
inline bool ShellAsNobody(const std::string& line)
{
    return AsNobody([&] { return std::system(line.c_str()) == 0; });
}

inline uid_t OwnerOf(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
}

} // namespace vtxtest
