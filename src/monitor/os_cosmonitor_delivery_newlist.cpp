// The client's watcher of the model's own list and event files (roles 3 and 4): event records and list
// changes as callbacks to the application and to the scanning driver's connection.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <memory>
#include <string>

#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdnsresolver.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosusbnewpnplist.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr size_t kPnpListMinimum = 64;
constexpr int kPnpListLockMs = 2000;
constexpr int kInquiryLockMs = 5000;
constexpr size_t kDeviceXmlSize = 65536;
constexpr unsigned kOwnershipTimeoutMs = 1000;
constexpr int kHttpForbidden = 403;

// A text file read whole through the service's file rules; false when it cannot be read.
bool ReadWhole(EOSPATH a_eospath, int a_iLockMs, std::string& a_text)
{
    a_text.clear();
    const std::string path = OsMonitorPath(a_eospath);
    if (path.empty())
        return false;
    char* content = nullptr;
    unsigned long length = 0;
    const EOSSTS status = QesReadFile(path.c_str(), &content, true, 0, &length, a_iLockMs);
    if (status != OS_STS_SUCCESS || content == nullptr) {
        OS_MEM_FREE(content);
        return false;
    }
    a_text.assign(content, length);
    OS_MEM_FREE(content);
    return true;
}

std::string JsonText(COsJson& a_json, const char* a_szKey, size_t a_sizetLimit)
{
    std::string value(a_sizetLimit, '\0');
    if (!a_json.Get(a_szKey, value.data(), value.size()))
        return std::string();
    value.resize(std::strlen(value.c_str()));
    return value;
}

// A decoded string value, or empty when its escapes are broken.
std::string JsonDecoded(COsJson& a_json, const char* a_szKey, size_t a_sizetLimit)
{
    std::string decoded;
    if (!OsMonitorJsonDecode(JsonText(a_json, a_szKey, a_sizetLimit), decoded))
        return std::string();
    return decoded;
}

// Values that would leave their element or CDATA section in the callback text.
bool Unsafe(const std::string& a_event, const std::string& a_source, const std::string& a_owner,
            const std::string& a_username)
{
    return a_event.find_first_of("<>") != std::string::npos || a_source.find_first_of("<>") != std::string::npos ||
           a_owner.find("]]>") != std::string::npos || a_username.find("]]>") != std::string::npos;
}

std::string Underscored(std::string a_text)
{
    for (char& c : a_text) {
        if (c == '<' || c == '>')
            c = '_';
    }
    return a_text;
}

std::string UserPart(const OsMonitorState& a_state)
{
    return "<username><![CDATA[" + OsMonitorUserName(a_state.user) + "]]></username>";
}

struct EventRecord
{
    uint64_t u64Timestamp = 0;
    std::string username;
    std::string owner;
    std::string source;
    std::string event;
};

bool ReadRecord(const char* a_szData, EventRecord& a_record)
{
    COsJson json;
    if (!json.Load(a_szData)) {
        OS_LOG_DEBUG("event>>> Load event JSON failed...%d <%s>", int(OS_STS_BADXML), a_szData);
        return false;
    }
    a_record.u64Timestamp = std::strtoull(JsonText(json, "timestamp", 64).c_str(), nullptr, 10);
    a_record.username = JsonDecoded(json, "username", 256);
    a_record.owner = JsonDecoded(json, "owner", 512);
    a_record.source = OsMonitorLower(JsonText(json, "Source", 64));
    a_record.event = OsMonitorLower(JsonText(json, "Event", 64));
    return true;
}

// Whether an event predates this process by more than the grace period, and so is to be dropped.
bool BeforeGrace(uint64_t a_u64Event)
{
    const unsigned grace = unsigned(OsMonitorCfgNumber(OS_CFG_TAG_FORCEBUTTONEVENTGRACEPERIOD, 1));
    const uint64_t process = OsMonitorProcessStartTime();
    OS_LOG_DEBUG("@@@ %llu + %u < %llu", (unsigned long long)a_u64Event, grace, (unsigned long long)process);
    if (process <= a_u64Event + grace)
        return false;
    if (uint64_t(COsTime::GetTimeStamp()) >= process) {
        OS_LOG_DEBUG("eventp>>> We spotted an event older than our process, skipping it...");
        return true;
    }
    OS_LOG_DEBUG("event>>> We spotted an event older than our process, but the current time is less than our "
                 "process start time, so we're accepting the event...");
    return false;
}

std::string EventText(const OsMonitorState& a_state, const EventRecord& a_record)
{
    const long button = std::strtol(a_record.event.c_str(), nullptr, 10);
    if (button != 0)
        return "<callback><event>button</event>" + UserPart(a_state) + "<owner><![CDATA[" + a_record.owner +
               "]]></owner><source>" + a_record.source + "</source><button>" + a_record.event + "</button></callback>";
    if (!a_record.source.empty())
        return "<callback><event>" + a_record.event + "</event>" + UserPart(a_state) + "<source>" + a_record.source +
               "</source></callback>";
    return "<callback><event>" + a_record.event + "</event>" + UserPart(a_state) + "</callback>";
}

void ConnectionCallback(const OsMonitorClient& a_client, EOSUSBCONNECTIONEVENT a_event)
{
    if (a_client.pfnConnection == nullptr)
        return;
    OsUsbCallback record{};
    record.u32Size = sizeof record;
    record.eosusbcallback = OS_USBCALLBACK_CONNECTIONCHANGED;
    record.pvArg = a_client.pvConnectionArg;
    record.eosusbconnectionevent = a_event;
    record.posusb = a_client.posusbConnection;
    (void)a_client.pfnConnection(&record);
}

void NewListEvent(COsMonitor& a_monitor, OsMonitorState& state, const char* a_szData)
{
    if (a_szData[0] == '\0') {
        OS_LOG_DEBUG("event>>> event triggered, but no data");
        return;
    }
    if (state.client.blNotOwner.load()) {
        OS_LOG_DEBUG("event>>> disabled (not owner)");
        return;
    }
    std::string list;
    if (!ReadWhole(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST, kPnpListLockMs, list) ||
        list.size() < kPnpListMinimum) {
        OS_LOG_DEBUG("event>>> discarded (empty pnp.list file)");
        return;
    }
    EventRecord record;
    if (!ReadRecord(a_szData, record))
        return;
    if (Unsafe(record.event, record.source, record.owner, record.username)) {
        OS_LOG_ERROR("event>>> discarded (markup in the event record)");
        return;
    }
    OsMonitorUserSetName(state.user, record.username);
    uint64_t when = record.u64Timestamp;
    if (record.event == "monitoring") {
        state.client.blMonitoringSent.store(true);
        when = OsMonitorProcessStartTime();
    } else if (!state.client.blMonitoringSent.load()) {
        a_monitor.EventSendMonitoring();
    }
    if (BeforeGrace(when))
        return;
    OsMonitorDeliver(state, EventText(state, record));
    // The record names no scanner and no button item, so no program is started from here: the service's own
    // button handling has started it already.
}

void DeliverChange(const OsMonitorState& state, const OsUsbFind& a_record, const std::string& a_device)
{
    if (a_record.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED) {
        OsMonitorDeliver(state, "<callback><event>disconnected</event>" + UserPart(state) + "<device>" + a_device +
                                    "</device></callback>");
        ConnectionCallback(state.client, OS_USBCONNECTIONEVENT_REMOVED);
        return;
    }
    if (a_record.eosusbmonitoraction != OS_USBMONITORACTION_ADDED)
        return;
    std::string format;
    std::string width;
    std::string height;
    if (std::string inquiry;
        ReadWhole(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY, kInquiryLockMs, inquiry)) {
        COsJson json;
        if (json.Load(inquiry.c_str())) {
            format = Underscored(JsonText(json, "SystemStatus.OCPGraphicFormat", 128));
            width = Underscored(JsonText(json, "SystemStatus.OCPGraphicWidth", 16));
            height = Underscored(JsonText(json, "SystemStatus.OCPGraphicHeight", 16));
        }
    }
    OsMonitorDeliver(state, "<callback><event>connected</event>" + UserPart(state) + "<ocpgraphicformat><![CDATA[" +
                                (format.empty() ? "png" : format) + "]]></ocpgraphicformat><ocpgraphicwidth>" +
                                (width.empty() ? "64" : width) + "</ocpgraphicwidth><ocpgraphicheight>" +
                                (height.empty() ? "64" : height) + "</ocpgraphicheight><device>" + a_device +
                                "</device></callback>");
    ConnectionCallback(state.client, OS_USBCONNECTIONEVENT_CONNECTED);
}

void SendUnregisterOnce(OsMonitorState& state)
{
    if (state.client.blUnregisterSent.load())
        return;
    const std::string online = OsMonitorPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE);
    if (online.empty() || COsFile::Exists(online.c_str()))
        return;
    uint64_t pid = 0;
    const char* reason = nullptr;
    if (COsUsb::IsInstallerRunning(2, &pid))
        reason = "uninstall";
    else if (COsUsb::IsInstallerRunning(1, &pid))
        reason = "install";
    if (reason == nullptr)
        return;
    OS_LOG_DEBUG("event>>> unregister: %s %llu", reason, (unsigned long long)pid);
    state.client.blUnregisterSent.store(true);
    OsMonitorDeliver(state, "<callback><event>unregister</event>" + UserPart(state) + "<reason>" + reason +
                                "</reason><pid>" + std::to_string(pid) + "</pid></callback>");
}

void RefreshUserName(OsMonitorState& state)
{
    std::string text;
    if (!ReadWhole(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_USERLIST, -1, text))
        return;
    const std::string name = OsMonitorUserListName(text);
    // The user list is a file any user can write; a name that would end its CDATA section is not taken.
    if (name.find("]]>") != std::string::npos) {
        OS_LOG_ERROR("event>>> user name refused (markup)");
        return;
    }
    OsMonitorUserSetName(state.user, name);
}

// The address to ask: the resolved service name when the record has one, else its IPv4 text.
std::string OwnershipAddress(OsMonitorState& state, const OsUsbFind& a_record)
{
    if (a_record.szServiceName[0] == '\0')
        return a_record.szIpv4;
    const std::lock_guard<std::mutex> serialised(state.lists.mutexResolver);
    if (state.lists.posdnsresolver == nullptr) {
        bool loaded = false;
        state.lists.posdnsresolver = OS_NEW(COsDnsResolver, &loaded);
        if (state.lists.posdnsresolver == nullptr || !loaded) {
            OS_LOG_ERROR("OsMemNew failed...");
            OS_DELETE(state.lists.posdnsresolver);
            return a_record.szIpv4;
        }
    }
    char address[64] = {};
    if (state.lists.posdnsresolver->QueryA(a_record.szServiceName, address, sizeof address) != OS_STS_SUCCESS)
        return std::string();
    return address;
}

// The PC id of this computer, up to its first blank or line break.
std::string PcId()
{
    const char* const path = COsUsb::GetPcidFilePath();
    if (path == nullptr || path[0] == '\0')
        return std::string();
    char buffer[64] = {};
    unsigned long length = 0;
    // With a size the buffer itself is handed over.
    if (QesReadFile(path, reinterpret_cast<char**>(buffer), true, sizeof buffer, &length, -1) != OS_STS_SUCCESS)
        return std::string();
    std::string id(buffer, std::min<size_t>(length, sizeof buffer - 1));
    id.resize(std::strlen(id.c_str()));
    return id.substr(0, id.find_first_of(" \t\r\n"));
}

// A network scanner in single-user mode answers 403 to the deletion of this PC's event registration when
// another PC owns it: the only way to learn who does.
void CheckOwnership(OsMonitorState& state, const OsUsbFind& a_record)
{
    auto socket = OS_MAKE(COsSocket);
    if (socket == nullptr)
        return;
    const std::string address = OwnershipAddress(state, a_record);
    if (address.empty())
        return;
    const int level = COsCfg::TlsSecurityLevel();
    const char* const scheme =
        level == 2 || (level != 0 && a_record.eossockettls == OS_SOCKETTLS_ON) ? "https" : "http";
    const std::string base = std::string(scheme) + "://" + address;
    void* reply = nullptr;
    unsigned long length = 0;
    const EOSSTS status = socket->HttpRequest((base + "/api/config/settings").c_str(), "GET", nullptr, 0, &reply,
                                              &length, kOwnershipTimeoutMs);
    const bool single =
        status == OS_STS_SUCCESS && reply != nullptr &&
        std::string_view(static_cast<const char*>(reply), length).find("\"SINGLE\"") != std::string_view::npos;
    OS_MEM_FREE(reply);
    if (!single)
        return;
    const std::string pcid = PcId();
    if (pcid.empty())
        return;
    reply = nullptr;
    int http = 0;
    (void)socket->HttpRequest((base + "/api/scanner/event?PCID=" + pcid).c_str(), "DELETE", nullptr, 0, &reply, &length,
                              kOwnershipTimeoutMs, nullptr, nullptr, &http);
    OS_MEM_FREE(reply);
    if (http == kHttpForbidden) {
        OS_LOG_DEBUG("event>>> disabled (not owner)");
        state.client.blNotOwner.store(true);
    }
}
void NewListChange(OsMonitorState& state)
{
    SendUnregisterOnce(state);
    if (state.client.posusbnewpnplist == nullptr)
        return;
    std::unique_ptr<COsDeviceList, void (*)(COsDeviceList*)> changes(state.client.posusbnewpnplist->Poll(),
                                                                     [](COsDeviceList* a_p) { OS_DELETE(a_p); });
    if (changes == nullptr)
        return;
    RefreshUserName(state);
    auto work = std::make_unique<OsUsbFind>();
    std::unique_ptr<char[]> xml(new (std::nothrow) char[kDeviceXmlSize]);
    if (xml == nullptr) {
        OS_LOG_ALWAYS("OsMemQuickAlloc failed...");
        return;
    }
    for (OsUsbFind* record = changes->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = changes->LinkGetNext(record)) {
        *work = *record;
        // The device-list writer takes only records marked as complete, as discovery marks them.
        work->bComplete = true;
        if (COsDeviceList::CreateDeviceList(nullptr, false, work.get(), xml.get(), kDeviceXmlSize, nullptr, false,
                                            false, nullptr, false, false, false) == nullptr)
            continue;
        const std::string device = OsMonitorElement(xml.get(), "device", kDeviceXmlSize);
        if (device.empty())
            continue;
        if (record->eosusbmonitoraction == OS_USBMONITORACTION_ADDED) {
            state.client.blNotOwner.store(false);
            if (record->eosusbwire != OS_USBWIRE_USB)
                CheckOwnership(state, *record);
        }
        if (state.client.blNotOwner.load())
            continue;
        DeliverChange(state, *record, device);
    }
    changes->LinkUnlock();
}

} // namespace

EOSSTS COsMonitor::MonitorNewPnpListRegistercallbackLaunchpad(void* a_pvMonitor, const char* a_szData)
{
    if (a_pvMonitor == nullptr)
        return OS_STS_SUCCESS;
    return static_cast<COsMonitor*>(a_pvMonitor)->MonitorNewPnpListRegistercallback(a_szData);
}

EOSSTS COsMonitor::MonitorNewPnpListRegistercallback(const char* a_szData)
{
    OS_REQUIRE_IMPL(m_pstate, OS_STS_FAIL);
    OsMonitorClient& client = m_pstate->client;
    if (client.blClosing.load())
        return OS_STS_FAIL;
    const OsSpinGuard guard(client.spinCallback);
    if (client.blClosing.load())
        return OS_STS_SUCCESS;
    if (a_szData != nullptr)
        NewListEvent(*this, *m_pstate, a_szData);
    else
        NewListChange(*m_pstate);
    return OS_STS_SUCCESS;
}
