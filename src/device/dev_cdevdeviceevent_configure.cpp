// The configure commands: the configured or attached scanners of a wire, the reachability of a network scanner,
// and the network-interface requests that travel to the scanner service in the model's .net file.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "device/dev_cdevdeviceevent.h"
#include "device/dev_cdevdeviceevent_block.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"

namespace {

constexpr int32_t kNetTimeout = 10000;

std::string NetPath()
{
    char path[512] = "";
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_NET);
    return path;
}

std::string Hex(int32_t a_iValue)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%x", unsigned(uint16_t(a_iValue)));
    return text;
}

// One device entry of the configureget reply, by the record's wire.
void AddDevice(COsXmlTask& a_task, const OsUsbFind& a_find, const char* a_szWire)
{
    a_task.StartCommand("device", 2);
    a_task.AddArgument("group", a_find.szGroup);
    a_task.AddArgument("devicetype", a_find.szDeviceType);
    a_task.AddArgument("model", a_find.szModelName);
    a_task.AddArgumentSafe("devicefriendlyname", a_find.szDeviceFriendlyName);
    a_task.AddArgumentSafe("folder", a_find.szFolder);
    a_task.AddArgument("qescannerservice", "true");
    a_task.StartCommand(a_szWire, 3);
    a_task.AddArgument("vid", Hex(a_find.lVid).c_str());
    a_task.AddArgument("pid", Hex(a_find.lPid).c_str());
    a_task.AddArgumentSafe("mfg", a_find.szMfg);
    a_task.AddArgumentSafe("mdl", a_find.szMdl);
    switch (a_find.eosusbwire) {
    case OS_USBWIRE_USB:
        a_task.AddArgument("serialnumber", std::string(a_find.szSerialNumber).substr(0, 63).c_str());
        break;
    case OS_USBWIRE_ETHER:
        a_task.AddArgumentSafe("serialnumber", a_find.szSerialNumber);
        a_task.AddArgument("ipv4", a_find.szIpv4);
        break;
    case OS_USBWIRE_WIFI:
        a_task.AddArgumentSafe("serialnumber", a_find.szSerialNumber);
        a_task.AddArgumentSafe("nicfriendlyname", a_find.szNicFriendlyName);
        a_task.AddArgument("nicguid", a_find.szNicGuid);
        a_task.AddArgumentSafe("ssidname", a_find.osusbssidname.text);
        a_task.AddArgumentSafe("ssidnamehex", a_find.osusbssidname.hex);
        a_task.AddArgument("ssidadhoc", a_find.szSsidAdhoc);
        a_task.AddArgument("ipv4", a_find.szIpv4);
        break;
    default:
        a_task.AddArgument("ipdns", a_find.szIpdns);
        a_task.AddArgument("ipv4", a_find.szIpv4);
        break;
    }
    a_task.FinalizeCommand(a_szWire);
    a_task.FinalizeCommand("device");
}

// The SSID record from its hexadecimal form when one is given, else from its name.
void CompleteSsid(OsUsbSsidName& a_ssid, const std::string& a_szName, const std::string& a_szHex)
{
    COsUsb::SsidNameClear(&a_ssid);
    if (!a_szHex.empty())
        COsUsb::SsidNameSetFromHex(&a_ssid, a_szHex.c_str());
    else if (!a_szName.empty())
        COsUsb::SsidNameSetFromName(&a_ssid, a_szName.c_str());
}

} // namespace

// --- configureget ---

EOSSTS CDevDeviceEvent::EnterConfigureget(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (!RequireTransport())
        return OS_STS_FAIL;
    m_pblock->iChoice = 1;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfiguregetConfigurewire(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    static constexpr struct
    {
        const char* szWire;
        int32_t iChoice;
    } kWires[] = {{"", 1}, {"usb", 5}, {"ether", 3}, {"wifi", 4}, {"staticip", 6}};
    const char* const text = DevEventContent(a_posxmlcallback);
    for (const auto& row : kWires) {
        if (std::strcmp(text, row.szWire) == 0) {
            m_pblock->iChoice = row.iChoice;
            return OS_STS_SUCCESS;
        }
    }
    OS_LOG_ERROR("Unrecognized configurewire...<%s>", text);
    return OS_STS_FAIL;
}

EOSSTS CDevDeviceEvent::ExitConfigureget(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    COsXmlTask& task = *block.posxmltask;
    if (block.iChoice == 1) {
        // The monitor's own buffer: not ours to free.
        const char* const filter = block.posusb->MonitorConfigureGet();
        const std::string list = filter != nullptr ? DevEventElement(filter, "devicelist") : std::string();
        (void)AnswerElement("devicelist", list);
        return OS_STS_SUCCESS;
    }
    EOSUSBWIRE wire = OS_USBWIRE_USB;
    const char* name = "usb";
    switch (block.iChoice) {
    case 3:
        wire = OS_USBWIRE_ETHER;
        name = "ether";
        break;
    case 4:
        wire = OS_USBWIRE_WIFI;
        name = "wifi";
        break;
    case 6:
        wire = OS_USBWIRE_STATICIP;
        name = "staticip";
        break;
    default:
        break;
    }
    COsDeviceList* snapshot = block.posusb->MonitorGetSnapshot(true, false, wire);
    if (snapshot == nullptr) {
        OS_LOG_ERROR("no devices found...");
        AnswerCanned(COsXmlTask::ReportStatusSuccess());
        return OS_STS_SUCCESS;
    }
    AnswerStatus("success");
    task.StartCommand("devicelist", 1);
    for (OsUsbFind* find = snapshot->LinkGetFirstAndLock("CDevDeviceEvent::ExitConfigureget", __FILE__, __LINE__, true);
         find != nullptr; find = snapshot->LinkGetNext(find)) {
        if (find->eosusbwire == wire)
            AddDevice(task, *find, name);
    }
    snapshot->LinkUnlock();
    block.posusb->MonitorFreeSnapshot(&snapshot);
    task.FinalizeCommand("devicelist");
    task.FinalizeTask();
    if (task.IsError(true))
        AnswerCanned(COsXmlTask::ReportStatusFail());
    return OS_STS_SUCCESS;
}

// --- configureping ---

EOSSTS CDevDeviceEvent::EnterConfigureping(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->szIpdns.clear();
    m_pblock->u32LockPortOut = m_pblock->u32LockPortIn = m_pblock->u32RetryTimeout = 0;
    m_pblock->i32Retries = 0;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfigurepingIpdns(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    DevEventCopy(m_pblock->szIpdns, a_posxmlcallback, kDevEventText);
    return OS_STS_SUCCESS;
}

#define DEV_EVENT_PING_NUMBER(Handler, Member, Type)                                                                   \
    EOSSTS CDevDeviceEvent::Handler(OsXmlCallback* a_posxmlcallback)                                                   \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->Member = Type(std::strtol(DevEventContent(a_posxmlcallback), nullptr, 10));                          \
        return OS_STS_SUCCESS;                                                                                         \
    }
DEV_EVENT_PING_NUMBER(ExitConfigurepingLockportout, u32LockPortOut, uint32_t)
DEV_EVENT_PING_NUMBER(ExitConfigurepingLockportin, u32LockPortIn, uint32_t)
DEV_EVENT_PING_NUMBER(ExitConfigurepingRetries, i32Retries, int32_t)
DEV_EVENT_PING_NUMBER(ExitConfigurepingRetrytimeout, u32RetryTimeout, uint32_t)
#undef DEV_EVENT_PING_NUMBER

EOSSTS CDevDeviceEvent::ExitConfigureping(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    const char* const folder =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL) : nullptr;
    const bool answered =
        COsUsb::Ping(block.szIpdns.c_str(), block.u32LockPortOut, block.u32LockPortIn, block.i32Retries,
                     int32_t(block.u32RetryTimeout), nullptr, nullptr, 0, false, EOSSOCKETTLS(3), folder);
    if (answered) {
        OS_LOG_DEBUG("usbpnp>>> ping succeeded: %s", COsString::StrRedactIpDns(block.szIpdns.c_str()));
        AnswerCanned(COsXmlTask::ReportStatusSuccess());
    } else {
        OS_LOG_ERROR("usbpnp>>> ping failed: %s", COsString::StrRedactIpDns(block.szIpdns.c_str()));
        AnswerCanned(COsXmlTask::ReportStatusFail());
    }
    return OS_STS_SUCCESS;
}

// --- the network-interface requests ---

EOSSTS CDevDeviceEvent::ExitConfigurenicsget(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (!RequireTransport())
        return OS_STS_SUCCESS;
    char* const list = m_pblock->posusb->MonitorConfigureNicsGet();
    OsTimeRecord now{};
    COsTime::GetLocalTime(&now);
    char stamp[64] = "";
    COsTime::GetStringTime(&now, stamp, sizeof stamp);
    const std::string request =
        std::string("<net>\n\t<scanssid>true</scanssid>\n\t<timestamp>") + stamp + "</timestamp>\n</net>";
    const std::string path = NetPath();
    if (const EOSSTS status =
            COsFile::WriteFile(path.c_str(), request.c_str(), false, true, kNetTimeout, request.size());
        status != OS_STS_SUCCESS)
        OS_LOG_ERROR("OsFileWriteFile failed...<%s> %d", path.c_str(), int(status));
    const std::string nics = list != nullptr ? DevEventElement(list, "niclist") : std::string();
    if (list == nullptr || list[0] == '\0')
        OS_LOG_DEBUG("no nics found...");
    if (list != nullptr && g_posmem != nullptr)
        g_posmem->Free(list, __FILE__, __LINE__);
    (void)AnswerElement("niclist", nics);
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::EnterConfigurenicsset(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    block.szNicFriendlyName.clear();
    block.szNicGuid.clear();
    block.szSsidName.clear();
    block.szSsidNameHex.clear();
    block.szSsidProfile.clear();
    block.szSsidAdhoc.clear();
    block.blSave = false;
    AnswerCanned(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfigurenicssetSave(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->blSave = std::strcmp(DevEventContent(a_posxmlcallback), "true") == 0;
    return OS_STS_SUCCESS;
}

#define DEV_EVENT_NICS_TEXT(Handler, Member, Width)                                                                    \
    EOSSTS CDevDeviceEvent::Handler(OsXmlCallback* a_posxmlcallback)                                                   \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        DevEventCopy(m_pblock->Member, a_posxmlcallback, Width);                                                       \
        return OS_STS_SUCCESS;                                                                                         \
    }
DEV_EVENT_NICS_TEXT(ExitConfigurenicssetNicfriendlyname, szNicFriendlyName, kDevEventText)
DEV_EVENT_NICS_TEXT(ExitConfigurenicssetNicguid, szNicGuid, kDevEventName)
DEV_EVENT_NICS_TEXT(ExitConfigurenicssetSsidname, szSsidName, 33)
DEV_EVENT_NICS_TEXT(ExitConfigurenicssetSsidnamehex, szSsidNameHex, 65)
DEV_EVENT_NICS_TEXT(ExitConfigurenicssetSsidprofile, szSsidProfile, kDevEventText)
DEV_EVENT_NICS_TEXT(ExitConfigurenicssetSsidadhoc, szSsidAdhoc, 16)
#undef DEV_EVENT_NICS_TEXT

EOSSTS CDevDeviceEvent::ExitConfigurenicsset(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    OsUsbSsidName ssid{};
    CompleteSsid(ssid, block.szSsidName, block.szSsidNameHex);
    if (block.szNicFriendlyName.empty() || block.szNicGuid.empty() || ssid.hex[0] == '\0') {
        OS_LOG_ERROR("Missing data: <%s> <%s> <%s> <%s>", block.szNicFriendlyName.c_str(), block.szNicGuid.c_str(),
                     ssid.text, ssid.hex);
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    char request[1024];
    COsString::SStrPrintf(request, sizeof request,
                          "<net>\n\t<nicfriendlyname><![CDATA[%s]]></nicfriendlyname>\n\t<nicguid>%s</nicguid>\n"
                          "\t<ssidname><![CDATA[%s]]></ssidname>\n\t<ssidnamehex><![CDATA[%s]]></ssidnamehex>\n"
                          "\t<ssidprofile><![CDATA[%s]]></ssidprofile>\n\t<ssidadhoc>%s</ssidadhoc>\n"
                          "\t<save>%s</save>\n</net>",
                          block.szNicFriendlyName.c_str(), block.szNicGuid.c_str(), ssid.text, ssid.hex,
                          block.szSsidProfile.c_str(), block.szSsidAdhoc.c_str(), block.blSave ? "true" : "false");
    const std::string path = NetPath();
    char* existing = nullptr;
    size_t read = 0;
    const bool same = COsFile::ReadFile(path.c_str(), &existing, true, 0, &read, kNetTimeout) == OS_STS_SUCCESS &&
                      existing != nullptr && std::string(existing, read) == request;
    if (existing != nullptr && g_posmem != nullptr)
        g_posmem->Free(existing, __FILE__, __LINE__);
    if (same) {
        AnswerCanned(COsXmlTask::ReportStatusSuccess());
        return OS_STS_SUCCESS;
    }
    if (const EOSSTS status = COsFile::WriteFile(path.c_str(), request, false, true, kNetTimeout, std::strlen(request));
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsFileWriteFile failed...<%s> %d", path.c_str(), int(status));
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    AnswerCanned(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfigurenicsrevert(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (!RequireTransport())
        return OS_STS_SUCCESS;
    if (!m_pblock->posusb->MonitorConfigureNicsRevert(NetPath().c_str(), nullptr)) {
        OS_LOG_ERROR("usbpnp>>> MonitorConfigureNicsRevert failed...");
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    AnswerCanned(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

// --- the scanner service's side of the .net file ---

EOSSTS CDevDeviceEvent::MonitorNetFilesCallbackLaunchpad(void* a_pvMonitor)
{
    COsFile* watch = nullptr;
    CDevDeviceEvent* const object = DevEventWatchTarget(a_pvMonitor, watch);
    return object != nullptr ? object->MonitorNetFilesCallback(watch) : OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::MonitorNetFilesCallback(COsFile*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    OS_LOG_DEBUG("usbpnp>>> MonitorNetFilesCallback...");
    COsUsb* const posusb = m_pblock->posusb;
    if (posusb == nullptr)
        return OS_STS_SUCCESS;
    const int64_t now = int64_t(std::time(nullptr));
    char folder[512] = "";
    COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    const std::string pattern = std::string(folder) + "/*.net";
    OsFileInfo info{};
    std::string path;
    for (EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info); found == OS_STS_SUCCESS;
         found = COsFile::FindNext(&info)) {
        int64_t modified = 0;
        COsTime::ConvertSystemToTimet(&info.ostimerecordModified, &modified);
        if (modified + 2 >= now) {
            path = info.szFullPath;
            break;
        }
    }
    COsFile::FindClose(&info);
    if (path.empty()) {
        OS_LOG_DEBUG("usbpnp>>> MonitorNetFilesCallback didn't find any files to process (this should be okay)...");
        return OS_STS_SUCCESS;
    }
    OS_LOG_DEBUG("usbpnp>>> net file updated: <%s>", path.c_str());
    char* text = nullptr;
    size_t read = 0;
    if (const EOSSTS status = COsFile::ReadFile(path.c_str(), &text, true, 0, &read, kNetTimeout);
        status != OS_STS_SUCCESS || text == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsFileReadFile failed...<%s> %d", path.c_str(), int(status));
        return OS_STS_SUCCESS;
    }
    OS_LOG_DEBUG("usbpnp>>> net file data: <%s> <%s>", path.c_str(), text);
    if (DevEventElement(text, "revert") == "true") {
        posusb->MonitorConfigureNicsRevert(path.c_str(), text);
    } else {
        auto cdata = [](std::string value) {
            if (value.starts_with("<![CDATA[") && value.ends_with("]]>"))
                value = value.substr(9, value.size() - 12);
            return value;
        };
        OsUsbSsidName ssid{};
        CompleteSsid(ssid, cdata(DevEventElement(text, "ssidname")), cdata(DevEventElement(text, "ssidnamehex")));
        if (!cdata(DevEventElement(text, "nicfriendlyname")).empty() && !DevEventElement(text, "nicguid").empty() &&
            ssid.hex[0] != '\0')
            posusb->MonitorConfigureNicsSet(path.c_str(), text);
        else
            OS_LOG_DEBUG("missing data...%s", text);
    }
    if (g_posmem != nullptr)
        g_posmem->Free(text, __FILE__, __LINE__);
    return OS_STS_SUCCESS;
}
