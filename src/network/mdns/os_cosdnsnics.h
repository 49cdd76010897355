// The network adapters of the built-in multicast DNS engine: one pair of UDP sockets per IPv4 adapter, kept in step
// with the system's interfaces, read all at once and written to the mDNS group on every adapter.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "os_cosusbfind.h"
#include "os_types.h"

class COsDeviceList;
class COsLnk;
class COsThread;

// Why a waiting engine was woken. Once EXIT is recorded no other reason replaces it.
enum EOSDNSCANCEL : uint32_t
{
    OSDNS_CANCEL_NONE = 0,
    OSDNS_CANCEL_EXIT = 1,
    OSDNS_CANCEL_UPDATE = 2,
    OSDNS_CANCEL_SCANSSID = 3,
};

// Reply kinds seen on an adapter; bits, only ever ORed in.
enum EOSUSBCAST : uint32_t
{
    OS_USBCAST_NONE = 0,
    OS_USBCAST_MULTICAST = 1,
    OS_USBCAST_UNICAST = 2,
    OS_USBCAST_BOTH = 3,
};

inline constexpr uint16_t OS_MDNS_PORT = 5353;
inline constexpr const char* OS_MDNS_GROUP_IPV4 = "224.0.0.251";
inline constexpr const char* OS_MDNS_GROUP_IPV6 = "ff02::fb";
inline constexpr uint32_t OS_DNSNICS_DATA_INLINE = 512;   // datagrams up to this size live in their node
inline constexpr uint32_t OS_DNSNICS_RECEIVE_MAX = 65536; // one datagram at most
inline constexpr uint32_t OS_DNSNICS_READ_SOCKETS = 64;   // sockets one Read waits on
inline constexpr uint32_t OS_DNSNICS_INDEX_FILTER = 64;   // entries of the adapter-index filter

// One adapter; a plain record copied whole between lists.
struct SocketInfo
{
    uint32_t u32Family;       // AF_INET (2) or AF_INET6 (10)
    uint32_t u32AdapterIndex; // the system's interface index
    EOSUSBWIRE eosusbwire;    // OS_USBWIRE_ETHER or OS_USBWIRE_WIFI
    sockaddr_in sockaddrin;
    sockaddr_in6 sockaddrin6;
    char szDnsSuffix[256];
    char szDescription[128];
    char szFriendlyName[128];
    char szAdapterId[64]; // becomes a scanner record's nicguid
    OsUsbSsidName osusbssidname;
    uint32_t u32Mtu;
    sockaddr_in sockaddrinMask; // the IPv4 netmask; zero when not known
};

// One node of the adapter list.
struct SocketInfoList
{
    uint8_t u8Found; // seen by the latest scan (or younger than 5 s)
    EOSUSBCAST eosusbcast;
    SocketInfo socketinfo;
    int32_t iSocketMulticast; // bound to 5353 and joined to the group; 0 means none
    int32_t iSocketSend;      // sends the queries, hears unicast replies; 0 means none
    uint8_t u8Unicast;        // a unicast-reply query went out here; never cleared
    int64_t llTimeAdded;      // seconds since 1970
};

// One received datagram, queued by Read; a longer one lives in pvBlock (COsMem), which the taker frees.
struct SocketDataList
{
    void* pvBlock;
    uint8_t au8Data[OS_DNSNICS_DATA_INLINE];
    uint64_t u64Length;
    SocketInfo socketinfo;
};

using OsDnsNicsRemovedCallback = void (*)(void* a_pvArg, SocketInfoList* a_psocketinfolist);

// The adapter list. Every operation takes the list's lock unless stated.
class COsSocketInfoList
{
public:
    COsSocketInfoList();
    ~COsSocketInfoList(); // closes the sockets of the nodes still listed
    COsSocketInfoList(const COsSocketInfoList&) = delete;
    COsSocketInfoList& operator=(const COsSocketInfoList&) = delete;

    bool Add(const SocketInfoList* a_psocketinfolist); // a copy, found and stamped now
    // Removes the first node with the key's adapter index; with listLocked the caller holds the lock.
    void Remove(const SocketInfoList* a_psocketinfolistKey, bool listLocked);
    // Removes, one by one, the very nodes the last scan did not see.
    bool RemoveAllUnusedAdapters(OsDnsNicsRemovedCallback a_pfnCallback, void* a_pvArg, bool* a_pblRemoved);
    void ClearAllAdapterFound();
    static void SetAdapterFound(SocketInfoList* a_psocketinfolist);              // no lock
    static void SetUnicast(SocketInfoList* a_psocketinfolist, bool a_blUnicast); // no lock
    void SetCast(const SocketInfoList* a_psocketinfolistKey, EOSUSBCAST a_eosusbcast);
    SocketInfoList* GetFirstAndLock(const char* a_szFunction, const char* a_szFile, int a_iLine);
    SocketInfoList* GetNext(SocketInfoList* a_psocketinfolist);
    void Unlock();

private:
    void RemoveNode(SocketInfoList* a_psocketinfolist); // lock held
    COsLnk* m_poslnk;
};

struct OsDnsNicsState;

class COsDnsNics
{
public:
    explicit COsDnsNics(COsDeviceList* a_posdevicelistFilter);
    ~COsDnsNics();
    COsDnsNics(const COsDnsNics&) = delete;
    COsDnsNics& operator=(const COsDnsNics&) = delete;

    // The adapter scan, at most every 5 s; a_pblChanged tells whether adapters came or went. Returns false always.
    bool UpdateList(bool* a_pblChanged, OsDnsNicsRemovedCallback a_pfnCallback, void* a_pvArg);
    bool AddAdapter(SocketInfo* a_psocketinfo, bool* a_pblAdded);
    bool Find(const SocketInfo* a_psocketinfoKey, SocketInfo* a_psocketinfo);
    bool FindSocketInfo(uint32_t a_u32AdapterIndex, SocketInfo* a_psocketinfo);
    void Remove(const SocketInfo* a_psocketinfo);

    // Waits up to a_ulWaitMs (OS_WAIT_FOREVER for no limit) on every adapter's sockets and queues what arrived as
    // SocketDataList nodes at the tail of a_poslnk; true when at least one datagram was queued.
    bool Read(COsLnk* a_poslnk, unsigned long a_ulWaitMs);
    // Sends to the mDNS group on every adapter; 0, or OS_STS_OFFLINE when an adapter could not be sent to.
    EOSSTS Write(const unsigned char* a_pu8Message, unsigned long a_ulLength, bool a_blUnicast);

    void Cancel(EOSDNSCANCEL a_eosdnscancel);
    EOSDNSCANCEL CancelReason(unsigned long* a_pulDetail);
    void CancelClear(unsigned long* a_pulDetail);
    void AutoConnect();

    SocketInfoList* GetFirstAndLock(const char* a_szFunction, const char* a_szFile, int a_iLine);
    SocketInfoList* GetNext(SocketInfoList* a_psocketinfolist);
    void Unlock();

    // Network-change watching and interface configuration do nothing more on this platform.
    bool NetworkMonitorStart();
    void NetworkMonitorStop(COsThread* a_posthread);
    void Dump();
    bool NicsGet(char* a_szBuffer, unsigned long a_ulSize);
    bool NicsSet(const char* a_sz1, const char* a_sz2);
    bool NicsRevert(const char* a_sz1, const char* a_sz2);

private:
    bool ReceiveOne(int a_iSocket, COsLnk* a_poslnk, bool* a_pblQueued);
    OsDnsNicsState* m_pstate;
};
