// A stand-in collector program: "--xmlb64=..." runs the collector an application starts, "--central" the
// central collector. It stays up until the collector asks to end, or two minutes have passed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "os_coslogcollector.h"
#include "os_services.h"
#include "os_test_sandbox.h"

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    bool central = false;
    for (int i = 1; i < argc; ++i)
        central = central || std::strcmp(argv[i], "--central") == 0;
    OsServicesStart(nullptr, false, nullptr);
    int result = 0;
    {
        COsLogCollector collector(central ? OS_LOGCOLLECTORMODE_CENTRAL : OS_LOGCOLLECTORMODE_APPCOLLECTOR, "", "",
                                  "0");
        if (collector.Start("", central) != OS_STS_SUCCESS) {
            result = 1;
        } else {
            if (central) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
            for (int tick = 0; tick < 2400 && !COsLogCollector::IsExiting(); ++tick)
                usleep(50 * 1000);
        }
        collector.Stop();
    }
    OsServicesStop();
    return result;
}
