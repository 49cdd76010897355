// Which model a scanner at a fixed address is: one short scanner lock tells its ids, and the model library's
// static-address entry with those ids is written out for it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os_cosdevicelist.h"
#include "os_cosdnsresolver.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_resourcelock.h"

namespace {

constexpr int32_t kLockTimeoutMs = 3000;
constexpr size_t kElementWindow = 32;

uint32_t PortOf(const char* text)
{
    return text != nullptr ? OsUsbPortNumber(text) : 0;
}

void Resolve(const char* address, char* out, size_t size)
{
    out[0] = '\0';
    bool loaded = false;
    OsUnique<COsDnsResolver> resolver = OS_MAKE(COsDnsResolver, &loaded);
    if (resolver != nullptr && loaded) {
        resolver->QueryA(address, out, (unsigned long)size);
        return;
    }
    COsSocket::GetIPv4(address, out, (unsigned long)size);
}

// The written element, from its start tag to the last ">" within a short window, gets the given port.
void ReplacePort(std::string& entry, const char* tag, const char* port)
{
    const uint32_t number = PortOf(port);
    if (number == 0)
        return;
    const std::string open = std::string("<") + tag + ">";
    const size_t start = entry.find(open);
    if (start == std::string::npos)
        return;
    const size_t end = entry.substr(start, kElementWindow).rfind('>');
    // The number, not the caller's text: what follows its digits would land in the markup.
    entry.replace(start, end + 1, open + std::to_string(number) + "</" + tag + ">");
}

// The connection borrows a record of its own for the one lock and gives everything back on every way out.
class BorrowedRecord
{
public:
    explicit BorrowedRecord(OsUsbState& state)
        : m_state(state), m_previous(state.posusbinfo.load()), m_previousOpen(state.lIsOpen.load()),
          m_previousOwn(state.blOwnInfo)
    {
        m_record = OS_NEW(OsUsbInfo);
        if (m_record == nullptr)
            return;
        std::memset(static_cast<void*>(m_record), 0, sizeof *m_record);
        m_state.osusbopen = {};
        m_state.posusbinfo = m_record;
        m_state.blOwnInfo = true;
    }
    ~BorrowedRecord()
    {
        if (m_record == nullptr)
            return;
        m_state.posusbinfo = m_previous;
        m_state.lIsOpen = m_previousOpen;
        m_state.blOwnInfo = m_previousOwn;
        OS_DELETE(m_record);
    }
    BorrowedRecord(const BorrowedRecord&) = delete;
    BorrowedRecord& operator=(const BorrowedRecord&) = delete;

    OsUsbInfo* Record() const { return m_record; }

private:
    OsUsbState& m_state;
    OsUsbInfo* const m_previous;
    const int32_t m_previousOpen;
    const bool m_previousOwn;
    OsUsbInfo* m_record = nullptr;
};

OsUsbFind* FirstStaticEntry(COsDeviceList& list, int32_t vid, int32_t pid, bool anyIds)
{
    OsUsbFind* found = nullptr;
    for (OsUsbFind* entry = list.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = list.LinkGetNext(entry)) {
        if (entry->eosusbwire == OS_USBWIRE_STATICIP && (anyIds || (entry->lVid == vid && entry->lPid == pid))) {
            found = entry;
            break;
        }
    }
    list.LinkUnlock();
    return found;
}

// The ports the caller gives; any that is absent or 0 comes from the model's static entry.
struct StaticPorts
{
    const char* lockOut;
    const char* lockIn;
    const char* eventIn;
};

bool FirstStaticModel(COsDeviceList& list, OsUsbFind& model)
{
    if (list.Load(false, nullptr) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        return false;
    }
    const OsUsbFind* const first = FirstStaticEntry(list, 0, 0, true);
    if (first == nullptr) {
        OS_LOG_ERROR("upbpnp>>> DiscoverStaticipModel: no staticip's found...");
        return false;
    }
    model = *first;
    return true;
}

// A lock without an open: the two lock pipes and an opened mark.
void MarkLockOnly(OsUsbState& state, OsUsbInfo& record)
{
    record.osusbfind.eosusbwire = OS_USBWIRE_STATICIP;
    state.osusbopen.aosusbopenpipe[OS_USBPIPE_LOCKIN].eosusbpipe = OS_USBPIPE_LOCKIN;
    state.osusbopen.aosusbopenpipe[OS_USBPIPE_LOCKOUT].eosusbpipe = OS_USBPIPE_LOCKOUT;
    state.lIsOpen = 1;
}

bool ResolveInto(OsUsbInfo& record, const char* address)
{
    char resolved[256] = {};
    Resolve(address, resolved, sizeof resolved);
    COsString::SStrCpy(record.osusbfind.szAddress, sizeof record.osusbfind.szAddress, resolved);
    char shown[256];
    COsString::SStrCpy(shown, sizeof shown, COsString::StrRedactIpDns(address));
    OS_LOG_DEBUG("upbpnp>>> DiscoverStaticipModel: <%s> --> <%s>", shown, COsString::StrRedactIpDns(resolved));
    if (resolved[0] == '\0') {
        OS_LOG_ERROR("usbpnp>>> DiscoverStaticipModel: couldn't find anything for...<%s>", shown);
        return false;
    }
    return true;
}

void SetLockPorts(OsUsbPipeSettings& pipes, const StaticPorts& ports, const OsUsbFind& model)
{
    const uint32_t out = PortOf(ports.lockOut);
    const uint32_t in = PortOf(ports.lockIn);
    const uint32_t event = PortOf(ports.eventIn);
    pipes.au32Ports[OS_USBPIPE_LOCKOUT] = out != 0 ? out : PortOf(model.szLockPortOut);
    pipes.au32Ports[OS_USBPIPE_LOCKIN] = in != 0 ? in : PortOf(model.szLockPortIn);
    pipes.au32Ports[OS_USBPIPE_INTERRUPT] = event != 0 ? event : PortOf(model.szEventPortIn);
}

// Readies the borrowed record and the connection for the one lock that tells the scanner's ids.
bool PrepareStaticLock(OsUsbState& state, OsUsbInfo* record, COsDeviceList& list, const char* address,
                       const StaticPorts& ports)
{
    if (record == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return false;
    }
    OsUsbFind model{};
    if (!FirstStaticModel(list, model))
        return false;
    MarkLockOnly(state, *record);
    if (!ResolveInto(*record, address))
        return false;
    SetLockPorts(state.pipes, ports, model);
    return true;
}

// The written entry reaches the scanner by the caller's address and ports.
void FillEntryText(char* entry, size_t size, const char* address, const StaticPorts& ports)
{
    std::string text = entry;
    const std::string empty = "<ipdns><![CDATA[]]></ipdns>";
    // As the device-list writer does: "<" and ">" in the caller's text could end the section and forge markup.
    std::string shown = address;
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return c == '<' || c == '>'; }, '_');
    const std::string filled = "<ipdns><![CDATA[" + shown + "]]></ipdns>";
    for (size_t at = text.find(empty); at != std::string::npos; at = text.find(empty, at + filled.size()))
        text.replace(at, empty.size(), filled);
    ReplacePort(text, "lockportout", ports.lockOut);
    ReplacePort(text, "lockportin", ports.lockIn);
    ReplacePort(text, "eventportin", ports.eventIn);
    if (text.size() >= size) {
        entry[0] = '\0';
        return;
    }
    std::memcpy(entry, text.c_str(), text.size() + 1);
}

// The model library's static entry of those ids, as device-list XML.
void WriteStaticEntry(COsDeviceList& list, uint16_t vid, uint16_t pid, const char* address, const StaticPorts& ports,
                      char* out, size_t size)
{
    const OsUsbFind* const match = FirstStaticEntry(list, vid, pid, false);
    if (match == nullptr)
        return;
    OsUsbFind entry = *match;
    entry.bComplete = true;
    // The writer leaves out a static entry without a name to reach it by.
    COsString::SStrCpy(entry.szIpdns, sizeof entry.szIpdns, address);
    if (COsDeviceList::CreateDeviceList(nullptr, false, &entry, out, size, nullptr, false, false, nullptr, false, false,
                                        false) == nullptr) {
        out[0] = '\0';
        return;
    }
    FillEntryText(out, size, address, ports);
}

} // namespace

void COsUsbImpl::DiscoverStaticipModel(const char* a_szAddress, const char* a_szLockPortOut, const char* a_szLockPortIn,
                                       const char* a_szEventPortIn, char* a_szEntry, size_t a_sizetEntry)
{
    if (a_szEntry != nullptr && a_sizetEntry > 0)
        a_szEntry[0] = '\0';
    if (a_szAddress == nullptr || a_szEntry == nullptr || a_sizetEntry == 0) {
        OS_LOG_ERROR("null argument...");
        return;
    }
    OsUnique<COsDeviceList> list = OS_MAKE(COsDeviceList);
    if (list == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return;
    }
    const StaticPorts ports{a_szLockPortOut, a_szLockPortIn, a_szEventPortIn};
    uint16_t vid = 0;
    uint16_t pid = 0;
    {
        const BorrowedRecord borrowed(*m_pstate);
        if (!PrepareStaticLock(*m_pstate, borrowed.Record(), *list, a_szAddress, ports))
            return;
        DeviceLock(kLockTimeoutMs, "DiscoverStaticipModel", true, false, &vid, &pid);
        DeviceUnlock(true, false);
    }
    if (vid == 0 || pid == 0) {
        OS_LOG_ERROR("usbpnp>>> DiscoverStaticipModel: no device found...");
        return;
    }
    WriteStaticEntry(*list, vid, pid, a_szAddress, ports, a_szEntry, a_sizetEntry);
}

void COsUsb::DiscoverStaticipModel(const char* a_szAddress, const char* a_szLockPortOut, const char* a_szLockPortIn,
                                   const char* a_szEventPortIn, char* a_szEntry, size_t a_sizetEntry)
{
    OS_REQUIRE_IMPL(m_posusbimpl);
    m_posusbimpl->DiscoverStaticipModel(a_szAddress, a_szLockPortOut, a_szLockPortIn, a_szEventPortIn, a_szEntry,
                                        a_sizetEntry);
}
