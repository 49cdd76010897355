// The exported priming of this model's filter file for the scanner service, for installers.
#include "os_cosusbhttp.h"
#include "os_types.h"
#include "runtime/os_base_cancel.h"

extern "C" {

// "success" or "fail"; the services are started and stopped around the work.
OS_EXPORT const char* PrimeFilterFile()
{
    bool primed = false;
    try {
        primed = COsUsbHttp::PrimeFilterFile(true, nullptr, nullptr);
    }
    OS_CATCH_ALL
    {
        primed = false;
    }
    return primed ? "success" : "fail";
}

} // extern "C"
