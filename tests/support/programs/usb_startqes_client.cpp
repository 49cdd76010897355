// A driver process that asks for the scanner service once.
#include <cstdlib>

#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_sandbox.h"

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    COsUsb::StartQescannerserviceDesktop(argc > 1 ? std::atoi(argv[1]) : 1000, false);
    OsServicesStop();
    return 0;
}
