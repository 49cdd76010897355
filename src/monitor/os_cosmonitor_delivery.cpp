// Event delivery: the scanner service's own connected and disconnected callbacks routed to button monitoring,
// the "monitoring" callback of a client, and the helpers the client watchers share.
#include "monitor/os_cosmonitor_delivery.h"

#include <cctype>
#include <cstring>

#include "discovery/os_cosusbprobe_static.h"
#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusbprobe.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kFolderLimit = 64;
constexpr size_t kDeviceLimit = 4096;

int HexValue(char a_c)
{
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0';
    if (a_c >= 'a' && a_c <= 'f')
        return a_c - 'a' + 10;
    if (a_c >= 'A' && a_c <= 'F')
        return a_c - 'A' + 10;
    return -1;
}

bool ReadHex4(std::string_view a_text, size_t a_pos, uint32_t& a_value)
{
    if (a_pos + 4 > a_text.size())
        return false;
    a_value = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int digit = HexValue(a_text[a_pos + i]);
        if (digit < 0)
            return false;
        a_value = a_value * 16 + uint32_t(digit);
    }
    return true;
}

void AppendUtf8(std::string& a_out, uint32_t a_code)
{
    if (a_code < 0x80) {
        a_out += char(a_code);
    } else if (a_code < 0x800) {
        a_out += char(0xC0 | (a_code >> 6));
        a_out += char(0x80 | (a_code & 0x3F));
    } else if (a_code < 0x10000) {
        a_out += char(0xE0 | (a_code >> 12));
        a_out += char(0x80 | ((a_code >> 6) & 0x3F));
        a_out += char(0x80 | (a_code & 0x3F));
    } else {
        a_out += char(0xF0 | (a_code >> 18));
        a_out += char(0x80 | ((a_code >> 12) & 0x3F));
        a_out += char(0x80 | ((a_code >> 6) & 0x3F));
        a_out += char(0x80 | (a_code & 0x3F));
    }
}

// A \u escape at pos (after the backslash and 'u'); a surrogate pair takes the following escape too.
bool DecodeUnicode(std::string_view a_text, size_t& a_pos, std::string& a_out)
{
    uint32_t code = 0;
    if (!ReadHex4(a_text, a_pos, code))
        return false;
    a_pos += 4;
    if (code >= 0xD800 && code <= 0xDBFF) {
        uint32_t low = 0;
        if (a_pos + 2 > a_text.size() || a_text[a_pos] != '\\' || a_text[a_pos + 1] != 'u' ||
            !ReadHex4(a_text, a_pos + 2, low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        a_pos += 6;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return false;
    }
    AppendUtf8(a_out, code);
    return true;
}

} // namespace

// --- shared helpers ---

std::string OsMonitorElement(std::string_view a_text, std::string_view a_tag, size_t a_sizetLimit)
{
    const std::string_view content = OsXmlElementRaw(a_text, a_tag);
    return content.size() >= a_sizetLimit ? std::string() : std::string(content);
}

std::string OsMonitorText(std::string_view a_text, std::string_view a_tag, size_t a_sizetLimit)
{
    const std::string_view content = OsXmlElementView(a_text, a_tag);
    return content.size() >= a_sizetLimit ? std::string() : std::string(content);
}

bool OsMonitorJsonDecode(std::string_view a_text, std::string& a_decoded)
{
    a_decoded.clear();
    a_decoded.reserve(a_text.size());
    for (size_t pos = 0; pos < a_text.size();) {
        const char c = a_text[pos++];
        if (c != '\\') {
            a_decoded += c;
            continue;
        }
        if (pos >= a_text.size())
            return false;
        const char kind = a_text[pos++];
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            a_decoded += kind;
            break;
        case 'b':
            a_decoded += '\b';
            break;
        case 'f':
            a_decoded += '\f';
            break;
        case 'n':
            a_decoded += '\n';
            break;
        case 'r':
            a_decoded += '\r';
            break;
        case 't':
            a_decoded += '\t';
            break;
        case 'u':
            if (!DecodeUnicode(a_text, pos, a_decoded))
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

void OsMonitorDeliver(const OsMonitorState& a_state, const std::string& a_text)
{
    if (OsLogIsOn())
        OS_LOG_PROGRESS("<DEV2DRV>%s</DEV2DRV>", a_text.c_str());
    const OsMonitorClient& client = a_state.client;
    if (client.pfnCallback == nullptr)
        return;
    OS_LOG_DEBUG("event>>> %s", a_text.c_str());
    client.pfnCallback(a_text.c_str(), client.pvCallbackArg);
}

uint64_t OsMonitorProcessStartTime()
{
    static const uint64_t s_u64Start = COsThread::GetProcessStartTime(0, nullptr);
    return s_u64Start;
}

COsMonitorCache* OsMonitorFindCache(COsMonitorCacheMgr* a_pmgr, const char* a_szEntry)
{
    if (a_pmgr == nullptr)
        return nullptr;
    COsMonitorCache* found = nullptr;
    for (COsMonitorCache* cache = a_pmgr->GetFirstAndLock(__func__, __FILE__, __LINE__); cache != nullptr;
         cache = a_pmgr->GetNext()) {
        if (cache->CheckPnpList(a_szEntry)) {
            found = cache;
            break;
        }
    }
    a_pmgr->Unlock();
    return found;
}

std::string OsMonitorLower(std::string_view a_text)
{
    std::string lower(a_text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string OsMonitorUserListName(std::string_view a_text)
{
    size_t start = 0;
    for (int line = 0; line < 2; ++line) {
        const size_t end = a_text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            return std::string();
        start = end + (a_text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    const size_t end = a_text.find_first_of("\r\n", start);
    return std::string(a_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// --- the scanner service's own callbacks (role 2) ---

int COsMonitor::MonitorCallbackLaunchpad(const char* a_szXml, void* a_pvMonitor)
{
    if (a_pvMonitor == nullptr)
        return 0;
    return static_cast<COsMonitor*>(a_pvMonitor)->MonitorCallback(a_szXml);
}

int COsMonitor::MonitorCallback(const char* a_szXml)
{
    OS_REQUIRE_IMPL(m_pstate, 0);
    if (a_szXml == nullptr)
        return 0;
    if (std::strstr(a_szXml, "<event>connected</event>") != nullptr)
        return EventConnected(a_szXml);
    if (std::strstr(a_szXml, "<event>disconnected</event>") != nullptr)
        return EventDisconnected(a_szXml);
    if (std::strstr(a_szXml, "<event>button</event>") != nullptr)
        return EventButton(a_szXml);
    OS_LOG_DEBUG("usbpnp>>> Urecognized event: <%s>", a_szXml);
    return 0;
}

int COsMonitor::EventConnected(const char* a_szXml)
{
    OS_REQUIRE_IMPL(m_pstate, 0);
    OS_LOG_DEBUG("usbpnp>>> EventConnect <%s>", COsString::StrRedactFilterFile(a_szXml));
    const std::string folder = OsMonitorText(a_szXml, "folder", kFolderLimit);
    if (GetForceProbe(folder.c_str()) == 0) {
        OS_LOG_DEBUG("usbpnp>>> qescannerservice is ignoring this scanner: ForceProbe=0 in <%s>", folder.c_str());
        return 0;
    }
    OsMonitorState& state = *m_pstate;
    const OsMonitorUserTexts user = OsMonitorUserOf(state.user);
    if (state.posmonitorcachemgr == nullptr ||
        state.posmonitorcachemgr->New(true, true, a_szXml, user.strLoggedIn.c_str(), user.strSessionId.c_str(),
                                      user.strUserName.c_str(), EventSendMonitoringLaunchpad, this) == nullptr)
        OS_LOG_ERROR("usbpnp>>> New failed...");
    return 0;
}

int COsMonitor::EventDisconnected(const char* a_szXml)
{
    OS_REQUIRE_IMPL(m_pstate, 0);
    OS_LOG_DEBUG("usbpnp>>> EventDisconnect <%s>", a_szXml);
    COsMonitorCacheMgr* const mgr = m_pstate->posmonitorcachemgr;
    if (mgr == nullptr)
        return 0;
    const std::string device = OsMonitorElement(a_szXml, "device", kDeviceLimit);
    COsMonitorCache* cache = OsMonitorFindCache(mgr, device.c_str());
    if (cache != nullptr)
        mgr->Delete(&cache);
    return 0;
}

int COsMonitor::EventButton(const char* a_szXml)
{
    OS_LOG_DEBUG("usbpnp>>> EventButton <%s>", a_szXml != nullptr ? a_szXml : "");
    return 0;
}

// --- the "monitoring" callback and the scanning driver's connection callback ---

EOSSTS COsMonitor::EventSendMonitoringLaunchpad(void* a_pvMonitor)
{
    if (a_pvMonitor != nullptr)
        static_cast<COsMonitor*>(a_pvMonitor)->EventSendMonitoring();
    return OS_STS_SUCCESS;
}

int COsMonitor::EventSendMonitoring()
{
    OS_REQUIRE_IMPL(m_pstate, 0);
    OsMonitorState& state = *m_pstate;
    // Once per monitor, even without a callback to tell.
    if (state.client.blMonitoringSent.exchange(true))
        return 0;
    OS_LOG_DEBUG("event>>> COsMonitor::MonitorNewPnpListRegistercallback: monitoring callback sent...");
    if (state.client.pfnCallback == nullptr)
        return 0;
    const std::string text = "<callback><event>monitoring</event><username><![CDATA[" +
                             OsMonitorUserOf(state.user).strUserName + "]]></username></callback>";
    OS_LOG_DEBUG("event>>> %s", text.c_str());
    state.client.pfnCallback(text.c_str(), state.client.pvCallbackArg);
    return 0;
}

void COsMonitor::MonitorNewPnpListSetCallback(OsMonitorConnectionCallback a_pfnCallback, void* a_pvArg,
                                              COsUsb* a_posusb)
{
    OS_REQUIRE_IMPL(m_pstate);
    OsMonitorClient& client = m_pstate->client;
    client.pfnConnection = a_pfnCallback;
    client.pvConnectionArg = a_pvArg;
    client.posusbConnection = a_posusb;
}
