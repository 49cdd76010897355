// Name-to-address resolution for network scanners: the scanners that discovery has found first, then the system's
// DNS resolver library, loaded at run time so that programs start also where it is missing.
#pragma once

#include <arpa/nameser.h>

#include "os_types.h"

class OS_EXPORT COsDnsResolver
{
public:
    // a_pblLoaded: true when the resolver library was loaded (single entry points may still be missing).
    explicit COsDnsResolver(bool* a_pblLoaded);
    ~COsDnsResolver();
    COsDnsResolver(const COsDnsResolver&) = delete;
    COsDnsResolver& operator=(const COsDnsResolver&) = delete;

    // 0 with the dotted IPv4 text in the buffer, 1 with the buffer empty.
    EOSSTS QueryA(const char* a_szName, char* a_szAddress, unsigned long a_ulSize);
    // One look-up through a resolver of its own, falling back on the system's name services.
    static EOSSTS DnsLookup(const char* a_szName, char* a_szAddress, unsigned long a_ulSize);

    // The resolver library's message parser, or the stated failure value where an entry point is missing.
    unsigned int NsGet16(const unsigned char* a_pu8);
    unsigned long NsGet32(const unsigned char* a_pu8);
    int NsInitParse(const unsigned char* a_pu8Message, int a_iLength, __ns_msg* a_pnsmsg);
    int NsNameUncompress(const unsigned char* a_pu8Message, const unsigned char* a_pu8End,
                         const unsigned char* a_pu8Source, char* a_szName, unsigned long a_ulSize);
    int NsParserr(__ns_msg* a_pnsmsg, __ns_sect a_nssect, int a_iIndex, __ns_rr* a_pnsrr);

    static void COsDnsResolverCleanupStatic();

private:
    struct Table;
    Table* m_ptable = nullptr; // the loaded library and its entry points
};

// The presence monitor's mask of watchers in this process; bit 2 is network discovery. The monitor keeps it.
extern "C" OS_EXPORT uint32_t s_u32ForceMonitorMask;
inline constexpr uint32_t OS_MONITORMASK_DNS = 0x2;
