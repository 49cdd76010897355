// The engine's service queries: one PTR question per configured service, asking for unicast or multicast replies.
#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosmdns.h"
#include "os_costime.h"

namespace {
enum EOSDNSQUERYKIND : int
{
    OS_DNSQUERYKIND_MULTICAST = 1,
    OS_DNSQUERYKIND_UNICAST = 2,
};

// Sends one kind a_iRepeat times, a_iDelayMs apart; false when an adapter could not be sent to.
bool SendKind(OsDnsMonitorState* state, bool unicast, int repeat, int delayMs)
{
    bool reached = true;
    for (int sending = 0; sending < repeat; ++sending) {
        if (sending != 0)
            COsTime::Sleep(delayMs, __FILE__, __LINE__);
        // Multicast questions carry identifier 0 (RFC 6762 section 18.1); unicast ones one from the clock.
        uint16_t id = 0;
        DnsPacket* cursor = nullptr;
        DnsPacket* query = osdnsmessage::QueryCreate(&cursor, &id, !unicast);
        if (query == nullptr)
            continue;
        const uint16_t dnsclass = unicast ? uint16_t(OS_DNSCLASS_IN | OS_DNSCLASS_UNICAST) : OS_DNSCLASS_IN;
        for (const auto& service : state->aszService) {
            if (service[0] == '\0')
                break;
            osdnsmessage::QueryAdd(query, &cursor, service, OS_DNSTYPE_PTR, dnsclass);
        }
        if (COsDnsNics* const nics = state->posdnsnics) {
            const auto length = static_cast<unsigned long>(reinterpret_cast<uint8_t*>(cursor) -
                                                           reinterpret_cast<uint8_t*>(query));
            if (nics->Write(query->au8Header, length, unicast) == OS_STS_OFFLINE)
                reached = false;
        }
        osdnsmessage::QueryDestroy(&query);
    }
    return reached;
}
} // namespace

int COsDnsMonitor::MonitorServiceQuery(int a_iKinds, int a_iRepeat, int a_iDelayMs)
{
    if (m_pstate == nullptr || m_pstate->aszService[0][0] == '\0')
        return OS_STS_FAIL;
    bool reached = true;
    if ((a_iKinds & OS_DNSQUERYKIND_UNICAST) != 0 && a_iRepeat > 0)
        reached = SendKind(m_pstate, true, a_iRepeat, a_iDelayMs) && reached;
    if ((a_iKinds & OS_DNSQUERYKIND_MULTICAST) != 0 && a_iRepeat > 0)
        reached = SendKind(m_pstate, false, a_iRepeat, a_iDelayMs) && reached;
    return reached ? OS_STS_SUCCESS : OS_STS_OFFLINE;
}
