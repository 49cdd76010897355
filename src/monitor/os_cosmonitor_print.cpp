// A found scanner's record written to the log, and to the console for the test tool.
#include <cstdio>
#include <cstring>

#include "monitor/os_cosmonitor_impl.h"
#include "network/os_cosusb_tables.h"
#include "os_coscfg_tags.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"

namespace {

// Writes the record to the log under fixed labels, with the IP addresses passed through redaction.
// PrintRecord repeats nearly the same lines for the console, so a new field usually has to be
// added in both.
void LogRecord(const OsUsbFind& r)
{
    char ipv4[64];
    // The redacted IPv4 text is copied because the adapter line below calls the same redaction
    // again for IPv6; the copy does not depend on what that second call does to the first result.
    COsString::SStrCpy(ipv4, sizeof ipv4, COsString::StrRedactIpDns(r.szIpv4));
    OS_LOG_DEBUG("eosusbwire.................................%s %d", OsUsbWireFriendlyName(int32_t(r.eosusbwire)),
                 int(r.bDeviceConfig));
    OS_LOG_DEBUG("Mdns/Service/Host..........................<%s> <%s> <%s>", r.szMdnsName, r.szServiceName,
                 r.szHostName);
    OS_LOG_DEBUG("DeviceFriendly/Friendly....................<%s>", r.szDeviceFriendlyName);
    OS_LOG_DEBUG("Group/Type/Integrated......................<%s> <%s> <%s>", r.szGroup, r.szDeviceType,
                 r.szFlatbedIntegrated);
    OS_LOG_DEBUG("Mfg/Mdl....................................<%s> <%s>", r.szMfg, r.szMdl);
    OS_LOG_DEBUG("Model/Folder/Directory/Api.................<%s> <%s> <%s> <%s>", r.szModelName, r.szFolder,
                 r.szDirectory, r.szDeviceApi);
    OS_LOG_DEBUG("Serial/USB Serial/Net Serial/Minimum.......<%s> <%s> <%s> <%s> <%s>", r.szSerialNumber,
                 r.szUsbSerialNumber, r.szNetSerialNumber, r.szMinimumSerialNumber, r.szMaximumSerialNumber);
    // The casts match the %x conversions, which take an unsigned int. Four digits are a minimum
    // width: an id of 0x12a is shown as 0x012a.
    OS_LOG_DEBUG("Version/VID/PID/Rev........................0x%x 0x%04x 0x%04x 0x%04x", unsigned(r.eosusbversion),
                 unsigned(r.lVid), unsigned(r.lPid), unsigned(r.lRev));
    OS_LOG_DEBUG("Adapter/IPv4/IPv6/LockIn/LockOut/EventIn...%d <%s>/<%s> <%s>/<%s>/<%s>", int(r.u32AdapterIndex), ipv4,
                 COsString::StrRedactIpDns(r.szIpv6), r.szLockPortIn, r.szLockPortOut, r.szEventPortIn);
    OS_LOG_DEBUG("Suffix/Description/Friendly/MTU............<%s> <%s> <%s> %d", r.szNicSuffix, r.szNicDescription,
                 r.szNicFriendlyName, int(r.u32Mtu));
    OS_LOG_DEBUG("SSID/SSIDHEX...............................<%s> <%s>", r.osusbssidname.text, r.osusbssidname.hex);
    OS_LOG_DEBUG("Priority/Weight/TTL........................%d %d %d", int(r.u16Priority), int(r.u16Weight),
                 int(r.u32Ttl));
    OS_LOG_DEBUG("Resource (flatbed).........................<%s> <%s> <%s>", r.szResourceModelName,
                 r.szResourceDeviceType, r.szResourceDeviceFileName);
}

// The console form writes its own title and ends its lines with a carriage return and a line feed.
// Unlike the log it shows neither the device-configuration flag nor the event port.
void PrintRecord(const char* a_szTitle, const OsUsbFind& r)
{
    char ipv4[64];
    COsString::SStrCpy(ipv4, sizeof ipv4, COsString::StrRedactIpDns(r.szIpv4));
    std::printf("\r\n*** %s ***\r\n", a_szTitle);
    std::printf("eosusbwire..............................%s\r\n", OsUsbWireFriendlyName(int32_t(r.eosusbwire)));
    std::printf("Mdns/Service/Host.......................<%s> <%s> <%s>\r\n", r.szMdnsName, r.szServiceName,
                r.szHostName);
    std::printf("DeviceFriendly..........................<%s>\r\n", r.szDeviceFriendlyName);
    std::printf("Group/Type/Integrated...................<%s> <%s> <%s>\r\n", r.szGroup, r.szDeviceType,
                r.szFlatbedIntegrated);
    std::printf("Mfg/Mdl.................................<%s> <%s>\r\n", r.szMfg, r.szMdl);
    std::printf("Model/Folder/Directory/Api..............<%s> <%s> <%s> <%s>\r\n", r.szModelName, r.szFolder,
                r.szDirectory, r.szDeviceApi);
    std::printf("Serial/USB Serial/Net SN/Min SN/Max.....<%s> <%s> <%s> <%s> <%s>\r\n", r.szSerialNumber,
                r.szUsbSerialNumber, r.szNetSerialNumber, r.szMinimumSerialNumber, r.szMaximumSerialNumber);
    std::printf("Version/VID/PID/Rev.....................0x%x 0x%04x 0x%04x 0x%04x\r\n", unsigned(r.eosusbversion),
                unsigned(r.lVid), unsigned(r.lPid), unsigned(r.lRev));
    std::printf("Adapter/IPv4/IPv6/LockIn/LockOut........%u <%s> <%s> <%s> <%s>\r\n", r.u32AdapterIndex, ipv4,
                COsString::StrRedactIpDns(r.szIpv6), r.szLockPortIn, r.szLockPortOut);
    std::printf("Suffix/Description/Friendly/MTU.........<%s> <%s> <%s> %u\r\n", r.szNicSuffix, r.szNicDescription,
                r.szNicFriendlyName, r.u32Mtu);
    std::printf("SSID/SSIDHEX............................<%s> <%s>\r\n", r.osusbssidname.text, r.osusbssidname.hex);
    // The two 16-bit values are cast to match %u, since they would otherwise be promoted to int.
    std::printf("Priority/Weight/TTL.....................%u %u %u\r\n", unsigned(r.u16Priority), unsigned(r.u16Weight),
                r.u32Ttl);
    std::printf("Resource (flatbed)......................<%s> <%s> <%s>\r\n", r.szResourceModelName,
                r.szResourceDeviceType, r.szResourceDeviceFileName);
}

// The record's text block: zero-terminated strings ended by an empty one, never past the block.
template <class F> void ForEachText(const OsUsbFind& r, F a_fn)
{
    // With the bytes of "ab", a zero, "cd" and two more zeros, the callback gets "ab" at offset 0
    // and "cd" at offset 3, and the empty string at offset 6 ends the walk.
    size_t offset = 0;
    // The bound is tested before the byte is read, so a block filled to its last byte also ends
    // the loop.
    while (offset < sizeof r.au8Text && r.au8Text[offset] != 0) {
        const char* const text = reinterpret_cast<const char*>(r.au8Text + offset);
        // strnlen looks no further than the rest of the block, even when no terminator follows.
        const size_t length = strnlen(text, sizeof r.au8Text - offset);
        // A last string whose terminator is not inside the block is dropped: the callbacks print
        // with %s and would read on past the block.
        if (offset + length >= sizeof r.au8Text)
            break;
        a_fn(text);
        offset += length + 1;
    }
}

} // namespace

// Logs the record and its texts, then repeats them on the console when the configured application
// name contains "lextxt". With logging off, or without a record, nothing is written to either.
void COsMonitor::PrintEvent(const char* a_szTitle, const OsUsbFind* a_posusbfind)
{
    if (a_posusbfind == nullptr || !OsLogIsOn())
        return;
    // A null title becomes an empty one, because printing null through %s is undefined.
    const char* const title = a_szTitle != nullptr ? a_szTitle : "";
    OS_LOG_DEBUG("*** %s ***", title);
    LogRecord(*a_posusbfind);
    ForEachText(*a_posusbfind,
                [](const char* text) { OS_LOG_DEBUG("Text.......................................%s", text); });
    // A substring test, so the name may have other text around it. OsMonitorCfgText never returns
    // null, so its result can go straight into strstr.
    if (std::strstr(OsMonitorCfgText(OS_CFG_TAG_APPLICATION), "lextxt") == nullptr)
        return;
    PrintRecord(title, *a_posusbfind);
    // The texts are walked a second time so that the console shows them together after its own
    // copy of the record.
    ForEachText(*a_posusbfind,
                [](const char* text) { std::printf("Text....................................%s\r\n", text); });
    (void)std::fflush(stdout);
}
