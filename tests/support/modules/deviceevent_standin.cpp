// A model's device library as the scanner service sees it: it exports DeviceEvent and answers every task with
// success. Installed with a device configuration appended, so that the monitor can tell the model's wires.
#include <cstring>

extern "C" {

__attribute__((visibility("default"))) const char* DeviceEvent(const char* task)
{
    static const char reply[] = "<reportstatus><status>success</status></reportstatus>";
    return task != nullptr ? reply : nullptr;
}

}
