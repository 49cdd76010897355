// Names of network scanners: a host name to its address, and an address back to a name the scanner answers at.
#include <cstring>

#include "os_coscfg.h"
#include "os_cosdnsresolver.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"

namespace {

constexpr int32_t kPingTries = 1;
constexpr int32_t kPingTimeoutMs = 1000;

} // namespace

EOSSTS COsUsb::DnsLookup(const char* host, char* address, size_t size)
{
    return COsDnsResolver::DnsLookup(host, address, (unsigned long)size);
}

EOSSTS COsUsb::GetDnsName(const char* model, EOSUSBWIRE /*wire*/, const char* ipv4, char* name, size_t size,
                          EOSSOCKETTLS tls)
{
    if (model == nullptr || ipv4 == nullptr || name == nullptr || size == 0) {
        OS_LOG_ERROR("null argument...");
        return OS_STS_FAIL;
    }
    name[0] = '\0';
    char found[512] = {};
    // The host's reverse look-up hands back the address itself when there is no name: that is no name.
    if (COsSocket::GetDnsName(ipv4, found, sizeof found) != OS_STS_SUCCESS || found[0] == '\0' ||
        std::strcmp(found, ipv4) == 0)
        return OS_STS_FAIL;
    // A name the caller has no room for is no name: nothing partial, and no ping for it.
    if (std::strlen(found) >= size)
        return OS_STS_FAIL;
    const COsCfg* const cfg = g_poscfg;
    const char* const modelFolder = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL)
                                                   : nullptr;
    if (!Ping(found, 5000, 5001, kPingTries, kPingTimeoutMs, nullptr, nullptr, 0, false, tls, modelFolder))
        return OS_STS_FAIL;
    COsString::SStrCpy(name, size, found);
    return OS_STS_SUCCESS;
}
