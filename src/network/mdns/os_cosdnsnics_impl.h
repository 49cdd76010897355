// The state block of COsDnsNics, shared by its files.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "network/mdns/os_cosdnsnics.h"

class COsLnk;
class COsSocketInfoList;

inline constexpr int64_t OS_DNSNICS_SCAN_GAP = 5; // seconds between adapter scans, and an adapter's grace time

struct OsDnsNicsState
{
    COsSocketInfoList* possocketinfolist;              // owned
    uint8_t* pu8Receive;                               // OS_DNSNICS_RECEIVE_MAX bytes, made by the first Read
    std::atomic<uint32_t> u32Cancel;                   // EOSDNSCANCEL
    uint32_t au32IndexFilter[OS_DNSNICS_INDEX_FILTER]; // the first 0 ends it
    COsLnk* poslnkSsid;                                // Wi-Fi networks; nothing fills it on this platform
    COsDeviceList* posdevicelistFilter;                // not owned
    std::atomic<uint64_t> u64CancelDetail;
};

namespace osdnsnics {

// The time of the last adapter scan, shared by every adapter manager of the process; tests clear it to scan at once.
std::atomic<int64_t>& LastScan();

// Opens the sockets of one adapter; false (nothing left open) when a step failed.
bool OpenSockets(SocketInfoList* a_psocketinfolist);
void CloseSockets(SocketInfoList* a_psocketinfolist, bool a_blLeaveGroup);

// Multicast DNS takes answers from its own link only: a sender in the adapter's IPv4 subnet, an IPv6 link-local
// sender, or one whose datagram arrived with the hop limit 255 it was sent with. a_iTtl is -1 when not known.
bool IsOnLinkSender(const sockaddr_storage& a_sender, int a_iTtl, const SocketInfo& a_socketinfo);

// Ethernet by its name ("en..." or "eth..."), Wi-Fi otherwise.
EOSUSBWIRE WireOfInterface(const char* a_szName);

} // namespace osdnsnics
