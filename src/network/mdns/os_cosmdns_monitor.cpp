// The discovery monitor's operations on DNS messages and the record cache, over the monitor's state, and the
// engine's own state, made when the engine first needs it.
#include <atomic>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsrecordmgr.h"
#include "network/mdns/os_cosmdns.h"
#include "os_cosmem.h"
#include "runtime/os_base_log.h"

std::atomic<bool> g_blPrintf{false};

namespace {
void EngineRelease(OsDnsEngineState* a_posdnsengine)
{
    if (a_posdnsengine == nullptr)
        return;
    if (a_posdnsengine->pdnscapturetable != nullptr) {
        osdnsmessage::CaptureFree(a_posdnsengine->pdnscapturetable);
        osdnsmessage::FreeBlock(reinterpret_cast<void**>(&a_posdnsengine->pdnscapturetable));
    }
    void* block = a_posdnsengine;
    osdnsmessage::FreeBlock(&block);
}

osdnsmessage::CaptureSources Sources(OsDnsMonitorState* state)
{
    return {state->posdnsresolver, &state->aszService, state->posdevicelistFound};
}
} // namespace

namespace osmdns {

OsDnsEngineState* Engine(OsDnsMonitorState* a_pstate)
{
    if (a_pstate == nullptr)
        return nullptr;
    if (a_pstate->posdnsengine != nullptr)
        return a_pstate->posdnsengine;
    COsMem* const mem = g_posmem;
    if (mem == nullptr)
        return nullptr;
    auto* const engine = static_cast<OsDnsEngineState*>(mem->Alloc(sizeof(OsDnsEngineState), __FILE__, __LINE__));
    if (engine == nullptr)
        return nullptr;
    engine->pdnscapturetable = static_cast<DnsCaptureTable*>(mem->Alloc(sizeof(DnsCaptureTable), __FILE__, __LINE__));
    if (engine->pdnscapturetable == nullptr) {
        EngineRelease(engine);
        return nullptr;
    }
    a_pstate->pfnEngineRelease = EngineRelease;
    a_pstate->posdnsengine = engine;
    return engine;
}

} // namespace osmdns

DnsPacket* COsDnsMonitor::QueryCreate(DnsPacket** a_ppdnspacketCursor, unsigned short* a_pu16Id, bool a_blKeepId)
{
    return m_pstate != nullptr ? osdnsmessage::QueryCreate(a_ppdnspacketCursor, a_pu16Id, a_blKeepId) : nullptr;
}

bool COsDnsMonitor::QueryAdd(DnsPacket* a_pdnspacket, DnsPacket** a_ppdnspacketCursor, const char* a_szName,
                             unsigned short a_u16Type, unsigned short a_u16Class)
{
    return osdnsmessage::QueryAdd(a_pdnspacket, a_ppdnspacketCursor, a_szName, a_u16Type, a_u16Class);
}

void COsDnsMonitor::QueryDestroy(DnsPacket** a_ppdnspacket)
{
    osdnsmessage::QueryDestroy(a_ppdnspacket);
}

void COsDnsMonitor::FreeResourceRecords(void** a_ppv)
{
    osdnsmessage::FreeBlock(a_ppv);
}

bool COsDnsMonitor::PassesFilter(const char* a_szName)
{
    return m_pstate != nullptr && osdnsmessage::PassesFilter(m_pstate->aszService, a_szName);
}

bool COsDnsMonitor::FilterResourceRecords(SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket, int a_iLength)
{
    OsDnsEngineState* const engine = osmdns::Engine(m_pstate);
    if (engine == nullptr)
        return false;
    return osdnsmessage::FilterResourceRecords(Sources(m_pstate), engine->pdnscapturetable, a_psocketdatalist,
                                               a_pdnspacket, a_iLength);
}

bool COsDnsMonitor::ExpandDnsName(char* a_szText, unsigned long a_ulSize, DnsPacket* a_pdnspacket, int a_iLength,
                                  unsigned char** a_ppu8Cursor, int a_iDepth)
{
    if (a_iLength < 0 || a_ppu8Cursor == nullptr)
        return false;
    const uint8_t* cursor = *a_ppu8Cursor;
    const bool expanded =
        osdnsmessage::ExpandDnsName(a_szText, a_ulSize, a_pdnspacket, size_t(a_iLength), &cursor, a_iDepth);
    *a_ppu8Cursor = const_cast<unsigned char*>(cursor);
    return expanded;
}

const char* COsDnsMonitor::LookupDnsClass(unsigned short a_u16Class)
{
    return osdnsmessage::LookupDnsClass(a_u16Class);
}

const char* COsDnsMonitor::LookupDnsType(unsigned short a_u16Type)
{
    return osdnsmessage::LookupDnsType(a_u16Type);
}

bool COsDnsMonitor::CaptureResourceRecords(SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket, int a_iLength)
{
    if (m_pstate == nullptr)
        return false;
    return osdnsmessage::CaptureResourceRecords(Sources(m_pstate), m_pstate->posdnsrecordmgr, m_pstate->pfnCallback,
                                                m_pstate->pvCallbackArg, a_psocketdatalist, a_pdnspacket, a_iLength);
}
