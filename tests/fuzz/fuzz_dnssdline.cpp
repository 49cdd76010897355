// dns-sd's answers carry what scanners on the link announce: browse lines, host lines, address lines and TXT
// bytes must each give their fields within the record, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "network/mdns/os_cosdnsmonitor_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const osdnssd::BrowseLine browse = osdnssd::ReadBrowseLine(line);
        OsUsbFind record{};
        const std::string full = browse.name + "._scanner._tcp.local";
        if (osdnssd::IsHostLine(line, browse.name, browse.iIndex))
            osdnssd::ReadHostAndPort(line, &record);
        osdnssd::ReadHostAndPort(line, &record);
        if (osdnssd::IsAddressLine(line, record.szHostName, browse.iIndex))
            OsDnsCopyCut(record.szIpv4, sizeof record.szIpv4, osdnssd::ReadAddress(line));
        (void)osdnssd::IsTxtLine(line, full, browse.iIndex);
        osdnssd::ReadTxtStrings(osdnssd::ReadTxtBytes(line, &record), &record);
        // Raw TXT data straight from the line's bytes too.
        std::memcpy(record.au8Text, line.data(), std::min(line.size(), sizeof record.au8Text));
        osdnssd::ReadTxtStrings(line.size(), &record);
        if (std::strlen(record.szHostName) >= sizeof record.szHostName || std::strlen(record.szMdl) >= sizeof record.szMdl)
            __builtin_trap();
        start = end + 1;
    }
    return 0;
}
