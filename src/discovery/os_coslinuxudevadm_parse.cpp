// The reader of udevadm's property blocks: a header line per event, key=value lines, an empty line after each block.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "discovery/os_coslinuxudevadm_impl.h"
#include "os_cosdevicelist.h"
#include "runtime/os_base_text.h"

namespace {

// Up to the first character that is not a hexadecimal digit; kept to 32 bits.
int32_t ReadHex(std::string_view text)
{
    uint32_t value = 0;
    for (char c : text) {
        const int digit = OsHexDigit(static_cast<unsigned char>(c));
        if (digit < 0)
            break;
        value = (value << 4) | uint32_t(digit);
    }
    return int32_t(value);
}

uint32_t ReadDecimal(std::string_view text)
{
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + uint32_t(c - '0');
    }
    return value;
}

// The value cut at the first CR or LF and at most characters long.
void CopyValue(char* a_szTarget, size_t a_sizetTarget, std::string_view a_value, size_t a_sizetMost)
{
    const size_t end = a_value.find_first_of("\r\n");
    if (end != std::string_view::npos)
        a_value = a_value.substr(0, end);
    const size_t length = std::min({a_value.size(), a_sizetMost, a_sizetTarget - 1});
    std::memcpy(a_szTarget, a_value.data(), length);
    a_szTarget[length] = '\0';
}

bool Take(std::string_view a_line, std::string_view a_prefix, std::string_view& a_value)
{
    if (!a_line.starts_with(a_prefix))
        return false;
    a_value = a_line.substr(a_prefix.size());
    return true;
}

void Open(OsUsbFind& a_osusbfind, EOSUSBMONITORACTION a_action)
{
    std::memset(static_cast<void*>(&a_osusbfind), 0, sizeof a_osusbfind);
    a_osusbfind.eosusbmonitoraction = a_action;
}

} // namespace

bool COsLinuxUdevadmImpl::ParseLineUsb(OsUsbFind* a_posusbfind, const char* a_szLine)
{
    if (a_posusbfind == nullptr || a_szLine == nullptr)
        return false;
    const std::string_view line(a_szLine);
    const bool header = line.starts_with("UDEV ");
    if (!m_blInBlockUsb && !header && line.find("(usb)") == std::string_view::npos)
        return false;
    OsUsbFind& record = *a_posusbfind;
    if (header) {
        if (line.find(" bind ") != std::string_view::npos) {
            Open(record, OS_USBMONITORACTION_ADDED);
            m_blInBlockUsb = true;
        } else if (line.find(" remove ") != std::string_view::npos) {
            Open(record, OS_USBMONITORACTION_REMOVED);
            m_blInBlockUsb = true;
        }
        return false;
    }
    if (line.size() < 4) {
        m_blInBlockUsb = false;
        if (record.lVid == 0 || record.lPid == 0 || !record.bUsbDevice)
            return false;
        record.eosusbwire = OS_USBWIRE_USB;
        if (m_posdevicelistDeviceConfig == nullptr)
            return true;
        const OsUsbFind* const entry = m_posdevicelistDeviceConfig->FindAndLock(
            "COsLinuxUdevadm::ParseLineUsb", __FILE__, __LINE__, &record, false, false);
        if (entry != nullptr)
            COsDeviceList::Update(&record, entry);
        m_posdevicelistDeviceConfig->LinkUnlock();
        return entry != nullptr;
    }
    std::string_view value;
    if (Take(line, "PRODUCT=", value)) {
        // vendor/product/revision in hexadecimal without leading zeros, so split at the slashes.
        record.lVid = ReadHex(value);
        const size_t slash = value.find('/');
        if (slash != std::string_view::npos)
            record.lPid = ReadHex(value.substr(slash + 1));
    } else if (Take(line, "ID_VENDOR_ID=", value)) {
        record.lVid = ReadHex(value);
    } else if (Take(line, "ID_MODEL_ID=", value)) {
        record.lPid = ReadHex(value);
    } else if (Take(line, "ID_REVISION=", value)) {
        record.lRev = ReadHex(value);
    } else if (Take(line, "ID_SERIAL_SHORT=", value)) {
        CopyValue(record.szSerialNumber, sizeof record.szSerialNumber, value, 255);
        CopyValue(record.szUsbSerialNumber, sizeof record.szUsbSerialNumber, value, 255);
    } else if (Take(line, "DEVTYPE=", value)) {
        record.bUsbDevice = value.starts_with("usb_device");
    }
    return false;
}

bool COsLinuxUdevadmImpl::ParseLineNic(OsUsbFind* a_posusbfind, const char* a_szLine)
{
    if (a_posusbfind == nullptr || a_szLine == nullptr)
        return false;
    const std::string_view line(a_szLine);
    const bool header = line.starts_with("UDEV ");
    if (!m_blInBlockNic && !header && line.find("(net)") == std::string_view::npos)
        return false;
    OsUsbFind& record = *a_posusbfind;
    if (header) {
        EOSUSBMONITORACTION action = OS_USBMONITORACTION_NONE;
        if (line.find(" add ") != std::string_view::npos)
            action = OS_USBMONITORACTION_ADDED;
        else if (line.find(" remove ") != std::string_view::npos)
            action = OS_USBMONITORACTION_REMOVED;
        Open(record, action);
        m_blInBlockNic = true;
        return false;
    }
    if (line.size() < 3) {
        m_blInBlockNic = false;
        return record.eosusbwire != OS_USBWIRE_UNDEFINED;
    }
    std::string_view value;
    if (Take(line, "ID_MODEL_FROM_DATABASE=", value)) {
        CopyValue(record.szNicFriendlyName, sizeof record.szNicFriendlyName, value, 127);
    } else if (Take(line, "ID_OUI_FROM_DATABASE=", value)) {
        if (record.szNicFriendlyName[0] == '\0')
            CopyValue(record.szNicFriendlyName, sizeof record.szNicFriendlyName, value, 127);
    } else if (Take(line, "INTERFACE=", value)) {
        CopyValue(record.szNicDescription, sizeof record.szNicDescription, value, 127);
        if (strncasecmp(record.szNicDescription, "eth", 3) == 0)
            record.eosusbwire = OS_USBWIRE_ETHER;
        else if (strncasecmp(record.szNicDescription, "wlan", 4) == 0)
            record.eosusbwire = OS_USBWIRE_WIFI;
    } else if (Take(line, "ID_NET_NAME_MAC=", value)) {
        CopyValue(record.szNicGuid, sizeof record.szNicGuid, value, 63);
    } else if (Take(line, "IFINDEX=", value)) {
        record.u32AdapterIndex = ReadDecimal(value);
    }
    return false;
}
