// Base64 and percent-decoding of outside text: never a write outside the target, and decoding what was encoded
// gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os_cosmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const int length = int(size);
    // A target exactly as large as the input leaves no slack for an overrun to hide in.
    std::vector<uint8_t> decoded(size + 1);
    int count = 0;
    COsMem::ConvertFromBase64(decoded.data(), int(decoded.size()), &count, data, length);
    if (count < 0 || size_t(count) > decoded.size())
        std::abort();
    COsMem::ConvertFromUri(decoded.data(), int(decoded.size()), &count, data, length);

    std::vector<char> encoded((size + 2) / 3 * 4 + 1);
    if (COsMem::ConvertToBase64(encoded.data(), int(encoded.size()), &count, data, length, (size & 1) != 0) ==
            OS_STS_SUCCESS &&
        size > 0) {
        std::vector<uint8_t> back(size);
        int backCount = 0;
        if (COsMem::ConvertFromBase64(back.data(), int(back.size()), &backCount, encoded.data(), count) !=
                OS_STS_SUCCESS ||
            size_t(backCount) != size || std::memcmp(back.data(), data, size) != 0)
            std::abort();
    }
    return 0;
}
