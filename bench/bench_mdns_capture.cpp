// mdns-capture: one scanner's reply (PTR, SRV, TXT and A) captured 1,000 times into the engine's table, against
// the resolver library's own parse of the same records. The table is reused: a datagram costs its records.
#include <arpa/nameser.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "os_bench.h"
#include "os_cosdnsresolver.h"
#include "os_services.h"
#include "os_test_dnswire.h"

namespace {
constexpr int kMessages = 1000;

// The resolver library's routines the peer calls, loaded as the library loads them.
struct Resolver
{
    decltype(&ns_initparse) initparse;
    decltype(&ns_parserr) parserr;
    decltype(&ns_name_uncompress) uncompress;
};

// The peer: the library's plain parse of the same records, names expanded; true when every record was read.
bool PeerParse(const Resolver& resolver, const std::vector<uint8_t>& original)
{
    int records = 0;
    for (int i = 0; i < kMessages; ++i) {
        ns_msg handle{};
        if (resolver.initparse(original.data(), int(original.size()), &handle) < 0)
            return false;
        for (ns_sect section : {ns_s_an, ns_s_ns, ns_s_ar}) {
            for (int index = 0; index < ns_msg_count(handle, section); ++index) {
                ns_rr rr{};
                if (resolver.parserr(&handle, section, index, &rr) < 0)
                    return false;
                char name[256];
                const uint8_t* data = ns_rr_rdata(rr);
                if (ns_rr_type(rr) == ns_t_srv)
                    data += 6;
                if ((ns_rr_type(rr) == ns_t_ptr || ns_rr_type(rr) == ns_t_srv) &&
                    resolver.uncompress(original.data(), original.data() + original.size(), data, name, sizeof name) <
                        0)
                    return false;
                ++records;
            }
        }
    }
    return records == 4 * kMessages;
}
} // namespace

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    bool loaded = false;
    COsDnsResolver resolver(&loaded);
    void* const library = dlopen("libresolv.so.2", RTLD_NOW);
    if (!loaded || library == nullptr)
        return 1;
    const Resolver peerResolver{
        reinterpret_cast<decltype(&ns_initparse)>(dlsym(library, "ns_initparse")),
        reinterpret_cast<decltype(&ns_parserr)>(dlsym(library, "ns_parserr")),
        reinterpret_cast<decltype(&ns_name_uncompress)>(dlsym(library, "ns_name_uncompress")),
    };
    if (peerResolver.initparse == nullptr || peerResolver.parserr == nullptr || peerResolver.uncompress == nullptr)
        return 1;
    OsDnsServices services = {};
    std::strcpy(services[0], "_scanner._tcp");
    COsDeviceList found;
    DnsCaptureTable table = {};
    vtxtest::DnsWire reply;
    reply.Scanner("Front desk", "front.local", {10, 0, 0, 5});
    const std::vector<uint8_t> original = reply.Bytes();
    std::vector<uint8_t> message(original);
    SocketDataList datagram{};
    datagram.u64Length = message.size();

    const vtxbench::Side ours{[&] {
        bool good = true;
        for (int i = 0; i < kMessages; ++i) {
            std::memcpy(message.data(), original.data(), original.size());
            good = good &&
                   osdnsmessage::FilterResourceRecords({&resolver, &services, &found}, &table, &datagram,
                                                       reinterpret_cast<DnsPacket*>(message.data()),
                                                       int(message.size())) &&
                   table.u32Count == 4;
        }
        // One growth for the first message, none after it.
        return good && table.u32Capacity == 8;
    }};
    const vtxbench::Side peer{[&] { return PeerParse(peerResolver, original); }};
    const int status = vtxbench::Row("mdns-capture", 21, ours, peer);
    osdnsmessage::CaptureFree(&table);
    dlclose(library);
    OsServicesStop();
    return status;
}
