// A received message into the record cache, and the cache's complete services into the found list.
#include <arpa/nameser.h>

#include <cstring>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsrecordmgr.h"
#include "os_cosdnsresolver.h"
#include "runtime/os_base_log.h"

namespace osdnsmessage {
namespace {

// Every record of the message into the cache, whose lock is held when this returns; -1 on a parse failure.
int StoreRecords(const CaptureSources& sources, COsDnsRecordMgr* cache, const SocketDataList* datagram,
                 DnsPacket* packet, int length, DnsRecord* work, bool& service)
{
    const auto* const message = reinterpret_cast<const uint8_t*>(packet);
    ns_msg handle{};
    if (sources.posdnsresolver->NsInitParse(message, length, &handle) < 0) {
        OS_LOG_ERROR("usbpnp>>> pfnnsinitparse failed...");
        return -1;
    }
    int stored = 0;
    const ns_sect sections[] = {ns_s_an, ns_s_ns, ns_s_ar};
    const size_t offsets[] = {kOffsetAnswers, kOffsetAuthority, kOffsetAdditional};
    for (size_t s = 0; s < std::size(sections); ++s) {
        const int count = HeaderWord(packet, offsets[s]);
        for (int index = 0; index < count; ++index) {
            // Filled by the parse, which fails otherwise; not cleared first.
            ns_rr rr;
            if (sources.posdnsresolver->NsParserr(&handle, sections[s], index, &rr) < 0) {
                OS_LOG_ERROR("usbpnp>>> pfnnsparserr failed...");
                return -1;
            }
            work->u16Type = 0;
            work->u32Ttl = 0;
            work->szName[0] = '\0';
            // The work record serves every record: the part of its data that a cache entry keeps starts clean.
            std::memset(&work->data, 0, sizeof(DnsCacheEntry::data));
            work->llTime = 0;
            work->u32State = OS_DNSRECORDSTATE_UNCHANGED;
            const RecordTaken taken =
                ReadRecord(sources.posdnsresolver, *sources.pservices, packet, size_t(length), &rr, work);
            if (taken == RecordTaken::None)
                continue;
            // The cache keys its records by adapter too.
            work->socketinfo = datagram != nullptr ? datagram->socketinfo : SocketInfo{};
            cache->UpdateAndLock(work, false, true);
            ++stored;
            service = service || taken == RecordTaken::Service;
        }
    }
    return stored;
}

// The cache's complete services into the found list, each marked seen; false when one could not be appended.
// Returns with the cache locked.
bool MergeServices(COsDnsRecordMgr* cache, COsDeviceList* found)
{
    OsUsbFind assembled{};
    for (DnsCacheEntry* entry = cache->GetFirstAndLock(__func__, __FILE__, __LINE__, &assembled, true);
         entry != nullptr; entry = cache->GetNext(entry, &assembled)) {
        OsUsbFind* const record = found->FindAndLock(__func__, __FILE__, __LINE__, &assembled, false, false);
        if (record != nullptr) {
            COsDeviceList::Update(record, &assembled);
            record->bFound = true;
            found->LinkUnlock();
            continue;
        }
        // The look-up keeps the list locked when it finds nothing, too.
        found->LinkUnlock();
        OsUsbFind* const added = found->LinkCreateAndLock(&assembled);
        if (added == nullptr) {
            OS_LOG_ERROR("usbpnp>>> LinkCreateAndLock failed...");
            found->LinkUnlock();
            return false;
        }
        added->bFound = true;
        found->LinkUnlock();
    }
    return true;
}
} // namespace

bool CaptureResourceRecords(const CaptureSources& a_sources, COsDnsRecordMgr* a_posdnsrecordmgr,
                            OsDeviceListCallback a_pfnCallback, void* a_pvArg, const SocketDataList* a_psocketdatalist,
                            DnsPacket* a_pdnspacket, int a_iLength)
{
    if (a_pdnspacket == nullptr || a_iLength < int(OS_DNS_HEADER_SIZE) || a_posdnsrecordmgr == nullptr ||
        a_sources.posdnsresolver == nullptr || a_sources.pservices == nullptr ||
        a_sources.posdevicelistFound == nullptr)
        return false;
    if (HeaderWord(a_pdnspacket, kOffsetAnswers) == 0 && HeaderWord(a_pdnspacket, kOffsetAuthority) == 0 &&
        HeaderWord(a_pdnspacket, kOffsetAdditional) == 0)
        return false;
    DnsRecord* const work = a_posdnsrecordmgr->WorkRecord();
    if (work == nullptr) {
        OS_LOG_DEBUG("usbpnp>>> OsMemQuickAlloc failed...");
        return false;
    }
    // Take the cache's lock once, for all the records of this message.
    a_posdnsrecordmgr->UpdateAndLock(nullptr, true, true);
    bool service = false;
    const int stored =
        StoreRecords(a_sources, a_posdnsrecordmgr, a_psocketdatalist, a_pdnspacket, a_iLength, work, service);
    if (stored > 0)
        a_posdnsrecordmgr->UpdateAndUnlock();
    else
        a_posdnsrecordmgr->Unlock();
    if (stored < 0)
        return false;

    COsDeviceList* const found = a_sources.posdevicelistFound;
    found->DeviceFoundClearAll();
    const bool merged = MergeServices(a_posdnsrecordmgr, found);
    a_posdnsrecordmgr->Unlock();
    if (!merged)
        return false;
    found->DeviceFoundRemoveIfNotFound(a_pfnCallback, a_pvArg);
    return service;
}

} // namespace osdnsmessage
