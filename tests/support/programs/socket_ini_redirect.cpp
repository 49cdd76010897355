// Prints what one ini key reads as with the services started: "path section key" on the command line.
#include <cstdio>

#include "os_coscfg.h"
#include "os_services.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    OsServicesStart(nullptr, false, nullptr);
    char value[256] = {};
    const EOSSTS status = g_poscfg != nullptr
                              ? g_poscfg->ProfileGet(argv[1], argv[2], argv[3], value, sizeof value, true, false)
                              : OS_STS_FAIL;
    std::printf("%d|%s\n", static_cast<int>(status), value);
    OsServicesStop();
    return 0;
}
