// services-cycle: one start and stop of the services layer in a running process, against spawning /bin/true and
// waiting for it.
#include <spawn.h>
#include <sys/wait.h>

#include "os_bench.h"
#include "os_coscfg.h"
#include "os_services.h"

extern char** environ;

int main()
{
    vtxtest::EnterSandbox();
    const vtxbench::Side ours{[] {
        OsServicesStart(nullptr, false, nullptr);
        const bool up = g_poscfg != nullptr && g_poscfg->Get(1, OS_CFG_TAG_VERSION_MAJORNUM)[0] != '\0';
        OsServicesStop();
        return up && g_poscfg == nullptr;
    }};
    const vtxbench::Side peer{[] {
        pid_t child = 0;
        char program[] = "/bin/true";
        char* const argv[] = {program, nullptr};
        if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0)
            return false;
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }};
    return vtxbench::Row("services-cycle", 200, ours, peer);
}
