// Multicast DNS datagrams come from anyone on the link: any bytes must be captured within their length or
// refused, names expanded within the message and the text buffer, and TXT texts mapped within the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#define VTX_TEST_BUILD_DIR ""
#define VTX_TEST_SOURCE_DIR ""
#include "os_test_sandbox.h"

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsrecordmgr.h"
#include "os_cosdnsresolver.h"
#include "os_services.h"

namespace {
COsDnsResolver* s_resolver = nullptr;
OsDnsServices s_services = {};
COsDeviceList* s_found = nullptr;
COsDnsRecordMgr* s_cache = nullptr;
DnsCaptureTable s_table = {};

void Ignore(OsUsbFind*, void*) {}

void CheckCapture()
{
    if (s_table.u32Count > OS_DNS_CAPTURE_SLOTS || s_table.u32Count > s_table.u32Capacity)
        std::abort();
    for (uint32_t i = 0; i < s_table.u32Count; ++i) {
        const DnsRecord& record = s_table.pdnsrecord[i];
        if (std::memchr(record.szName, 0, sizeof record.szName) == nullptr)
            std::abort();
        if (record.u16Type == OS_DNSTYPE_TXT) {
            if (record.data.txt.u32Count > OS_DNS_TXT_TEXTS)
                std::abort();
            OsUsbFind scanner{};
            osdnsmessage::TxtToRecord(record.data.txt, &scanner);
            if (scanner.au8Text[sizeof scanner.au8Text - 1] != 0)
                std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    bool loaded = false;
    s_resolver = new COsDnsResolver(&loaded);
    if (!loaded)
        std::abort();
    std::strcpy(s_services[0], "_scanner._tcp");
    s_found = new COsDeviceList();
    s_cache = new COsDnsRecordMgr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // The message lives in a block of its own length, so that a read past it is caught.
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> message(new uint8_t[length == 0 ? 1 : length]);
    std::memcpy(message.get(), data + 1, length);
    auto* const packet = reinterpret_cast<DnsPacket*>(message.get());
    SocketDataList datagram{};
    datagram.u64Length = length;
    datagram.socketinfo.u32AdapterIndex = 2;
    const osdnsmessage::CaptureSources sources{s_resolver, &s_services, s_found};

    if ((data[0] & 1) == 0) {
        osdnsmessage::FilterResourceRecords(sources, &s_table, &datagram, packet, int(length));
        CheckCapture();
    } else {
        osdnsmessage::CaptureResourceRecords(sources, s_cache, Ignore, nullptr, &datagram, packet, int(length));
        if (data[0] & 2)
            s_found->LinkRemoveAll();
    }
    // Names at any offset, into a text buffer of a size the input chooses.
    const size_t textSize = 1 + data[0] % 255;
    char text[256];
    for (size_t at = 0; at < length; at += 1 + length / 64) {
        const uint8_t* cursor = message.get() + at;
        std::memset(text, 0x5A, sizeof text);
        osdnsmessage::ExpandDnsName(text, textSize, packet, length, &cursor, 0);
        if (std::memchr(text, 0, textSize) == nullptr || (textSize < sizeof text && text[textSize] != 0x5A))
            std::abort();
        if (cursor < message.get() || cursor > message.get() + length)
            std::abort();
    }
    return 0;
}
