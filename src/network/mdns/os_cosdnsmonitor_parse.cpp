// The parser of avahi-browse's parsable lines: announcements, withdrawals and resolutions of service instances,
// tracked in the slot table until a resolution shows a scanner.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "network/mdns/os_cosdnsmonitor.h"
#include "network/mdns/os_cosdnsmonitor_impl.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"

namespace {

constexpr int kMaxFields = 16;
constexpr int kFieldKind = 0, kFieldProtocol = 2, kFieldName = 3, kFieldAddress = 7, kFieldTxt = 9;
constexpr int kResolvedFields = 10;
constexpr int kScannerKeys = 3; // vid, pid and lockportin
constexpr size_t kNameSize = 256;

// Splits at ';' in place; a run of separators counts as one, so empty fields do not count.
int SplitFields(char* a_szLine, char** a_apszField)
{
    int count = 0;
    char* save = nullptr;
    for (char* field = strtok_r(a_szLine, ";", &save); field != nullptr && count < kMaxFields;
         field = strtok_r(nullptr, ";", &save))
        a_apszField[count++] = field;
    return count;
}

bool IsDigit(char a_c)
{
    return a_c >= '0' && a_c <= '9';
}

// avahi-browse escapes a label: "\DDD" for a byte in decimal and "\X" for a '.' or '\'. The escapes of control
// bytes stay as they are, so that no NUL or line end gets into a name.
void DecodeInstanceName(const char* a_szIn, char* a_szOut, size_t a_sizetOut)
{
    size_t used = 0;
    const auto put = [&](char a_c) {
        if (used + 1 < a_sizetOut)
            a_szOut[used++] = a_c;
    };
    for (const char* in = a_szIn; *in != '\0';) {
        if (in[0] != '\\' || in[1] == '\0') {
            put(*in++);
            continue;
        }
        if (IsDigit(in[1]) && IsDigit(in[2]) && IsDigit(in[3])) {
            const int value = (in[1] - '0') * 100 + (in[2] - '0') * 10 + (in[3] - '0');
            if (value >= 0x20 && value != 0x7f && value <= 0xff)
                put(char(value));
            else
                for (int i = 0; i < 4; ++i)
                    put(in[i]);
            in += 4;
            continue;
        }
        put(in[1]);
        in += 2;
    }
    a_szOut[used] = '\0';
}

// Hexadecimal with an optional "0x", up to the first other character; 0 when there is none.
int32_t ReadHex(const char* a_szValue)
{
    const char* digits = a_szValue;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits += 2;
    uint32_t value = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*digits)) != 0; ++digits) {
        const char c = char(std::tolower(static_cast<unsigned char>(*digits)));
        value = value * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return int32_t(value);
}

// The TXT strings as avahi-browse quotes them ("a=1" "b=2"); returns how many scanner keys were seen.
int ReadTxt(const char* a_szTxt, OsUsbFind* a_posusbfind)
{
    char work[OS_DNSMONITOR_LINE_ITEM] = {};
    size_t used = 0;
    for (const char* in = a_szTxt; *in != '\0' && used + 1 < sizeof work; ++in) {
        if (std::strncmp(in, "\" \"", 3) == 0) {
            work[used++] = '\n';
            in += 2;
        } else if (*in != '"') {
            work[used++] = *in;
        }
    }
    int counted = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(work, "\n", &save); piece != nullptr; piece = strtok_r(nullptr, "\n", &save)) {
        char* const equals = std::strchr(piece, '=');
        if (equals == nullptr)
            continue;
        *equals = '\0';
        const char* const value = equals + 1;
        if (std::strcmp(piece, "sn") == 0) {
            OsDnsCopyCut(a_posusbfind->szSerialNumber, sizeof a_posusbfind->szSerialNumber, value);
        } else if (std::strcmp(piece, "mdl") == 0) {
            OsDnsCopyCut(a_posusbfind->szMdl, sizeof a_posusbfind->szMdl, value);
        } else if (std::strcmp(piece, "mfg") == 0) {
            OsDnsCopyCut(a_posusbfind->szMfg, sizeof a_posusbfind->szMfg, value);
        } else if (std::strcmp(piece, "vid") == 0) {
            a_posusbfind->lVid = ReadHex(value);
            ++counted;
        } else if (std::strcmp(piece, "pid") == 0) {
            a_posusbfind->lPid = ReadHex(value);
            ++counted;
        } else if (std::strcmp(piece, "lockportin") == 0) {
            ++counted;
        }
    }
    return counted;
}

void Forget(OsUsbFind* a_posusbfindSlot)
{
    std::memset(static_cast<void*>(a_posusbfindSlot), 0, sizeof *a_posusbfindSlot);
}

void Announce(OsUsbFind* a_posusbfindSlot, const char* a_szName, EOSUSBMONITORACTION a_eosusbmonitoraction)
{
    Forget(a_posusbfindSlot);
    OsDnsCopyCut(a_posusbfindSlot->szHostName, sizeof a_posusbfindSlot->szHostName, a_szName);
    a_posusbfindSlot->eosusbmonitoraction = a_eosusbmonitoraction;
}

} // namespace

OsUsbFind* COsDnsMonitor::SlotTable()
{
    OsDnsMonitorState& s = *m_pstate;
    if (s.posusbfindSlots == nullptr && s.u32Slots != 0) {
        s.posusbfindSlots = new (std::nothrow) OsUsbFind[s.u32Slots]();
        if (s.posusbfindSlots == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            s.u32Slots = 0;
        }
    }
    return s.posusbfindSlots;
}

bool COsDnsMonitor::ParseLineAvahi(OsUsbFind* a_posusbfind, const char* a_szLine)
{
    if (m_pstate == nullptr || a_posusbfind == nullptr || a_szLine == nullptr)
        return false;
    OsUsbFind* const slots = SlotTable();
    if (slots == nullptr)
        return false;
    char copy[OS_DNSMONITOR_LINE_ITEM];
    OsDnsCopyCut(copy, sizeof copy, a_szLine);
    copy[std::strcspn(copy, "\r\n")] = '\0';
    // avahi-browse leaves a ';' inside a TXT string as it is: the TXT field is the rest of the line.
    char whole[OS_DNSMONITOR_LINE_ITEM];
    std::memcpy(whole, copy, sizeof whole);
    char* field[kMaxFields] = {};
    const int fields = SplitFields(copy, field);
    if (fields > kFieldTxt)
        field[kFieldTxt] = whole + (field[kFieldTxt] - copy);
    if (fields <= kFieldName)
        return false;
    // Only the protocol says IPv6: a name or a TXT value may hold the word too.
    if (std::strcmp(field[kFieldProtocol], "IPv6") == 0)
        return false;
    char name[kNameSize];
    DecodeInstanceName(field[kFieldName], name, sizeof name);
    const char kind = field[kFieldKind][0];
    const uint64_t link = LinkBit(field[1]);

    if (kind == '=') {
        for (uint32_t i = 0; i < m_pstate->u32Slots; ++i)
            if (slots[i].szHostName[0] != '\0' && strcasecmp(slots[i].szHostName, name) == 0)
                return ParseResolution(a_posusbfind, &slots[i], field, fields);
        return false;
    }
    if (kind != '+' && kind != '-')
        return false;
    OsUsbFind* free = nullptr;
    for (uint32_t i = 0; i < m_pstate->u32Slots; ++i) {
        OsUsbFind& slot = slots[i];
        if (slot.szHostName[0] == '\0' || slot.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED) {
            if (slot.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED) {
                Forget(&slot);
                m_pstate->au64SlotLinks[uint32_t(&slot - slots)] = 0;
            }
            if (free == nullptr)
                free = &slot;
            continue;
        }
        if (strcasecmp(slot.szHostName, name) != 0)
            continue;
        const uint32_t index = uint32_t(&slot - slots);
        uint64_t& links = m_pstate->au64SlotLinks[index];
        if (kind == '+') {
            // Announced again: its next resolution is an arrival only when the scanner is not listed yet.
            const uint64_t kept = links | link;
            Announce(&slot, name, OS_USBMONITORACTION_NONE);
            links = kept;
            ConfirmListed(name);
            return false;
        }
        // Still announced on another link: the scanner stays.
        links &= ~link;
        if (links != 0)
            return false;
        slot.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
        *a_posusbfind = slot;
        return true;
    }
    if (kind == '+' && free != nullptr) {
        Announce(free, name, OS_USBMONITORACTION_ADDED);
        m_pstate->au64SlotLinks[uint32_t(free - slots)] = link;
    }
    if (kind == '+')
        ConfirmListed(name);
    return false;
}

bool COsDnsMonitor::ParseResolution(OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindSlot, char** a_apszField,
                                    int a_iFields)
{
    OsUsbFind& slot = *a_posusbfindSlot;
    if (a_iFields < kResolvedFields) {
        Forget(&slot);
        return false;
    }
    OsDnsCopyCut(slot.szIpv4, sizeof slot.szIpv4, a_apszField[kFieldAddress]);
    if (ReadTxt(a_apszField[kFieldTxt], &slot) < kScannerKeys) {
        Forget(&slot);
        return false;
    }
    OsDnsFullName(slot.szMdnsName, slot.szHostName);
    // The lock ports are fixed whatever the TXT record says.
    OsDnsCopyCut(slot.szLockPortOut, sizeof slot.szLockPortOut, "5000");
    OsDnsCopyCut(slot.szLockPortIn, sizeof slot.szLockPortIn, "5001");
    slot.eosusbwire = OS_USBWIRE_ETHER;
    if (COsDeviceList* const config = m_pstate->posdevicelistConfig; config != nullptr) {
        if (const OsUsbFind* const entry = config->FindAndLock(__func__, __FILE__, __LINE__, &slot, false, false))
            (void)COsDeviceList::Update(&slot, entry);
        config->LinkUnlock();
    }
    *a_posusbfind = slot;
    // Seen on several links the instance is announced and resolved on each: it arrives once, while not listed.
    if (slot.eosusbmonitoraction != OS_USBMONITORACTION_REMOVED)
        a_posusbfind->eosusbmonitoraction =
            InFoundList(slot.szMdnsName) ? OS_USBMONITORACTION_NONE : OS_USBMONITORACTION_ADDED;
    return true;
}

// One bit for each interface avahi-browse names; interfaces past the table share the last bit.
uint64_t COsDnsMonitor::LinkBit(const char* a_szInterface)
{
    OsDnsMonitorState& s = *m_pstate;
    uint32_t i = 0;
    for (; i < OS_DNSMONITOR_LINKS && s.aszLinks[i][0] != '\0'; ++i)
        if (std::strcmp(s.aszLinks[i], a_szInterface) == 0)
            return uint64_t(1) << i;
    if (i == OS_DNSMONITOR_LINKS)
        return uint64_t(1) << (OS_DNSMONITOR_LINKS - 1);
    OsDnsCopyCut(s.aszLinks[i], sizeof s.aszLinks[i], a_szInterface);
    return uint64_t(1) << i;
}

// While a new browser reports what is there, an announced instance is one that stays listed.
void COsDnsMonitor::ConfirmListed(const char* a_szInstance)
{
    OsDnsMonitorState& s = *m_pstate;
    if (!s.blReconciling)
        return;
    char full[256];
    OsDnsFullName(full, a_szInstance);
    std::erase(s.unconfirmed, std::string(full));
}

bool COsDnsMonitor::InFoundList(const char* a_szMdnsName)
{
    COsDeviceList* const found = m_pstate->posdevicelistFound;
    if (found == nullptr)
        return false;
    const OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (record != nullptr && std::strcmp(record->szMdnsName, a_szMdnsName) != 0)
        record = found->LinkGetNext(const_cast<OsUsbFind*>(record));
    found->LinkUnlock();
    return record != nullptr;
}
