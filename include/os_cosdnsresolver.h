// Name-to-address resolution for network scanners: the scanners that discovery has found first, then the system's
// DNS resolver library, loaded at run time so that programs start also where it is missing.
#pragma once

#include <arpa/nameser.h>

#include "os_types.h"

// A resolver has no lock: each thread uses an instance of its own.
class OS_EXPORT COsDnsResolver
{
public:
    // a_pblLoaded: true when the resolver library was loaded (single entry points may still be missing).
    explicit COsDnsResolver(bool* a_pblLoaded);
    ~COsDnsResolver();
    COsDnsResolver(const COsDnsResolver&) = delete;
    COsDnsResolver& operator=(const COsDnsResolver&) = delete;

    // OS_STS_SUCCESS with the dotted IPv4 text in the buffer, OS_STS_FAIL with the buffer empty. A dotted
    // address answers itself; in the scanner service the scanners of "net.list" come before the DNS query.
    EOSSTS QueryA(const char* a_szName, char* a_szAddress, unsigned long a_ulSize);
    // One look-up through a resolver of its own, or the system's name services when the resolver library is
    // missing: OS_STS_SUCCESS with the address in the buffer, OS_STS_FAIL with it empty. Any thread.
    static EOSSTS DnsLookup(const char* a_szName, char* a_szAddress, unsigned long a_ulSize);

    // The resolver library's message parser, or the stated failure value where an entry point is missing.
    unsigned int NsGet16(const unsigned char* a_pu8);
    unsigned long NsGet32(const unsigned char* a_pu8);
    int NsInitParse(const unsigned char* a_pu8Message, int a_iLength, __ns_msg* a_pnsmsg);
    int NsNameUncompress(const unsigned char* a_pu8Message, const unsigned char* a_pu8End,
                         const unsigned char* a_pu8Source, char* a_szName, unsigned long a_ulSize);
    int NsParserr(__ns_msg* a_pnsmsg, __ns_sect a_nssect, int a_iIndex, __ns_rr* a_pnsrr);

    // Nothing to clean: every resolver holds its own library handle.
    static void COsDnsResolverCleanupStatic();

private:
    struct Table;
    Table* m_ptable = nullptr; // the loaded library and its entry points
};

// The presence monitor's mask of watchers in this process; bit 2 is network discovery. Written by the monitor
// while it starts, before its watchers run; read by anyone.
extern "C" OS_EXPORT uint32_t s_u32ForceMonitorMask;
inline constexpr uint32_t OS_MONITORMASK_DNS = 0x2;
