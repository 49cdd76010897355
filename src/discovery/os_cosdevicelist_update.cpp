// The field-wise merge of found-scanner records, the surprise-removal flag and the small shared helpers.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "config/os_coscfg_number.h"
#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "runtime/os_base_log.h"

using osdevicelist::SetText;

namespace {
// Zero stands for "not given", so a merge can fill in or change a number but can't set it back to
// 0: merging a product id of 0 into a record keeps the id it has.
template <class T> void SetNumber(T& field, T value)
{
    if (value != T{})
        field = value;
}

// A merge can raise a flag but not lower it. Code that has to clear one must write the field
// directly.
void SetFlag(bool& field, bool value)
{
    if (value)
        field = true;
}

// Bytes that are copied whole when given and not starting with 0.
template <size_t N> void SetBytes(uint8_t (&field)[N], const uint8_t* value)
{
    // N is taken from the field, so the value must point to at least that many bytes.
    if (value != nullptr && value[0] != 0)
        std::memcpy(field, value, N);
}

// A serial number reported over a wire: kept in its own field and, when it fits, taking the plain one's place.
template <size_t N> void SetWireSerial(char (&field)[N], OsUsbFind& target, const char* value)
{
    // The length is tested here, before either copy, so a serial that is too long changes neither
    // field. In a field of 64 bytes, 63 characters still fit beside the terminator.
    if (value == nullptr || value[0] == '\0' || std::strlen(value) >= N)
        return;
    SetText(field, value);
    SetText(target.szSerialNumber, value);
}

// How each kind of field takes a value: numbers when not zero, flags only set, texts and blocks when given.
template <class T> void MergeField(T& field, T value)
{
    // Field and value must have exactly the same type, since T is deduced from both. An int passed
    // for a uint32_t field fails to compile instead of being converted. Flags, arrays and
    // structures go to the overloads below.
    SetNumber(field, value);
}

void MergeField(bool& field, bool value)
{
    SetFlag(field, value);
}

template <size_t N> void MergeField(char (&field)[N], const char* value)
{
    SetText(field, value);
}

template <size_t N> void MergeField(uint8_t (&field)[N], const uint8_t* value)
{
    SetBytes(field, value);
}

// The inquiry is replaced whenever one is given, even all zero.
void MergeField(OsScsiInquiry& field, const OsScsiInquiry* value)
{
    if (value != nullptr)
        field = *value;
}

void MergeField(OsUsbSsidName& field, const OsUsbSsidName* value)
{
    // The hex form decides whether a name was given. The structure is then replaced as a whole, so
    // its text and hex always come from the same source.
    if (value != nullptr && value->hex[0] != '\0')
        field = *value;
}

// A serial number field that, when it takes a value, also takes the plain serial's place.
template <size_t N> struct WireSerial
{
    // The wrapper gives these members a type of their own, which lets the compiler choose the
    // Merge overload that also writes szSerialNumber. A bare member pointer would be merged like
    // any other text.
    char (OsUsbFind::*member)[N];
};
// Lets WireSerial{&OsUsbFind::szNetSerialNumber} work out N from the member, so the table needs no
// sizes.
template <size_t N> WireSerial(char (OsUsbFind::*)[N]) -> WireSerial<N>;

template <class F, class V> void Merge(OsUsbFind& target, F OsUsbFind::*member, V value)
{
    MergeField(target.*member, value);
}

template <size_t N> void Merge(OsUsbFind& target, WireSerial<N> field, const char* value)
{
    SetWireSerial(target.*field.member, target, value);
}

// The merged fields, in the order of the values of the long Update and in the order they are merged: the serial
// reported over the network, and later over USB, wins over the plain one.
constexpr auto kMergedFields = std::make_tuple(
    &OsUsbFind::eosusbwire, &OsUsbFind::szGroup, &OsUsbFind::szModelName, &OsUsbFind::szSerialNumber,
    &OsUsbFind::sizetMaxChunkSize, &OsUsbFind::pvHandle, &OsUsbFind::eosusbversion, &OsUsbFind::lVid, &OsUsbFind::lPid,
    &OsUsbFind::osscsiinquiry, &OsUsbFind::eosusbconnection, &OsUsbFind::szAddress, &OsUsbFind::szDeviceFileName,
    &OsUsbFind::szDeviceType, &OsUsbFind::szFlatbedIntegrated, &OsUsbFind::eosusbfindflags, &OsUsbFind::bSimDefault,
    &OsUsbFind::eosusbmonitoraction, &OsUsbFind::bDeviceConfig, &OsUsbFind::szDeviceFriendlyName, &OsUsbFind::szFolder,
    &OsUsbFind::szMfg, &OsUsbFind::szMdl, &OsUsbFind::bComplete, &OsUsbFind::bFound, &OsUsbFind::szDirectory,
    &OsUsbFind::szResourceModelName, &OsUsbFind::szResourceDeviceType, &OsUsbFind::szResourceDeviceFileName,
    &OsUsbFind::szDeviceApi, &OsUsbFind::u32AdapterIndex, &OsUsbFind::szNicSuffix, &OsUsbFind::szNicDescription,
    &OsUsbFind::szNicFriendlyName, &OsUsbFind::szNicGuid, &OsUsbFind::osusbssidname, &OsUsbFind::szSsidAdhoc,
    &OsUsbFind::u32Mtu, &OsUsbFind::szIpdns, &OsUsbFind::szIpv4, &OsUsbFind::szIpv6, &OsUsbFind::au8Ipv4,
    &OsUsbFind::au8Ipv6, &OsUsbFind::szLockPortIn, &OsUsbFind::szLockPortOut, &OsUsbFind::szEventPortIn,
    &OsUsbFind::szServiceName, &OsUsbFind::u32Ttl, &OsUsbFind::szHostName, &OsUsbFind::szMdnsName,
    &OsUsbFind::u16Priority, &OsUsbFind::u16Weight, WireSerial{&OsUsbFind::szNetSerialNumber}, &OsUsbFind::au8Text,
    &OsUsbFind::bStaticipOnline, &OsUsbFind::eossockettls, &OsUsbFind::eosmdnsneeded, &OsUsbFind::lRev,
    WireSerial{&OsUsbFind::szUsbSerialNumber}, &OsUsbFind::szMinimumSerialNumber, &OsUsbFind::szMaximumSerialNumber,
    &OsUsbFind::llTimeSeen);

// A record's field as the long Update takes it: texts and blocks by address, numbers by value.
template <class T> T ValueOf(const T& value)
{
    return value;
}

// The pointer leads into the source record itself; nothing is copied. The same goes for the byte,
// inquiry and SSID overloads below.
template <size_t N> const char* ValueOf(const char (&value)[N])
{
    return value;
}

template <size_t N> const uint8_t* ValueOf(const uint8_t (&value)[N])
{
    return value;
}

const OsScsiInquiry* ValueOf(const OsScsiInquiry& value)
{
    return &value;
}

const OsUsbSsidName* ValueOf(const OsUsbSsidName& value)
{
    return &value;
}

template <class F> auto Read(const OsUsbFind& source, F OsUsbFind::*member)
{
    return ValueOf(source.*member);
}

template <size_t N> const char* Read(const OsUsbFind& source, WireSerial<N> field)
{
    return source.*field.member;
}

// Collects a record's values in table order, in the form the long Update takes them, so both
// Updates share one merge. The tuple holds pointers into the source and may be used only while
// that record lives.
auto ValuesOf(const OsUsbFind& source)
{
    return std::apply([&](auto... field) { return std::make_tuple(Read(source, field)...); }, kMergedFields);
}

template <class Values> void MergeFields(OsUsbFind& target, const Values& values)
{
    constexpr size_t count = std::tuple_size_v<decltype(kMergedFields)>;
    // This checks the count, not the order. Two neighbouring texts that changed places would still
    // compile and be merged into each other's fields.
    static_assert(std::tuple_size_v<Values> == count, "one value for each merged field");
    // The comma fold runs from left to right, so table order is merge order. With plain serial
    // "A", network serial "B" and USB serial "C", szSerialNumber ends as "C"; without the USB one
    // it ends as "B".
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        (Merge(target, std::get<I>(kMergedFields), std::get<I>(values)), ...);
    }
    (std::make_index_sequence<count>{});
}
} // namespace

namespace osdevicelist {

std::string WithoutWhiteSpace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ')
            out.push_back(c);
    return out;
}

} // namespace osdevicelist

// Reads the leading decimal digits and stops at the first other character: "12A7" gives 12, and
// "A12", an empty string and null give 0. A number too large for 64 bits gives UINT64_MAX.
uint64_t COsDeviceList::SerialNumberToNumber(const char* a_szSerialNumber)
{
    if (a_szSerialNumber == nullptr)
        return 0;
    uint64_t number = 0;
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 127 can have.
    for (const char* p = a_szSerialNumber; std::isdigit(static_cast<unsigned char>(*p)) != 0; ++p) {
        const auto digit = static_cast<uint64_t>(*p - '0');
        // Tested before the multiplication, which would wrap around. At 1844674407370955161 a next
        // digit of 5 still passes and gives exactly UINT64_MAX, while a 6 lowers the limit to
        // 1844674407370955160 and ends here.
        if (number > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        number = number * 10 + digit;
    }
    return number;
}

// Merges loose values into a record; null, zero and false mean that the caller has nothing to say
// about that field. A new field has to be added at the same position in the parameters, the tuple
// below and kMergedFields.
bool COsDeviceList::Update(
    OsUsbFind* a_posusbfind, EOSUSBWIRE a_eosusbwire, const char* a_szGroup, const char* a_szModelName,
    const char* a_szSerialNumber, uint64_t a_sizetMaxChunkSize, void* a_pvHandle, EOSUSBVERSION a_eosusbversion,
    int32_t a_lVid, int32_t a_lPid, const OsScsiInquiry* a_posscsiinquiry, EOSUSBCONNECTION a_eosusbconnection,
    const char* a_szAddress, const char* a_szDeviceFileName, const char* a_szDeviceType,
    const char* a_szFlatbedIntegrated, EOSUSBFINDFLAGS a_eosusbfindflags, bool a_blSimDefault,
    EOSUSBMONITORACTION a_eosusbmonitoraction, bool a_blDeviceConfig, const char* a_szDeviceFriendlyName,
    const char* a_szFolder, const char* a_szMfg, const char* a_szMdl, bool a_blComplete, bool a_blFound,
    const char* a_szDirectory, const char* a_szResourceModelName, const char* a_szResourceDeviceType,
    const char* a_szResourceDeviceFileName, const char* a_szDeviceApi, uint32_t a_u32AdapterIndex,
    const char* a_szNicSuffix, const char* a_szNicDescription, const char* a_szNicFriendlyName, const char* a_szNicGuid,
    const OsUsbSsidName* a_posusbssidname, const char* a_szSsidAdhoc, uint32_t a_u32Mtu, const char* a_szIpdns,
    const char* a_szIpv4, const char* a_szIpv6, const uint8_t* a_pu8Ipv4, const uint8_t* a_pu8Ipv6,
    const char* a_szLockPortIn, const char* a_szLockPortOut, const char* a_szEventPortIn, const char* a_szServiceName,
    uint32_t a_u32Ttl, const char* a_szHostName, const char* a_szMdnsName, uint16_t a_u16Priority, uint16_t a_u16Weight,
    const char* a_szNetSerialNumber, const uint8_t* a_pu8Text, bool a_blStaticipOnline, EOSSOCKETTLS a_eossockettls,
    EOSMDNSNEEDED a_eosmdnsneeded, int32_t a_lRev, const char* a_szUsbSerialNumber, const char* a_szMinimumSerialNumber,
    const char* a_szMaximumSerialNumber, int64_t a_llTimeSeen)
{
    if (a_posusbfind == nullptr) {
        OS_LOG_ERROR("null argument...");
        return false;
    }
    // The tuple holds references to the parameters, which is enough because the merge finishes
    // within this statement.
    MergeFields(*a_posusbfind,
                std::forward_as_tuple(
                    a_eosusbwire, a_szGroup, a_szModelName, a_szSerialNumber, a_sizetMaxChunkSize, a_pvHandle,
                    a_eosusbversion, a_lVid, a_lPid, a_posscsiinquiry, a_eosusbconnection, a_szAddress,
                    a_szDeviceFileName, a_szDeviceType, a_szFlatbedIntegrated, a_eosusbfindflags, a_blSimDefault,
                    a_eosusbmonitoraction, a_blDeviceConfig, a_szDeviceFriendlyName, a_szFolder, a_szMfg, a_szMdl,
                    a_blComplete, a_blFound, a_szDirectory, a_szResourceModelName, a_szResourceDeviceType,
                    a_szResourceDeviceFileName, a_szDeviceApi, a_u32AdapterIndex, a_szNicSuffix, a_szNicDescription,
                    a_szNicFriendlyName, a_szNicGuid, a_posusbssidname, a_szSsidAdhoc, a_u32Mtu, a_szIpdns, a_szIpv4,
                    a_szIpv6, a_pu8Ipv4, a_pu8Ipv6, a_szLockPortIn, a_szLockPortOut, a_szEventPortIn, a_szServiceName,
                    a_u32Ttl, a_szHostName, a_szMdnsName, a_u16Priority, a_u16Weight, a_szNetSerialNumber, a_pu8Text,
                    a_blStaticipOnline, a_eossockettls, a_eosmdnsneeded, a_lRev, a_szUsbSerialNumber,
                    a_szMinimumSerialNumber, a_szMaximumSerialNumber, a_llTimeSeen));
    return true;
}

// Fields that are empty in the source keep the target's values, so this adds to a record and
// doesn't copy it. The surprise-removal flag and countdown aren't in kMergedFields, so the target
// keeps its own.
bool COsDeviceList::Update(OsUsbFind* a_posusbfindTarget, const OsUsbFind* a_posusbfindSource)
{
    if (a_posusbfindSource == nullptr) {
        OS_LOG_ERROR("null argument...");
        return false;
    }
    if (a_posusbfindTarget == nullptr) {
        OS_LOG_ERROR("null argument...");
        return false;
    }
    MergeFields(*a_posusbfindTarget, ValuesOf(*a_posusbfindSource));
    return true;
}

void COsDeviceList::SetSurpriseRemoval(OsUsbFind* a_posusbfind, bool a_blOn)
{
    if (a_posusbfind == nullptr) {
        OS_LOG_ERROR("a_posusbfind is null");
        return;
    }
    if (a_blOn) {
        // Only switching on is refused for a static address; switching off works for any wire.
        if (a_posusbfind->eosusbwire == OS_USBWIRE_STATICIP) {
            OS_LOG_ERROR("Denied attempt to set surprise removal on staticip...");
            return;
        }
        a_posusbfind->bSurpriseRemoval = true;
        return;
    }
    // Switching off also refills the countdown from the configuration, so the next removal starts
    // with the full count again.
    a_posusbfind->bSurpriseRemoval = false;
    a_posusbfind->lSurpriseCountdown = static_cast<int32_t>(OsCfgNumber(OS_CFG_TAG_FORCENETSURPRISECOUNTDOWN, 0));
}

// Reading changes the record, so two calls in a row can give different answers. While the
// countdown is above 0, a raised flag is used up: it is cleared, one count is spent, and the event
// is reported through a_pblRemoved with a false result. Once the count has run out, the result is
// true and the flag stays set. From a countdown of 2, two raised flags are absorbed this way and
// the third returns true.
bool COsDeviceList::GetSurpriseRemoval(OsUsbFind* a_posusbfind, bool* a_pblRemoved)
{
    if (a_pblRemoved != nullptr)
        *a_pblRemoved = false;
    if (a_posusbfind == nullptr || !a_posusbfind->bSurpriseRemoval)
        return false;
    if (a_posusbfind->lSurpriseCountdown <= 0)
        return true;
    // The flag is cleared directly because SetSurpriseRemoval(false) would also refill the
    // countdown, which then couldn't run down.
    a_posusbfind->bSurpriseRemoval = false;
    a_posusbfind->lSurpriseCountdown -= 1;
    if (a_pblRemoved != nullptr)
        *a_pblRemoved = true;
    return false;
}
