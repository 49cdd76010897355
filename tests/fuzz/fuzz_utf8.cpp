// The UTF-8 decoders take any bytes; what they decode completely encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os_coslocale.h"
#include "xml/os_coslocale_utf8.h"

// Takes one text through the wide and the two-byte decoders and back again. The wide round trip is
// the one compared with the input, and a mismatch aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The decoders get a C string, so the comparison counts up to the first NUL: the bytes a, b,
    // NUL, c give 2, not 4.
    const size_t length = std::strlen(text.c_str());
    std::vector<wchar_t> wide(length + 8);
    const OsUtf8Result decoded = OsUtf8ToWide(wide.data(), wide.size(), text.c_str());
    std::vector<unsigned short> units(length + 8);
    COsLocale::CopyUnicode2FromUtf8(units.data(), units.size(), text.c_str());
    std::vector<char> narrow(4 * length + 8);
    COsLocale::CopyUtf8FromUnicode2(narrow.data(), narrow.size(), units.data(), OS_LOCALE_ALL);
    if (!decoded.complete)
        return 0;
    // A single decoded value with encoded length 0 exempts the whole text from both checks below.
    bool encodable = true;
    for (size_t i = 0; i < decoded.written; ++i)
        encodable = encodable && OsUtf8WideLength(uint32_t(wide[i])) != 0;
    const OsUtf8Result encoded = OsUtf8FromWide(narrow.data(), narrow.size(), wide.data(), decoded.written);
    if (encodable &&
        (!encoded.complete || encoded.written != length || std::memcmp(narrow.data(), text.c_str(), length) != 0))
        std::abort();
    if (encodable && COsLocale::GetUtf8LengthFromUnicode(wide.data(), decoded.written) != length)
        std::abort();
    return 0;
}
