// A scanner's TXT texts onto its record: the text block and the fields of the keys the library knows.
#include <strings.h>

#include <cstring>

#include "network/mdns/os_cosdnsmessage.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"

namespace osdnsmessage {
namespace {
// Text values are copied only when they fit; otherwise the field keeps what it had.
template <size_t N> void SetText(char (&field)[N], const char* value)
{
    // The strict comparison leaves room for the NUL: a field of 8 bytes takes at most 7
    // characters.
    if (std::strlen(value) < N)
        std::strcpy(field, value);
}

// The keys passed in include their '=', so "sn=" does not match a text such as "snmp=1". Letter
// case is ignored in the key, and value is set only on a match.
bool HasKey(const char* text, const char* key, const char*& value)
{
    const size_t length = std::strlen(key);
    if (strncasecmp(text, key, length) != 0)
        return false;
    value = text + length;
    return true;
}

// At most one branch applies to a text, and a text with an unknown key changes nothing. When a key
// comes twice, the later value wins if it fits.
void ApplyKey(const char* text, OsUsbFind* record)
{
    const char* value = nullptr;
    if (HasKey(text, "displayname=", value)) {
        SetText(record->szDeviceFriendlyName, value);
    } else if (HasKey(text, "lockportin=", value)) {
        SetText(record->szLockPortIn, value);
    } else if (HasKey(text, "eventportin=", value)) {
        SetText(record->szEventPortIn, value);
    } else if (HasKey(text, "mdl=", value)) {
        SetText(record->szMdl, value);
    } else if (HasKey(text, "mfg=", value)) {
        SetText(record->szMfg, value);
    } else if (HasKey(text, "pid=", value)) {
        record->lPid = int32_t(COsString::StrToFastHex(value));
    } else if (HasKey(text, "sn=", value)) {
        SetText(record->szSerialNumber, value);
        // Each field is checked against its own size, so a long serial number may reach one of the
        // two and not the other.
        SetText(record->szNetSerialNumber, value);
    } else if (HasKey(text, "vid=", value)) {
        record->lVid = int32_t(COsString::StrToFastHex(value));
    }
}
} // namespace

void TxtToRecord(const DnsTxtData& a_dnstxtdata, OsUsbFind* a_posusbfind)
{
    TxtToRecord(a_dnstxtdata.aszText, a_dnstxtdata.u32Count, a_posusbfind);
}

// Only the text block is emptied first. Fields whose keys are absent from the new texts keep their
// earlier values, so a reused record can mix old and new ones.
void TxtToRecord(const char (*a_paszText)[OS_DNS_TXT_TEXT_SIZE], uint32_t a_u32Count, OsUsbFind* a_posusbfind)
{
    if (a_posusbfind == nullptr)
        return;
    constexpr size_t kBlock = sizeof a_posusbfind->au8Text;
    std::memset(a_posusbfind->au8Text, 0, kBlock);
    size_t used = 0;
    // The count is capped at the size of the text array, and a null array counts as no texts,
    // which leaves the block all zero.
    const uint32_t count = a_paszText != nullptr ? std::min(a_u32Count, OS_DNS_TXT_TEXTS) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* const text = a_paszText[i];
        // The length is bounded, so a text without a NUL is cut at OS_DNS_TXT_TEXT_SIZE - 1
        // characters.
        const size_t length = strnlen(text, OS_DNS_TXT_TEXT_SIZE - 1);
        // An empty text would put two NULs in a row into the block, which reads as the end of the
        // list.
        if (length == 0)
            continue;
        // The block keeps a last NUL after the texts, which ends its list.
        if (length + used + 1 > kBlock - 1) {
            // Texts stored before this one stay, with their keys already applied; this one and all
            // later ones are dropped, even those short enough to fit.
            OS_LOG_ERROR("Data overflow!!!");
            return;
        }
        auto* const at = reinterpret_cast<char*>(a_posusbfind->au8Text + used);
        std::memcpy(at, text, length);
        at[length] = '\0';
        // Each text takes its length plus a NUL: "a=1" and "b=22" move used from 0 to 4 and then
        // to 9.
        used += length + 1;
        // The copy in the block is parsed rather than the source, because the copy is certain to
        // end in a NUL.
        ApplyKey(at, a_posusbfind);
    }
}

} // namespace osdnsmessage

namespace osdnsmessage {

// Fills in the fields that describe the adapter and leaves the rest of the record alone. The
// record must not be null, as it is not tested here.
void AdapterToRecord(const SocketInfo& a_socketinfo, OsUsbFind* a_posusbfind)
{
    a_posusbfind->eosusbwire = a_socketinfo.eosusbwire;
    a_posusbfind->u32AdapterIndex = a_socketinfo.u32AdapterIndex;
    COsString::SStrCpy(a_posusbfind->szNicSuffix, sizeof a_posusbfind->szNicSuffix, a_socketinfo.szDnsSuffix);
    COsString::SStrCpy(a_posusbfind->szNicDescription, sizeof a_posusbfind->szNicDescription,
                       a_socketinfo.szDescription);
    COsString::SStrCpy(a_posusbfind->szNicFriendlyName, sizeof a_posusbfind->szNicFriendlyName,
                       a_socketinfo.szFriendlyName);
    COsString::SStrCpy(a_posusbfind->szNicGuid, sizeof a_posusbfind->szNicGuid, a_socketinfo.szAdapterId);
    a_posusbfind->osusbssidname = a_socketinfo.osusbssidname;
    a_posusbfind->u32Mtu = a_socketinfo.u32Mtu;
}

} // namespace osdnsmessage
