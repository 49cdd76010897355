// The filter configuration: an application chooses its scanner by writing the model's filter and waiting for
// the scanner service to answer with the model's list file. This file has the start, the unconfigure, the
// caller's own list, the USB set-up and the end; the pairing of network scanners has its own file.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/os_cosfilter.h"
#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_filterset.h"
#include "monitor/os_cosmonitor_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr int32_t kMinimumDelay = 20000;
constexpr int32_t kExtraWait = 10000;
constexpr int32_t kPollInterval = 500;
constexpr size_t kPnpListEmpty = 50;
constexpr size_t kInquiryMinimum = 10;
constexpr size_t kListBuffer = 0x40000;
constexpr int kShortLock = 1000;
constexpr int kLongLock = 5000;
constexpr char kDeviceListOpen[] = "<devicelist>";
constexpr char kDeviceListClose[] = "</devicelist>";

int32_t ConnectionDelay()
{
    char text[17] = {};
    COsCfg::GetEnv("VTX_CONNECTIONDELAY", "20000", sizeof text, text, false);
    const long value = std::strtol(text, nullptr, 10);
    return value < kMinimumDelay ? kMinimumDelay : int32_t(value);
}

bool IsNoWireModel(const OsFilterSetRun& a_run)
{
    return a_run.model == OS_FILTERSET_NOWIRE_MODEL;
}

void Remove(const std::string& a_path)
{
    if (!a_path.empty() && COsFile::Exists(a_path.c_str()))
        COsFile::Delete(a_path.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
}

bool Prepare(OsFilterSetRun& a_run)
{
    a_run.i32Delay = ConnectionDelay();
    a_run.iTls = COsCfg::TlsSecurityLevel();
    a_run.model = OsMonitorCfgText(OS_CFG_TAG_MODELDIRECTORYREAL);
    if (a_run.model.empty())
        return false;
    const char* const model = a_run.model.c_str();
    a_run.pi = OsMonitorPath(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PI, model);
    a_run.piFilterSet = OsMonitorPath(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET, model);
    a_run.piStatus = OsMonitorPath(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PISTATUS, model);
    a_run.filter = OsMonitorPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER);
    a_run.inquiry = OsMonitorPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY);
    a_run.pnpList = OsMonitorPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
    return !a_run.pi.empty() && !a_run.piFilterSet.empty() && !a_run.piStatus.empty() && !a_run.filter.empty() &&
           !a_run.inquiry.empty() && !a_run.pnpList.empty();
}

// Every file of the filters folder named after the model, with any extension.
void Unconfigure(const OsFilterSetRun& a_run)
{
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: Removing .filter (and related files)...<%s>", a_run.model.c_str());
    const std::string folder = a_run.state.filters.szFiltersFolder;
    if (folder.empty())
        return;
    const std::string pattern = folder + "/" + a_run.model + ".*";
    COsFile::Delete(pattern.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true);
}

void DisplayFiles(const OsFilterSetRun& a_run, const char* a_szImage, const char* a_szText)
{
    if (a_szImage == nullptr || a_szText == nullptr)
        return;
    if (a_szText[0] == '\0' || !COsFile::Exists(a_szImage)) {
        OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: Error getting displaystring or displayimage...<%s> <%s>",
                     a_szImage, a_szText);
        return;
    }
    const char* const user = COsCfg::InfoGetString(OS_CFGINFO_OS_USERNAME, 0, false);
    // A user name is one path part; anything else would put the files elsewhere.
    if (user == nullptr || user[0] == '\0' || std::strchr(user, '/') != nullptr || std::strcmp(user, "..") == 0)
        return;
    const std::string base = std::string(a_run.state.filters.szFiltersFolder) + "/" + user;
    const std::string image = base + ".displayimage";
    if (COsFile::Copy(a_szImage, image.c_str(), false) != OS_STS_SUCCESS)
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: Error copying displayimage...<%s> <%s>", a_szImage,
                     image.c_str());
    (void)QesWriteFile((base + ".displaystring").c_str(), a_szText, false, false, kLongLock);
}

// The <devicelist> element of a text, or empty when it has none.
std::string DeviceListOf(std::string_view a_text)
{
    const size_t open = a_text.find(kDeviceListOpen);
    if (open == std::string_view::npos)
        return std::string();
    const size_t close = a_text.find(kDeviceListClose, open);
    if (close == std::string_view::npos)
        return std::string();
    return std::string(a_text.substr(open, close + sizeof kDeviceListClose - 1 - open));
}

EOSSTS DeviceListPath(OsFilterSetRun& a_run, const char* a_szDeviceList)
{
    std::string list = DeviceListOf(std::string_view(a_szDeviceList).substr(0, kListBuffer - 1));
    if (list.empty()) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: <devicelist> missing...<%s>", a_run.model.c_str());
        return OS_STS_FAIL;
    }
    list.resize(kListBuffer, '\0');
    // The parts of an entry that name this computer's own adapter and device file are its own, not the filter's.
    static const char* const kLocal[] = {"devicefilename", "adapterindex", "nicfriendlyname", "nicguid",    "ssidname",
                                         "ssidnamehex",    "ipv4",         "lockportin",      "lockportout"};
    const bool adhoc = list.find("<ssidadhoc>true</ssidadhoc>") != std::string::npos;
    for (const char* name : kLocal) {
        if (adhoc && std::strcmp(name, "adapterindex") != 0)
            continue;
        const std::string open = std::string("<") + name + ">";
        const std::string close = std::string("</") + name + ">";
        COsXml::ReplaceContent(list.data(), list.size(), open.c_str(), close.c_str(), "");
    }
    list.resize(std::strlen(list.c_str()));
    if (const EOSSTS status = OsFilterSetWrite(a_run, OS_FILTERSET_EMPTY_LIST, kShortLock, false);
        status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = OsFilterSetWaitList(a_run, true, a_run.i32Delay + kExtraWait); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = OsFilterSetWrite(a_run, list, kShortLock, false); status != OS_STS_SUCCESS)
        return status;
    return OsFilterSetWaitList(a_run, false, a_run.i32Delay + kExtraWait);
}

// The device configuration of the model being configured; null only without memory.
char* ModelConfig(const OsFilterSetRun& a_run)
{
    const std::string library = OsMonitorPath(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, a_run.model.c_str());
    return COsUsb::DeviceConfig(library.c_str(), false);
}

// The model's own USB entries for ADF scanners, from its device configuration.
EOSSTS UsbList(const OsFilterSetRun& a_run, std::string& a_list)
{
    char* const config = ModelConfig(a_run);
    if (config == nullptr) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: OsMemNew failed...<%s>", "DeviceConfig");
        return OS_STS_LOWMEMORY;
    }
    const std::string text = config;
    OS_MEM_FREE(config);
    const size_t open = text.find(kDeviceListOpen);
    if (open == std::string::npos) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: <devicelist> missing...<%s>", "DEVICECONFIG");
        return OS_STS_FAIL;
    }
    const size_t close = text.find(kDeviceListClose, open);
    if (close == std::string::npos) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: </devicelist> missing...<%s>", "DEVICECONFIG");
        return OS_STS_FAIL;
    }
    std::string kept;
    const std::string body = text.substr(open + sizeof kDeviceListOpen - 1, close - open - sizeof kDeviceListOpen + 1);
    size_t pos = 0;
    for (size_t start = body.find("<device>"); start != std::string::npos; start = body.find("<device>", pos)) {
        kept += body.substr(pos, start - pos);
        const size_t end = body.find("</device>", start);
        if (end == std::string::npos) {
            pos = body.size();
            break;
        }
        pos = end + sizeof "</device>" - 1;
        const std::string entry = body.substr(start, pos - start);
        if (entry.find("<usb>") != std::string::npos && entry.find("<devicetype>adf</devicetype>") != std::string::npos)
            kept += entry;
    }
    kept += body.substr(pos);
    std::string list = kDeviceListOpen + kept + kDeviceListClose;
    if (list.size() >= kListBuffer)
        return OS_STS_FAIL;
    list.resize(kListBuffer, '\0');
    FilterPnpListTagCleanup(list.data(), list.size(), true);
    list.resize(std::strlen(list.c_str()));
    a_list = std::move(list);
    return OS_STS_SUCCESS;
}

char* NewReply(const std::string& a_text)
{
    auto* const reply = static_cast<char*>(OS_MEM_ALLOC(a_text.size() + 1));
    if (reply != nullptr)
        std::memcpy(reply, a_text.c_str(), a_text.size() + 1);
    return reply;
}

EOSSTS UsbInquiry(OsFilterSetRun& a_run, const std::string& a_list)
{
    OsMonitorState& state = a_run.state;
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: bounce 1 of 2 (usb)...");
    Remove(a_run.inquiry);
    if (const EOSSTS status = OsFilterSetWrite(a_run, OS_FILTERSET_EMPTY_LIST, kShortLock, false);
        status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = OsFilterSetWaitList(a_run, true, a_run.i32Delay); status != OS_STS_SUCCESS)
        return status;
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: write the filter file...");
    if (const EOSSTS status = OsFilterSetWrite(a_run, a_list, kLongLock, true); status != OS_STS_SUCCESS)
        return status;
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: wait for .inquiry...");
    char* inquiry = nullptr;
    if (const EOSSTS status = COsFile::WaitForFile(a_run.inquiry.c_str(), a_run.i32Delay, kPollInterval, &inquiry,
                                                   nullptr, ">", kInquiryMinimum);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: .inquiry data never arrived...");
        return status;
    }
    const std::string text = inquiry != nullptr ? inquiry : "";
    OS_MEM_FREE(inquiry);
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: USB <%s>", COsString::StrRedactFilterFile(text.c_str()));
    if (state.lists.poswebapi == nullptr || !state.lists.poswebapi->GetWebApiData(text.c_str(), &a_run.data, true)) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: Load failed...<%s>", a_run.inquiry.c_str());
        return OS_STS_FAIL;
    }
    a_run.blSingle = strcasecmp(a_run.data.szUserMode, "SINGLE") == 0;
    a_run.pslots =
        state.lists.poswebapi->BuildOsUsbFindArray(&a_run.data, state.lists.posdevicelistDeviceConfig, nullptr);
    if (a_run.pslots == nullptr) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: BuildOsUsbFindArray failed...");
        return OS_STS_LOWMEMORY;
    }
    return OsFilterSetFinalBounce(a_run);
}

EOSSTS UsbPath(OsFilterSetRun& a_run, const char* a_szUseEdresDataOnly)
{
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: write an empty filter file...");
    Remove(a_run.piStatus);
    if (QesWriteFile(a_run.pi.c_str(), "", false, true, kLongLock) == OS_STS_SUCCESS)
        OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: pairingid write...<%s> <%s>", a_run.pi.c_str(), "");
    else
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: pairingid failed to write file...<%s> <%s>", a_run.pi.c_str(),
                     "");
    char* const config = ModelConfig(a_run);
    const bool network =
        config != nullptr && (std::strstr(config, "<ether>") != nullptr || std::strstr(config, "<wifi>") != nullptr ||
                              std::strstr(config, "<staticip>") != nullptr);
    OS_MEM_FREE(config);
    std::string list;
    if (const EOSSTS status = UsbList(a_run, list); status != OS_STS_SUCCESS)
        return status;
    if (a_szUseEdresDataOnly != nullptr && std::strcmp(a_szUseEdresDataOnly, "true") == 0) {
        if (const EOSSTS status = OsFilterSetWrite(a_run, list, kLongLock, true); status != OS_STS_SUCCESS)
            return status;
        a_run.pszReply = NewReply(list);
        return a_run.pszReply != nullptr ? OS_STS_SUCCESS : OS_STS_LOWMEMORY;
    }
    if (network && !IsNoWireModel(a_run))
        return UsbInquiry(a_run, list);
    if (const EOSSTS status = OsFilterSetWrite(a_run, OS_FILTERSET_EMPTY_LIST, kShortLock, false);
        status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = OsFilterSetWaitList(a_run, true, a_run.i32Delay); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = OsFilterSetWrite(a_run, list, kLongLock, true); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: OsFileWriteFile failed...<%s>", a_run.filter.c_str());
        return status;
    }
    if (const EOSSTS status = OsFilterSetWaitList(a_run, false, a_run.i32Delay); status != OS_STS_SUCCESS)
        return status;
    a_run.pszReply = NewReply(list);
    return a_run.pszReply != nullptr ? OS_STS_SUCCESS : OS_STS_LOWMEMORY;
}

// The service's pairing answer; only "busy" and "notowner" reach the caller.
EOSSTS PairingStatus(const OsFilterSetRun& a_run, EOSSTS a_eossts)
{
    if (!a_run.blSingle || IsNoWireModel(a_run)) {
        OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: skipping .pistatus check...<%s>", a_run.piStatus.c_str());
        return a_eossts;
    }
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: looking for .pistatus <%s>", a_run.piStatus.c_str());
    char* text = nullptr;
    const EOSSTS waited = COsFile::WaitForFile(a_run.piStatus.c_str(), a_run.i32Delay + kExtraWait, kPollInterval,
                                               &text, nullptr, ">", 1);
    if (waited != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: .pistatus couldn't read <%s> %d", a_run.piStatus.c_str(),
                     int(waited));
        return a_eossts;
    }
    const std::string word = text != nullptr ? text : "";
    OS_MEM_FREE(text);
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: .pistatus read %s: <%s>", a_run.piStatus.c_str(), word.c_str());
    if (word.rfind("busy", 0) == 0)
        return OS_STS_BUSY;
    if (word.rfind("notowner", 0) == 0)
        return OS_STS_NOTOWNER;
    return a_eossts;
}

} // namespace

EOSSTS OsFilterSetWrite(const OsFilterSetRun& a_run, const std::string& a_text, int a_iLockMs, bool a_blFlush)
{
    return QesWriteFile(a_run.filter.c_str(), a_text.c_str(), false, a_blFlush, a_iLockMs);
}

EOSSTS OsFilterSetWaitList(const OsFilterSetRun& a_run, bool a_blEmpty, int32_t a_i32Timeout)
{
    const EOSSTS status = COsFile::WaitForFile(a_run.pnpList.c_str(), a_i32Timeout, kPollInterval, nullptr, nullptr,
                                               a_blEmpty ? "empty-or-notfound" : ">", kPnpListEmpty);
    if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: .pnp.list file never got updated...%d", int(status));
    return status;
}

EOSSTS COsMonitor::FilterSet(const char* a_szDeviceList, const char* a_szPairingIds, const char* a_szUseEdresDataOnly,
                             char** a_ppszReply, const char* a_szDisplayImage, const char* a_szDisplayString)
{
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: entered...");
    if (a_ppszReply != nullptr)
        *a_ppszReply = nullptr;
    OS_REQUIRE_IMPL(m_pstate, OS_STS_FAIL);
    OsFilterSetRun run(*m_pstate);
    if (!Prepare(run))
        return OS_STS_FAIL;
    // Its presence tells the service's HTTP transport and button monitoring that a configuration runs.
    (void)QesWriteFile(run.piFilterSet.c_str(), "", false, false, -1);
    const char* const list = a_szDeviceList != nullptr ? a_szDeviceList : "";
    const char* const ids = a_szPairingIds != nullptr ? a_szPairingIds : "";
    EOSSTS status = OS_STS_SUCCESS;
    if (list[0] == '\0' && ids[0] == '\0') {
        Unconfigure(run);
    } else {
        DisplayFiles(run, a_szDisplayImage, a_szDisplayString);
        if (a_ppszReply == nullptr)
            status = DeviceListPath(run, list);
        else if (ids[0] != '\0')
            status = OsFilterSetPairing(run, ids);
        else
            status = UsbPath(run, a_szUseEdresDataOnly);
        status = PairingStatus(run, status);
    }
    OS_MEM_FREE(run.pslots);
    Remove(run.piFilterSet);
    Remove(run.pi);
    Remove(run.piStatus);
    if (status == OS_STS_SUCCESS && a_ppszReply != nullptr)
        *a_ppszReply = run.pszReply;
    else
        OS_MEM_FREE(run.pszReply);
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: exit...%d", int(status));
    return status;
}
