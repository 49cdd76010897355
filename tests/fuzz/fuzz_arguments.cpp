// Services-arguments texts from the environment and from callers: any bytes, plain or Base64, must be read
// within the target's size and adopted or patched without leaving the 4,096-byte text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_services.h"

// Sends one input through the environment variable and then through the argument setters, aborting
// if a text is left without its terminator. The first byte steers the run: bit 0 picks Base64 or
// raw text, bit 1 the log collector switch, and its remainder by 64 the target size. The rest is
// the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 16384)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint8_t selector = data[0];
    if ((selector & 1) != 0) {
        // Base64 needs 4 characters for every 3 bytes begun, so this leaves room: 3 bytes need 4
        // and get 14.
        std::string encoded(2 * text.size() + 8, '\0');
        int count = 0;
        if (COsMem::ConvertToBase64(encoded.data(), static_cast<int>(encoded.size()), &count, text.data(),
                                    static_cast<int>(text.size()), false) != OS_STS_SUCCESS)
            return 0;
        encoded.resize(static_cast<size_t>(count));
        setenv("VTX_OSSERVICESARGUMENTSB64", encoded.c_str(), 1);
    } else {
        // Text that is not Base64 at all.
        setenv("VTX_OSSERVICESARGUMENTSB64", text.c_str(), 1);
    }
    char small[64 + 1];
    // Ranges from 1 to 64, so small[limit] is always a guard byte inside the array: selector 63
    // gives 64, selector 64 gives 1.
    const size_t limit = 1 + selector % 64;
    std::memset(small, 0x5A, sizeof small);
    COsCfg::ServicesArgumentsGet(small, limit, false);
    if (std::memchr(small, 0, limit) == nullptr || small[limit] != 0x5A)
        std::abort();
    COsCfg::ServicesArgumentsGet(nullptr, 0, false);
    if (std::memchr(COsCfgImpl::s_szOsServicesArguments, 0, sizeof COsCfgImpl::s_szOsServicesArguments) == nullptr)
        std::abort();

    OsServicesSetArguments("log", "model", "1", text.c_str(), nullptr, nullptr, nullptr, false, false);
    OsServicesSetLogCollectorArguments((selector & 2) != 0);
    COsCfg::ServicesArgumentsClear(16);
    if (std::memchr(COsCfgImpl::s_szOsServicesArguments, 0, sizeof COsCfgImpl::s_szOsServicesArguments) == nullptr)
        std::abort();
    COsCfg::ServicesArgumentsClear(1 | 8);
    return 0;
}
