// The connection object: what each role is built with, Init, destruction and the small operations.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "discovery/os_cosdevicelist_entry.h"
#include "discovery/os_cosusbprobe_static.h"
#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosresource.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusbhttp.h"
#include "os_cosusbpnplist.h"
#include "os_cosusbprobe.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_lock.h"
#include "transport/os_cosusb_ping.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kFlatbedExtra = 65536;
constexpr int64_t kKernel16K = 2063200; // 2.6.32

// The first <device> element whose friendly name is exactly the one given.
std::string_view FindDevice(std::string_view xml, std::string_view friendlyName)
{
    size_t at = 0;
    for (;;) {
        const size_t start = xml.find("<device>", at);
        if (start == std::string_view::npos)
            return {};
        const size_t end = xml.find("</device>", start);
        if (end == std::string_view::npos)
            return {};
        const std::string_view device = xml.substr(start, end - start);
        if (OsXmlElement(device, "devicefriendlyname") == friendlyName)
            return device;
        at = end;
    }
}

void CopyElement(char* target, size_t size, std::string_view device, std::string_view tag)
{
    OsCopyText(target, size, OsXmlElement(device, tag));
}

// The computer's id, shared by every process through the scanner service's file: the HTTP transport owns that
// file, so a temporary one reads it (and makes the id when it is missing or bad).
void ReadPcid(char* target, size_t size)
{
    target[0] = '\0';
    const COsUsbHttp reader(0xFFFFFFFFu, nullptr, nullptr, false, target, size, false);
}

bool ReadDebugUsb()
{
    char value[17] = {};
    COsCfg::GetEnv("VTX_DEBUGUSB", "", sizeof value, value, false);
    return value[0] == '1';
}

} // namespace

COsUsbImpl::COsUsbImpl(COsUsb* a_posusb, COsResource* a_posresource, const char* a_szDeviceFileName,
                       const char* a_szFriendlyName, const char* a_szSerialNumber, bool a_blSkipClose,
                       EOSUSBMONITORMODE a_eosusbmonitormode, const char* a_szDeviceConfig,
                       const char* a_szCallbackName, OsUsbMonitorCallback a_pfnCallback, void* a_pvCallbackArg,
                       bool a_blMonitorButtonEvents, char* a_szAnswer, size_t a_sizetAnswer, bool a_blLast)
    : m_posusb(a_posusb), m_pstate(nullptr), m_blComplete(false)
{
    Construct(a_posresource, a_szDeviceFileName, a_szFriendlyName, a_szSerialNumber, a_blSkipClose, a_eosusbmonitormode,
              a_szDeviceConfig, a_szCallbackName, a_pfnCallback, a_pvCallbackArg, a_blMonitorButtonEvents, a_szAnswer,
              a_sizetAnswer, a_blLast);
}

COsUsbImpl::~COsUsbImpl()
{
    OsNoCancelScope noCancel;
    // The list watch's thread may be rebuilding the state this destructor is about to delete.
    AwaitWatchWork();
    if (m_pstate == nullptr)
        return;
    Destructor(true);
    OS_DELETE(m_pstate);
}

void COsUsbImpl::Construct(COsResource* a_posresource, const char* a_szDeviceFileName, const char* a_szFriendlyName,
                           const char* a_szSerialNumber, bool a_blSkipClose, EOSUSBMONITORMODE a_eosusbmonitormode,
                           const char* a_szDeviceConfig, const char* a_szCallbackName,
                           OsUsbMonitorCallback a_pfnCallback, void* a_pvCallbackArg, bool a_blMonitorButtonEvents,
                           char* a_szAnswer, size_t a_sizetAnswer, bool a_blLast)
{
    OS_LOG_DEBUG("COsUsbImpl::Constructor: enter(%p,%p,%p,%p)...", static_cast<void*>(m_posusb),
                 static_cast<void*>(a_posresource), static_cast<const void*>(a_szDeviceFileName),
                 static_cast<const void*>(a_szFriendlyName));
    m_pstate = OS_NEW(OsUsbState);
    if (m_pstate == nullptr) {
        OS_LOG_ALWAYS("Nope nope nope...");
        return;
    }
    OsUsbState& state = *m_pstate;
    state.posusb = m_posusb;
    state.eosusbmonitormode = a_eosusbmonitormode;
    state.lock.u32TaskCounter = 0;
    state.framing.u16Version = OS_USBFRAME_VERSION;
    state.lock.i32RetryIntervalMs = int32_t(OsUsbCfgNumber(OS_CFG_TAG_FORCEDEVICELOCKINTERVAL));
    ReadPcid(state.lock.szPcid, sizeof state.lock.szPcid);
    // A connection without its request builders still exists; the lock then fails with its own messages.
    m_blComplete = true;
    if (!CreateRequestBuilders())
        return;
    state.watch.blUseNewPnpList = UseNewPnpList(a_szDeviceConfig);
    try {
        state.kept.strDeviceConfig = a_szDeviceConfig != nullptr ? a_szDeviceConfig : "";
    } catch (...) {
        OS_LOG_ERROR("OsStrDup failed...");
        m_blComplete = false;
        return;
    }
    if (a_eosusbmonitormode == OS_USBMONITORMODE_UNDEFINED) {
        m_blComplete = ConstructDriverRole(a_posresource, a_szDeviceFileName, a_szFriendlyName, a_szSerialNumber);
        state.blSkipClose = a_blSkipClose;
        return;
    }
    CreateMonitor(a_eosusbmonitormode, a_szDeviceConfig, a_szCallbackName, a_pfnCallback, a_pvCallbackArg,
                  a_blMonitorButtonEvents, a_szAnswer, a_sizetAnswer, a_blLast);
    if (state.posmonitor == nullptr) {
        m_blComplete = false;
        return;
    }
    state.watch.blStarted = false;
    state.watch.posfileWatch = OS_NEW(COsFile);
    if (a_eosusbmonitormode == OS_USBMONITORMODE_DRIVER) {
        OS_LOG_DEBUG("COsUsbImpl::Constructor: driver path...");
        state.lock.blDebugUsb = ReadDebugUsb();
        state.blSkipClose = a_blSkipClose;
        state.lock.posfileLock = OS_NEW(COsFile);
        if (state.lock.posfileLock == nullptr) {
            OS_LOG_ERROR("ResourceLock: device lock OsMemNew failed...");
            m_blComplete = false;
            return;
        }
        state.posusbprobe =
            OS_NEW(COsUsbProbe, m_posusb, static_cast<COsUsbPnpList*>(nullptr), state.watch.blUseNewPnpList);
        if (state.posusbprobe == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            m_blComplete = false;
        }
    }
}

bool COsUsbImpl::CreateRequestBuilders()
{
    OsUsbLockState& lock = m_pstate->lock;
    for (COsXmlTask*& task : lock.apostask) {
        task = OS_NEW(COsXmlTask);
        if (task == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            for (COsXmlTask*& made : lock.apostask)
                OS_DELETE(made);
            return false;
        }
    }
    return true;
}

bool COsUsbImpl::ConstructDriverRole(COsResource* a_posresource, const char* a_szDeviceFileName,
                                     const char* a_szFriendlyName, const char* a_szSerialNumber)
{
    OsUsbState& state = *m_pstate;
    state.lock.blDebugUsb = ReadDebugUsb();
    state.lock.posfileLock = OS_NEW(COsFile);
    state.lock.posfilePing = OS_NEW(COsFile);
    if (state.lock.posfileLock == nullptr || state.lock.posfilePing == nullptr) {
        OS_LOG_ERROR("ResourceLock: device lock OsMemNew failed...");
        return false;
    }
    if (a_posresource != nullptr && a_szDeviceFileName != nullptr && a_szFriendlyName != nullptr &&
        !RegisterFlatbed(a_posresource, a_szDeviceFileName, a_szFriendlyName, a_szSerialNumber))
        return false;
    state.posusbprobe = OS_NEW(COsUsbProbe, m_posusb, state.posusbpnplist, state.watch.blUseNewPnpList);
    if (state.posusbprobe == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return false;
    }
    return true;
}

bool COsUsbImpl::RegisterFlatbed(COsResource* a_posresource, const char* a_szDeviceFileName,
                                 const char* a_szFriendlyName, const char* a_szSerialNumber)
{
    OS_LOG_DEBUG("registering the flatbed in pnp.list...<%s> <%s>", a_szDeviceFileName, a_szFriendlyName);
    const char* const bytes = static_cast<const char*>(a_posresource->GetPointer());
    const uint64_t size = a_posresource->GetSize();
    std::string xml;
    try {
        xml.reserve(size + kFlatbedExtra);
        if (bytes != nullptr)
            xml.assign(bytes, strnlen(bytes, size));
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return false;
    }
    const std::string_view device = FindDevice(xml, a_szFriendlyName);
    OsUsbFind find{};
    CopyElement(find.szModelName, sizeof find.szModelName, device, "model");
    CopyElement(find.szDeviceType, sizeof find.szDeviceType, device, "devicetype");
    if (device.empty() || find.szModelName[0] == '\0' || find.szDeviceType[0] == '\0') {
        OS_LOG_ERROR("Bad device config (can't find friendly name)...<%s> <%s>", a_szFriendlyName, xml.c_str());
        return true;
    }
    find.eosusbwire = OS_USBWIRE_USB;
    find.bComplete = true;
    COsString::SStrCpy(find.szDeviceFileName, sizeof find.szDeviceFileName, a_szDeviceFileName);
    COsString::SStrCpy(find.szSerialNumber, sizeof find.szSerialNumber, a_szSerialNumber ? a_szSerialNumber : "");
    COsString::SStrCpy(find.szUsbSerialNumber, sizeof find.szUsbSerialNumber, find.szSerialNumber);
    CopyElement(find.szGroup, sizeof find.szGroup, device, "group");
    CopyElement(find.szDeviceFriendlyName, sizeof find.szDeviceFriendlyName, device, "devicefriendlyname");
    CopyElement(find.szFolder, sizeof find.szFolder, device, "folder");
    CopyElement(find.szDeviceApi, sizeof find.szDeviceApi, device, "deviceapi");
    CopyElement(find.szMfg, sizeof find.szMfg, device, "mfg");
    CopyElement(find.szMdl, sizeof find.szMdl, device, "mdl");
    find.lVid = int32_t(std::strtol(OsXmlElement(device, "vid").c_str(), nullptr, 16));
    find.lPid = int32_t(std::strtol(OsXmlElement(device, "pid").c_str(), nullptr, 16));
    std::string entry(kFlatbedExtra, '\0');
    BuildPnpListEntry(entry.data(), entry.size(), &find, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
    m_pstate->posusbpnplist = OS_NEW(COsUsbPnpList, m_posusb, entry.c_str());
    if (m_pstate->posusbpnplist == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return false;
    }
    return true;
}

EOSSTS COsUsbImpl::Init(uint32_t a_u32Wires, const char* a_szDeviceList, const char* a_szOptions,
                        COsFile* a_posfileLibrary)
{
    OS_LOG_DEBUG("usb>>> Init(%d,%p,%p,%p)", a_u32Wires, static_cast<const void*>(a_szDeviceList),
                 static_cast<const void*>(a_szOptions), static_cast<void*>(a_posfileLibrary));
    OsUsbState& state = *m_pstate;
    if (state.lIsOpen != 0) {
        OS_LOG_ERROR("usb>>> device is already open...");
        return OS_STS_FAIL;
    }
    if (a_u32Wires < OS_USBWIRE_USB || a_u32Wires > OS_USBWIRE_LAST) {
        OS_LOG_ERROR("usb>>> please specify one or more valid wires...%d", a_u32Wires);
        return OS_STS_FAIL;
    }
    const bool simulatedOptions =
        a_szOptions != nullptr && std::strstr(a_szOptions, "<simulation>true</simulation>") != nullptr;
    if (!simulatedOptions) {
        if (const EOSSTS status = InitBackEnd(a_szOptions); status != OS_STS_SUCCESS)
            return status;
    }
    Init16KLimit();
    if (const EOSSTS status = KeepInitTexts(a_szDeviceList, a_szOptions); status != OS_STS_SUCCESS)
        return status;
    if (a_posfileLibrary != nullptr && state.kept.posfileLibrary == nullptr)
        state.kept.posfileLibrary = a_posfileLibrary;
    if (Info() == nullptr) {
        if (const EOSSTS status = InitFirstRecord(); status != OS_STS_SUCCESS)
            return status;
    }
    state.kept.u32Wires = a_u32Wires;
    return InitSimulation();
}

void COsUsbImpl::Init16KLimit()
{
    OsUsbState& state = *m_pstate;
    state.usb.bl16KLimit = OsUsbCfgNumber(OS_CFG_TAG_FORCEOPENUSB16K) != 0;
    if (!state.usb.bl16KLimit) {
        const int64_t kernel = COsCfg::InfoGetLongLong(OS_CFGINFO_OS_KERNELVERSIONSTRING, 0, false);
        OS_LOG_DEBUG("Kernel Version: %ld", static_cast<long>(kernel));
        state.usb.bl16KLimit = kernel < kKernel16K;
    }
    OS_LOG_DEBUG("Is16KLimit = %d", state.usb.bl16KLimit ? 1 : 0);
}

EOSSTS COsUsbImpl::KeepInitTexts(const char* a_szDeviceList, const char* a_szOptions)
{
    OsUsbState& state = *m_pstate;
    try {
        if (a_szDeviceList != nullptr && state.kept.strDeviceList.empty()) {
            state.kept.strDeviceList = a_szDeviceList;
            if (state.posusbprobe != nullptr && state.posusbprobe->RegisterDevicesForProbe(
                                                    state.kept.strDeviceList.c_str(), a_szOptions) != OS_STS_SUCCESS) {
                OS_LOG_ERROR("usb>>> RegisterDevicesForProbe failed...");
                return OS_STS_FAIL;
            }
        }
        if (a_szOptions != nullptr && state.kept.strOptions.empty())
            state.kept.strOptions = a_szOptions;
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usb>>> OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::InitFirstRecord()
{
    OsUsbState& state = *m_pstate;
    state.lIsOpen = 0;
    for (std::atomic<uint32_t>& timeout : state.pipes.au32Timeout)
        timeout = OS_USBTIMEOUT_DEFAULT;
    state.pipes.au32Timeout[OS_USBPIPE_BULKINTERRUPT] = OS_USBTIMEOUT_BULKINTERRUPT;
    // With a probe the record comes from the search; without one the connection keeps its own.
    if (state.posusbprobe != nullptr)
        return OS_STS_SUCCESS;
    OsUsbInfo* const own = OS_NEW(OsUsbInfo);
    if (own == nullptr) {
        OS_LOG_ERROR("usb>>> OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    *own = OsUsbInfo{};
    state.posusbinfo = own;
    state.blOwnInfo = true;
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::InitSimulation()
{
    OsUsbState& state = *m_pstate;
    state.kept.blSimulation = state.posusbprobe != nullptr && state.posusbprobe->IsSimulation();
    COsFile* const library = state.kept.posfileLibrary;
    if (!state.kept.blSimulation || library == nullptr)
        return OS_STS_SUCCESS;
    if (!library->SharedLibraryInUse()) {
        OS_LOG_ERROR("usb>>> osfile provided, but no library loaded...");
        return OS_STS_FAIL;
    }
    void* const function = library->SharedLibraryGetProc("SimulationCallback", nullptr, OS_FILEMANGLE_NONE);
    if (function == nullptr) {
        OS_LOG_ERROR("usb>>> SimulationCallback not found...");
        return OS_STS_FAIL;
    }
    if (RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_SIMULATION, function, nullptr) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> RegisterCallback failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

void COsUsbImpl::Destructor(bool a_blFull)
{
    OsUsbState& state = *m_pstate;
    if (state.posusbpnplist != nullptr) {
        // A flatbed registration ends without a close: deleting the list removes its entry.
        OS_DELETE(state.posusbpnplist);
    } else {
        Close(false, "COsUsbImpl::~COsUsbImpl", __LINE__);
    }
    DeleteBackEnds();
    state.kept.strDeviceList.clear();
    state.kept.strOptions.clear();
    state.kept.strOsUsbOpen.clear();
    if (a_blFull) {
        StopListWatch();
        OS_DELETE(state.watch.posfileWatch);
    }
    StopInterruptThread();
    if (state.watch.posthreadMonitor != nullptr) {
        state.watch.posthreadMonitor->Stop(false, 70000);
        OS_DELETE(state.watch.posthreadMonitor);
    }
    OsUsbDeviceLockClose(state);
    OS_DELETE(state.lock.posfileLock);
    OS_DELETE(state.lock.posfileDebug);
    OS_DELETE(state.lock.posfilePing);
    OS_DELETE(state.posusbprobe);
    for (COsXmlTask*& task : state.lock.apostask)
        OS_DELETE(task);
    if (state.blOwnInfo) {
        OsUsbInfo* own = state.posusbinfo.exchange(nullptr);
        OS_DELETE(own);
        state.blOwnInfo = false;
    }
    DeleteMonitor();
}

uint32_t COsUsbImpl::SetTimeout(EOSUSBPIPE a_eosusbpipe, uint32_t a_u32TimeoutMs)
{
    if (a_eosusbpipe < OS_USBPIPE_UNDEFINED || a_eosusbpipe >= OS_USBPIPE_LAST)
        return 0;
    std::atomic<uint32_t>& timeout = m_pstate->pipes.au32Timeout[a_eosusbpipe];
    const uint32_t previous = timeout;
    if (Info() == nullptr) {
        OS_LOG_ERROR("usb>>> COsUsbImpl::SetTimeout: must call init first...");
        return previous;
    }
    timeout = a_u32TimeoutMs;
    return previous;
}

OsUsbFind* COsUsbImpl::GetOsUsbFind()
{
    OsUsbInfo* const info = Info();
    return info != nullptr ? &info->osusbfind : nullptr;
}

void COsUsbImpl::SetSessionEndFlag()
{
    OS_LOG_DEBUG("usb>>> set sessionend flag...");
    m_pstate->conn.blSessionEnd = true;
}

void COsUsbImpl::SetSkipPhysicalScannerLock(bool a_blSkip)
{
    OS_LOG_DEBUG("usb>>> set skipphysicalscannerlog...%d", a_blSkip ? 1 : 0);
    m_pstate->lock.blSkipScannerLock = a_blSkip;
}

void COsUsbImpl::SetDisconnectWontUnlock(bool a_blWontUnlock)
{
    OS_LOG_DEBUG("usb>>> set disconnectwontunlock...%d", a_blWontUnlock ? 1 : 0);
    m_pstate->conn.blDisconnectWontUnlock = a_blWontUnlock;
}

EOSSTS COsUsbImpl::DeviceIsReady()
{
    OS_LOG_DEBUG("usb>>> DeviceIsReady is being set to 1...");
    m_pstate->conn.blDeviceReady = true;
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::RemoteControl(OsUsbInfo*, EOSUSBPIPE a_eosusbpipe, int32_t a_i32Kind)
{
    const OsUsbOpen& open = m_pstate->osusbopen;
    if (a_eosusbpipe <= OS_USBPIPE_UNDEFINED || a_eosusbpipe >= OS_USBPIPE_LAST)
        return OS_STS_SUCCESS;
    if ((open.aosusbopenpipe[a_eosusbpipe].u32Flags & OS_USBPIPEFLAGS_PAUSE) != 0 && open.u8MonitorButtons == 0)
        OS_LOG_DEBUG("usb>>> RemoteControl...%d", a_i32Kind);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::UsbResetAll(int32_t a_i32, bool)
{
    OS_LOG_DEVICE("usb>>> COsUsbImpl::UsbResetAll...%d", a_i32);
    return OS_STS_SUCCESS;
}
