// The legacy driver host: its start on a local channel, the one-shot settings push, the button updates when the
// .buttons file changes, and the thread that polls the driver's event list.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "device/dev_cdevdeviceeventlegacy.h"
#include "device/dev_cdevdeviceeventlegacy_block.h"
#include "deviceentry.h"
#include "network/os_cossocket_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_coslocale.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_services.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr size_t kReply = 65536;
constexpr size_t kEventReply = 2048;
constexpr int32_t kFileTimeout = 1000;
constexpr int32_t kHostSpawnFlags = 0xC099;
constexpr char kLock[] = "\n\t<resourcelock>\n\t</resourcelock>";
constexpr char kUnlock[] = "\n\t<resourceunlock>\n\t</resourceunlock>";
constexpr char kEventList[] = "\n\t<get>\n\t\t<id>eventlist</id>\n\t</get>";
constexpr char kSessionEnd[] = "\n\t<sessionend>\n\t</sessionend>";
constexpr char kClose[] = "\n\t<interfaceclose>\n\t</interfaceclose>";
constexpr char kSettingsOpen[] =
    "\n\t<interfaceopen>\n\t\t<callername>qescannerservice</callername>\n\t\t<versioncallername>0.0"
    "</versioncallername>\n\t</interfaceopen>";
constexpr char kSettingsSession[] =
    "\n\t<sessionbegin>\n\t\t<monitorbuttonevents>false</monitorbuttonevents>\n\t\t<language>auto</language>\n"
    "\t\t<ui>twaingui</ui>\n\t\t<skipresourceunlock>true</skipresourceunlock>\n\t\t<profileitem>\n"
    "\t\t\t<value><![CDATA[Default]]></value>\n\t\t</profileitem>\n\t\t<setsupport>\n\t\t</setsupport>\n"
    "\t</sessionbegin>";

bool Debugging()
{
    return g_poslog != nullptr && g_poslog->GetDebugLevel() != 0;
}

const char* Language()
{
    if (g_poslocale == nullptr)
        return "";
    const char* const lexicon = g_poslocale->GetLanguageLexicon(g_poslocale->GetCurrentLanguage());
    return lexicon != nullptr ? lexicon : "";
}

std::string PathFor(EOSPATH a_eospath, const char* a_szFolder)
{
    char path[512] = "";
    COsCfg::GetPath(path, sizeof path, a_eospath, "XMODELDIRX", a_szFolder != nullptr ? a_szFolder : "");
    return path;
}

std::string ReadAll(const std::string& a_szPath, EOSSTS& a_eossts)
{
    char* text = nullptr;
    size_t read = 0;
    a_eossts = COsFile::ReadFile(a_szPath.c_str(), &text, true, 0, &read, kFileTimeout);
    std::string result = a_eossts == OS_STS_SUCCESS && text != nullptr ? std::string(text, read) : std::string();
    if (text != nullptr && g_posmem != nullptr)
        g_posmem->Free(text, __FILE__, __LINE__);
    return result;
}

std::string MonitoringOpen()
{
    const bool on = Debugging();
    return "\n\t<interfaceopen>\n\t<callername>twain</callername>\n\t<versioncallername>20.0</versioncallername>\n"
           "\t<debug>\n\t\t<logging>" +
           std::string(on ? "on" : "off") + "</logging>\n\t\t<logginglevel>" +
           std::to_string(on ? g_poslog->GetDebugLevel() : 0) +
           "</logginglevel>\n\t\t<imagesfromscanner>off</imagesfromscanner>\n\t\t<imagestoapp>off</imagestoapp>\n"
           "\t</debug>\n\t<simulate>\n\t\t<simulation>false</simulation>\n\t\t<simmodel>false</simmodel>\n"
           "\t</simulate>\n\t</interfaceopen>";
}

std::string MonitoringSession()
{
    return std::string("\n\t<sessionbegin>\n\t\t<monitorbuttonevents>true</monitorbuttonevents>\n\t\t<language>") +
           Language() +
           "</language>\n\t\t<ui>none</ui>\n\t\t<skipresourceunlock>true</skipresourceunlock>\n\t\t<profileitem>\n"
           "\t\t\t<value><![CDATA[]]></value>\n\t\t</profileitem>\n\t\t<setsupport>\n\t\t</setsupport>\n"
           "\t</sessionbegin>";
}

} // namespace

bool CDevDeviceEventLegacy::StartDriverHost(const char* a_szChannel, const std::string& a_szHost,
                                            const std::string& a_szLibrary)
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    block.posthreadHost = OS_NEW(COsThread);
    {
        const std::lock_guard lock(block.channelLock);
        block.possocket = OS_NEW(COsSocket);
    }
    if (block.posthreadHost == nullptr || block.possocket == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return false;
    }
    if (block.possocket->Create(a_szChannel, OS_SOCKETTYPE_NONE) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Create failed...");
        return false;
    }
    char address[256] = "";
    char port[1024] = "";
    if (block.possocket->GetAddress(address, sizeof address, port, sizeof port) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("GetAddress failed...");
        return false;
    }
    if (block.possocket->Listen(1) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Listen failed...");
        return false;
    }
    const std::string argument = DevLegacyHostArgument(a_szLibrary, address, port);
    if (argument.empty()) {
        OS_LOG_ERROR("OsMemConvertToBase64 failed...");
        return false;
    }
    OS_LOG_DEBUG("spawning %s...", a_szHost.c_str());
    if (block.posthreadHost->Spawn(kHostSpawnFlags, a_szHost.c_str(), a_szHost.c_str(), argument.c_str(),
                                   static_cast<const char*>(nullptr)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Spawn failed...");
        return false;
    }
    // In short slices, so that a host that ends before it connects ends the wait too.
    const OsDeadline deadline(Debugging() ? 600000u : 5000u);
    EOSSTS accepted = OS_STS_TIMEOUT;
    while (accepted != OS_STS_SUCCESS && !deadline.Expired() && !block.blInterrupted.load()) {
        accepted = block.possocket->Accept(deadline.SliceMs(200), block.posthreadHost);
        if (accepted != OS_STS_SUCCESS && !block.posthreadHost->SpawnIsRunning())
            break;
    }
    if (accepted != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Accept failed...");
        return false;
    }
    // The driver host gets the PIN and may report presses: whoever connected first must be one of ours.
    COsSocketImpl* const impl = block.possocket->GetImpl();
    if (impl == nullptr || !impl->HasState() || !DevLegacyPeerIsOurs(impl->GetSocketData())) {
        OS_LOG_ERROR("Accept failed...the peer is not a process of this user");
        return false;
    }
    return true;
}

void CDevDeviceEventLegacy::StopDriverHost(bool)
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    if (block.posthreadEvents != nullptr) {
        block.posthreadEvents->SetCommand(OS_THREADCMD_STOP, false);
        if (block.possyncEvent != nullptr)
            block.possyncEvent->EventSet();
        block.posthreadEvents->Stop(false, 70000);
    }
    if (block.posthreadHost != nullptr)
        block.posthreadHost->SpawnStop(100);
    OS_DELETE(block.posthreadEvents);
    OS_DELETE(block.posthreadHost);
    {
        const std::lock_guard lock(block.channelLock);
        OS_DELETE(block.possocket);
    }
    OS_DELETE(block.possyncEvent);
}

bool CDevDeviceEventLegacy::QesLegacyMonitorBegin(const OsUsbFind& a_osusbfind)
{
    OS_REQUIRE_IMPL(m_pblock, false);
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    // The button updates read the file of this scanner's folder.
    if (&a_osusbfind != &block.osusbfind)
        block.osusbfind = a_osusbfind;
    const std::string host = PathFor(OS_PATH_READABLE_FILE_XMODELDIRX_DUZERIZAROZE, a_osusbfind.szFolder);
    const std::string library = PathFor(OS_PATH_READABLE_FILE_XMODELDIRX_DRIVERDLL, a_osusbfind.szFolder);
    for (const std::string& path : {host, library}) {
        if (!COsFile::Exists(path.c_str())) {
            OS_LOG_DEBUG("driver not found, skipping QesLegacyMonitorBegin... <%s>", path.c_str());
            return true;
        }
    }
    block.blFirstPass = true;
    block.blFirstUpdate = false;
    if (!StartDriverHost("DriverButtons", host, library) || !OpenMonitoringSession())
        return false;
    WatchButtonFile();
    return true;
}

bool CDevDeviceEventLegacy::OpenMonitoringSession()
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    std::string reply(kReply, '\0');
    if (SendCommandReceiveReply(DevLegacyTask(MonitoringOpen()).c_str(), reply.data(), reply.size()) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("INTERFACEOPEN TASK failed...");
        return false;
    }
    std::string name = DevEventElement(reply.c_str(), "eventname");
    if (name.size() >= 64)
        name.resize(63);
    block.possyncEvent = OS_NEW(COsSync);
    if (block.possyncEvent == nullptr || block.possyncEvent->EventOpen(name.c_str(), true) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("EventOpen failed...");
        return false;
    }
    block.posthreadEvents = OS_NEW(COsThread);
    if (block.posthreadEvents == nullptr ||
        block.posthreadEvents->Start("MonitorLegacyDriverEvents",
                                     OsThreadLaunchpad<&CDevDeviceEventLegacy::MonitorLegacyDriverEvents>,
                                     this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Start failed...");
        return false;
    }
    if (SendCommandReceiveReply(DevLegacyTask(MonitoringSession()).c_str(), reply.data(), reply.size()) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("SESSIONBEGIN TASK failed...");
        return false;
    }
    return true;
}

void CDevDeviceEventLegacy::WatchButtonFile()
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    const std::string buttons =
        PathFor(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, block.osusbfind.szFolder);
    std::string watchName = buttons.substr(buttons.find_last_of('/') + 1);
    if (const size_t dot = watchName.rfind(".buttons"); dot != std::string::npos)
        watchName.erase(dot);
    block.posfileButtons = OS_NEW(COsFile);
    // The watch makes its first call, the first update, while it starts; without the file it cannot start.
    if (block.posfileButtons == nullptr ||
        block.posfileButtons->MonitorStart(("button-" + watchName).c_str(), buttons.c_str(), UpdateLegacyOcpLaunchpad,
                                           this, 9) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("MonitorStart failed...<%s>", buttons.c_str());
        OS_DELETE(block.posfileButtons);
        UnlockFirstPass();
        return;
    }
    while (!block.blFirstUpdate.load() && !block.blInterrupted.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void CDevDeviceEventLegacy::UnlockFirstPass()
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    // The monitoring session leaves the scanner locked until the first update's two unlock tasks.
    if (!block.blFirstPass.exchange(false))
        return;
    char reply[kEventReply];
    SendCommandReceiveReply(DevLegacyTask(kUnlock).c_str(), reply, sizeof reply);
    SendCommandReceiveReply(DevLegacyTask(kUnlock).c_str(), reply, sizeof reply);
}

void CDevDeviceEventLegacy::SetLegacyAdfOcpButtons(const char* a_szFolder)
{
    OS_REQUIRE_IMPL(m_pblock);
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    const std::string path = PathFor(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, a_szFolder);
    EOSSTS status = OS_STS_SUCCESS;
    const std::string file = ReadAll(path, status);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsFileReadFile failed...%d <%s>", int(status), path.c_str());
        return;
    }
    const std::string settings = DevLegacyButtonTask(file, Language());
    OsServicesSetArguments(nullptr, a_szFolder, nullptr, nullptr, nullptr, nullptr, nullptr, false, false);
    const std::string host = PathFor(OS_PATH_READABLE_FILE_XMODELDIRX_DUZERIZAROZE, a_szFolder);
    const std::string library = PathFor(OS_PATH_READABLE_FILE_XMODELDIRX_DRIVERDLL, a_szFolder);
    if (!COsFile::Exists(host.c_str())) {
        OS_LOG_DEBUG("driver host not found, skipping SetLegacyAdfOcpButtons... <%s>", host.c_str());
        return;
    }
    if (!COsFile::Exists(library.c_str())) {
        OS_LOG_DEBUG("devicemanager not found, skipping SetLegacyAdfOcpButtons... <%s>", library.c_str());
        return;
    }
    if (StartDriverHost("LegacyButtons", host, library)) {
        std::string reply(kReply, '\0');
        if (SendCommandReceiveReply(DevLegacyTask(kSettingsOpen).c_str(), reply.data(), reply.size()) !=
            OS_STS_SUCCESS) {
            OS_LOG_ERROR("INTERFACEOPEN TASK failed...");
        } else {
            if (SendCommandReceiveReply(DevLegacyTask(kSettingsSession).c_str(), reply.data(), reply.size()) !=
                OS_STS_SUCCESS)
                OS_LOG_ERROR("ReadString sessionbegin failed...");
            else if (SendCommandReceiveReply(settings.c_str(), reply.data(), reply.size()) != OS_STS_SUCCESS)
                OS_LOG_ERROR("SETBUTTONS TASK failed...");
            SendCommandReceiveReply(DevLegacyTask(kSessionEnd).c_str(), reply.data(), reply.size());
            SendCommandReceiveReply(DevLegacyTask(kClose).c_str(), reply.data(), reply.size());
        }
    }
    // The one-shot host goes again; the monitoring host comes next on the same fields.
    if (block.posthreadHost != nullptr)
        block.posthreadHost->SpawnStop(100);
    OS_DELETE(block.posthreadHost);
    const std::lock_guard lock(block.channelLock);
    OS_DELETE(block.possocket);
}

EOSSTS CDevDeviceEventLegacy::UpdateLegacyOcpLaunchpad(void* a_pvMonitor)
{
    auto* const watch = static_cast<COsFile*>(a_pvMonitor);
    void* argument = nullptr;
    if (watch == nullptr ||
        watch->MonitorGetInfo(nullptr, nullptr, 0, nullptr, nullptr, &argument, nullptr) != OS_STS_SUCCESS ||
        argument == nullptr)
        return OS_STS_SUCCESS;
    static_cast<CDevDeviceEventLegacy*>(argument)->UpdateLegacyOcp();
    return OS_STS_SUCCESS;
}

void CDevDeviceEventLegacy::UpdateLegacyOcp()
{
    OS_REQUIRE_IMPL(m_pblock);
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    const char* const folder =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL) : nullptr;
    const std::string path = PathFor(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS,
                                     block.osusbfind.szFolder[0] != '\0' ? block.osusbfind.szFolder : folder);
    EOSSTS status = OS_STS_SUCCESS;
    const std::string file = ReadAll(path, status);
    std::string reply(kReply, '\0');
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsFileReadFile failed...%d <%s>", int(status), path.c_str());
        // A first update that cannot run still ends the session's lock.
        UnlockFirstPass();
    } else {
        const bool first = block.blFirstPass.load();
        if (!first)
            SendCommandReceiveReply(DevLegacyTask(kLock).c_str(), reply.data(), reply.size());
        if (SendCommandReceiveReply(DevLegacyButtonTask(file, Language()).c_str(), reply.data(), reply.size()) !=
            OS_STS_SUCCESS)
            OS_LOG_ERROR("SETOCPBUTTONS TASK failed...");
        else
            OS_LOG_DEBUG("<DRV2QES>%s</DRV2QES>", DevRedactForLog(reply.c_str()).c_str());
        // After a failed exchange too: the scanner must not stay locked.
        SendCommandReceiveReply(DevLegacyTask(kUnlock).c_str(), reply.data(), reply.size());
        if (first) {
            SendCommandReceiveReply(DevLegacyTask(kUnlock).c_str(), reply.data(), reply.size());
            block.blFirstPass = false;
        }
    }
    block.blFirstUpdate = true;
}

void CDevDeviceEventLegacy::MonitorLegacyDriverEvents()
{
    OS_REQUIRE_IMPL(m_pblock);
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    char reply[kEventReply];
    char unlock[256];
    for (;;) {
        if (block.possyncEvent == nullptr ||
            block.possyncEvent->EventWait(OS_WAIT_FOREVER, nullptr, 0) != OS_STS_SUCCESS)
            return;
        for (;;) {
            if (block.posthreadEvents == nullptr || block.posthreadEvents->GetCommand() != OS_THREADCMD_NONE)
                return;
            SendCommandReceiveReply(DevLegacyTask(kLock).c_str(), reply, sizeof reply);
            if (std::strstr(reply, "success") != nullptr)
                break;
            if (std::strstr(reply, "busy") == nullptr)
                return;
            COsTime::Sleep(100, __FILE__, __LINE__);
        }
        SendCommandReceiveReply(DevLegacyTask(kEventList).c_str(), reply, sizeof reply);
        SendCommandReceiveReply(DevLegacyTask(kUnlock).c_str(), unlock, sizeof unlock);
        const std::string list = reply;
        for (size_t at = list.find("<eventitem>"); at != std::string::npos; at = list.find("<eventitem>", at + 1)) {
            const std::string item = DevEventElement(std::string_view(list).substr(at), "eventitem");
            const std::string event = DevEventElement(item, "event").substr(0, 63);
            if (event == "deviceoffline")
                return;
            if (event == "devicebutton") {
                const std::string value = DevEventElement(item, "value").substr(0, 63);
                const std::string folder = DevEventElement(item, "folder").substr(0, 63);
                Spawn(static_cast<unsigned char>(std::strtol(value.c_str(), nullptr, 10)), folder.c_str());
            }
        }
    }
}
