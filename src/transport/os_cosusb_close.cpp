// Closing a connection (fully, or only the traffic when the scanner went away), rebuilding it on another wire,
// and the reset rules of the device configuration.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "discovery/os_cosusb_rules.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_ping.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr int kCloseTries = 100;
constexpr int kCloseRetryMs = 10;
constexpr int64_t kForceOffset = 10;
constexpr int kReopenUsbCancelRounds = 100;
constexpr int kWatchWaitReportMs = 5000;

// Clears the close's in-progress mark on every way out.
class CloseMark
{
public:
    explicit CloseMark(OsUsbCloseState& close) : m_close(close) {}
    ~CloseMark()
    {
        COsSync::SpinLock(&m_close.word);
        m_close.blBusy = false;
        COsSync::SpinUnlock(&m_close.word);
    }
    CloseMark(const CloseMark&) = delete;
    CloseMark& operator=(const CloseMark&) = delete;

private:
    OsUsbCloseState& m_close;
};

// The value of the first rule of the list that matches; false when none does.
bool FirstRuleValue(const char* list, const char* ruleTag, const char* prefix, std::string& value)
{
    char* const text = COsUsb::DeviceConfig(nullptr, false);
    if (text == nullptr)
        return false;
    const std::string config(text);
    if (COsMem* const mem = g_posmem)
        mem->Free(text, __FILE__, __LINE__);
    const std::string listOpen = std::string("<") + list + ">";
    const size_t start = config.find(listOpen);
    if (start == std::string::npos)
        return false;
    const size_t end = config.find(std::string("</") + list + ">", start);
    const std::string rules = config.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string open = std::string("<") + ruleTag + ">";
    const std::string close = std::string("</") + ruleTag + ">";
    for (size_t at = rules.find(open); at != std::string::npos; at = rules.find(open, at + 1)) {
        const size_t stop = rules.find(close, at);
        if (stop == std::string::npos)
            break;
        const std::string rule = rules.substr(at + open.size(), std::min<size_t>(1023, stop - at - open.size()));
        if (OsUsbRuleMatches(rule, prefix)) {
            value = OsXmlElement(rule, "value").substr(0, 15);
            return true;
        }
    }
    return false;
}

// Marks a close in progress; false, with nothing marked, when one already is.
bool TakeCloseMark(OsUsbCloseState& close)
{
    COsSync::SpinLock(&close.word);
    const bool taken = !close.blBusy;
    close.blBusy = true;
    COsSync::SpinUnlock(&close.word);
    return taken;
}

bool CloseRunning(OsUsbCloseState& close)
{
    COsSync::SpinLock(&close.word);
    const bool busy = close.blBusy;
    COsSync::SpinUnlock(&close.word);
    return busy;
}

void CopyCallbacks(const OsUsbCallbacks& from, OsUsbCallbacks& to)
{
    for (size_t pipe = 0; pipe < OS_USBPIPES; ++pipe) {
        for (size_t kind = 0; kind < OS_USBCALLBACK_KINDS; ++kind) {
            to.apfn[pipe][kind] = from.apfn[pipe][kind].load();
            to.apvArg[pipe][kind] = from.apvArg[pipe][kind].load();
        }
    }
}

} // namespace

void COsUsb::Close(bool a_blDisconnect, const char* a_szCaller, long a_lLine)
{
    if (m_posusbimpl == nullptr)
        return;
    for (int busy = 0; busy < kCloseTries;) {
        {
            const OsUsbCallScope call(*m_posusbimpl);
            if (m_posusbimpl->Close(a_blDisconnect, a_szCaller, int(a_lLine)) != OS_STS_BUSY)
                return;
        }
        // A reopen that stops the interrupt thread holds the mark for as long as the thread's stop takes: the
        // close waits it out, or it would be lost. Only another close counts against the limit, and so does the
        // reopen when this is the thread it stops, which ends only once this close gives up.
        if (!m_posusbimpl->ReopenHoldsCloseMark() || m_posusbimpl->OnInterruptThread())
            ++busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(kCloseRetryMs));
    }
    OS_LOG_ERROR("Unable to fully close COsUsbImpl, exiting anyways...");
}

EOSSTS COsUsbImpl::Close(bool a_blDisconnect, const char* a_szCaller, int a_iLine)
{
    OsUsbState& state = *m_pstate;
    OS_LOG_DEBUG("usb>>> closing osusb...%d <%s@%d>", a_blDisconnect ? 1 : 0, a_szCaller ? a_szCaller : "", a_iLine);
    if (state.blSkipClose) {
        OS_LOG_DEBUG("usb>>> closing osusb (skip requested)...");
        return OS_STS_SUCCESS;
    }
    if (!TakeCloseMark(state.close)) {
        OS_LOG_DEBUG("usb>>> closing osusb (busy)...");
        return OS_STS_BUSY;
    }
    CloseMark mark(state.close);
    // Hot-plug stays registered here: a disconnect must still hear the scanner come back, and the full close
    // deregisters it only after the unlock and the cancelled transfers (CloseUsbDevice).
    OsUsbInfo* const info = Info();
    if (info == nullptr) {
        OS_LOG_DEBUG("usb>>> closing osusb (ppod->m_posusbinfo is null)...");
        return OS_STS_SUCCESS;
    }
    if (state.lIsOpen == 0) {
        OS_LOG_DEBUG("usb>>> closing osusb (ppod->m_lIsOpen is 0)...");
        return OS_STS_SUCCESS;
    }
    if (a_blDisconnect) {
        if (!state.interrupt.blTaken && OsUsbConnectionOf(info).load() != OS_USBCONNECTION_CONNECTED) {
            OS_LOG_DEBUG("usb>>> closing osusb (DeviceUnlock)...");
            DeviceUnlock(true, true);
        }
        return CloseDisconnectPath();
    }
    state.lIsOpen = 0;
    state.close.blIsClosing = true;
    OS_LOG_DEBUG("usb>>> closing osusb (DeviceUnlock)...");
    DeviceUnlock(true, true);
    OS_LOG_DEBUG("usb>>> close path...");
    return CloseFullPath();
}

EOSSTS COsUsbImpl::CloseDisconnectPath()
{
    OsUsbState& state = *m_pstate;
    OS_LOG_DEBUG("usb>>> disconnect path...");
    // Cancelled first, freed once no transfer uses them.
    CloseSocketsWhenIdle();
    CloseUsbDevice(false);
    state.conn.blDeviceReady = false;
    if (OsUsbInfo* const info = Info())
        OsUsbConnectionOf(info).store(OS_USBCONNECTION_DISCONNECTED);
    state.conn.eosusbconnectionRequested = OS_USBCONNECTION_DISCONNECTED;
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::CloseFullPath()
{
    OsUsbState& state = *m_pstate;
    // The threads that use the record stop before anything they use goes; a reopen runs on the watch's thread
    // and keeps it.
    StopInterruptThread();
    if (!state.close.blReopening)
        StopListWatch();
    CloseSocketsWhenIdle();
    CloseUsbDevice(true);
    state.conn.blDeviceReady = false;
    OsUsbInfo* info = Info();
    OsUsbConnectionOf(info).store(OS_USBCONNECTION_DISCONNECTED);
    state.conn.eosusbconnectionRequested = OS_USBCONNECTION_DISCONNECTED;
    OsUsbConnectionOf(info).store(OS_USBCONNECTION_NONE);
    if (state.osusbopen.u8Session == 0)
        state.osusbopen = OsUsbOpen{};
    // The record is released: a probe keeps its own entries, a record of our own is freed.
    state.posusbinfo = nullptr;
    if (state.blOwnInfo) {
        state.blOwnInfo = false;
        OS_DELETE(info);
    }
    state.u64MaxChunkSize = 0;
    // Nothing runs any more; a later open starts from a quiet connection.
    state.close.blIsClosing = false;
    OS_LOG_DEBUG("usb>>> closing osusb: we are completely closed...");
    return OS_STS_SUCCESS;
}

void COsUsbImpl::CancelSockets()
{
    for (int pipe = OS_USBPIPE_BULKIN; pipe < OS_USBPIPE_LAST; ++pipe) {
        OsUsbSocketUse use(m_pstate, EOSUSBPIPE(pipe));
        if (use.Socket() != nullptr)
            use.Socket()->CancelSelect();
    }
}

namespace {

// The connections whose list-watch work or reopen this thread is inside, outermost first. Deeper nesting than
// this is counted but not named.
constexpr size_t kWatchNesting = 4;
thread_local const COsUsbImpl* t_apwatching[kWatchNesting] = {};
thread_local size_t t_sizetWatching = 0;

} // namespace

OsUsbWatchScope::OsUsbWatchScope(COsUsbImpl& a_impl) : m_impl(a_impl), m_blAdmitted(false)
{
    // Counted before the look at the mark: a destructor that set it meanwhile then waits for this count.
    ++m_impl.m_i32Watching;
    if (m_impl.m_blDestroying.load()) {
        --m_impl.m_i32Watching;
        return;
    }
    m_blAdmitted = true;
    if (t_sizetWatching < kWatchNesting)
        t_apwatching[t_sizetWatching] = &m_impl;
    ++t_sizetWatching;
}

OsUsbWatchScope::~OsUsbWatchScope()
{
    if (!m_blAdmitted)
        return;
    --t_sizetWatching;
    --m_impl.m_i32Watching;
}

bool OsUsbWatchScope::OnThisThread(const COsUsbImpl& a_impl)
{
    const size_t named = std::min(t_sizetWatching, kWatchNesting);
    for (size_t at = 0; at < named; ++at) {
        if (t_apwatching[at] == &a_impl)
            return true;
    }
    return false;
}

void COsUsbImpl::AwaitWatchWork()
{
    m_blDestroying = true;
    // On the work's own thread, the work is this destructor's caller: waiting for it would never end.
    if (OsUsbWatchScope::OnThisThread(*this))
        return;
    // No limit is safe: the work runs on this connection's memory, and the connection callback it calls may take
    // any time. A callback that waits for the deleting thread hangs both; callers must not do that.
    for (int waited = 0; m_i32Watching.load() > 0; ++waited) {
        if (waited == kWatchWaitReportMs)
            OS_LOG_ERROR("usb>>> waiting for the list watch's work to end...");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

EOSSTS COsUsbImpl::Reopen(OsUsbFind* a_posusbfind)
{
    const OsUsbWatchScope watching(*this);
    OsUsbInfo* const info = Info();
    if (!watching.Admitted() || info == nullptr || a_posusbfind == nullptr)
        return OS_STS_FAIL;
    if (OsUsbConnectionOf(info).load() == OS_USBCONNECTION_CONNECTED)
        ReopenReport(OS_USBCONNECTIONEVENT_REMOVED);
    if (!ReopenHoldCallsOff())
        return OS_STS_FAIL;
    // A full close since the removal was reported, in its callback or on another thread, stands: the rebuild
    // would open and lock the scanner again for a user who let it go.
    if (Info() == nullptr) {
        m_blHoldOff = false;
        return OS_STS_FAIL;
    }
    OsUsbReopenKept kept{};
    if (!ReopenKeep(kept)) {
        m_blHoldOff = false;
        return OS_STS_FAIL;
    }
    if (!ReopenRebuild(kept)) {
        OS_DELETE(kept.poscallbacks);
        m_blHoldOff = false;
        return OS_STS_FAIL;
    }
    const EOSSTS status = ReopenOpen(kept, *a_posusbfind);
    // The rebuild is done: the callback may use the connection.
    m_blHoldOff = false;
    // A failed open is not reported as connected.
    if (status == OS_STS_SUCCESS)
        ReopenReport(OS_USBCONNECTIONEVENT_CONNECTED);
    DeviceUnlock(true, false);
    return status;
}

void COsUsbImpl::ReopenReport(EOSUSBCONNECTIONEVENT a_eosusbconnectionevent)
{
    // A full close under way hears of no connection change.
    if (!m_pstate->close.blIsClosing.load())
        InvokeConnectionCallback(a_eosusbconnectionevent);
}

bool COsUsbImpl::ReopenHoldCallsOff()
{
    OsUsbState& state = *m_pstate;
    // The interrupt thread goes first: a callback of it that uses the connection would wait below for ever. A
    // close stops the same thread: one that runs wins, one that starts meanwhile is told to try again.
    if (!TakeCloseMark(state.close))
        return false;
    m_blReopenHoldsCloseMark = true;
    {
        const CloseMark mark(state.close);
        StopInterruptThread();
        m_blReopenHoldsCloseMark = false;
    }
    // Running calls finish (their sockets and USB transfers are cancelled) and new ones wait until the rebuild
    // is done.
    m_blHoldOff = true;
    // Cancelled again while they run: a call that lost its socket may have connected a new one since, or
    // submitted its next piece. A close that runs meanwhile wins: it waits for this thread, the list watch's,
    // to end.
    for (int round = 0; m_i32Calls.load() > 0; ++round) {
        if (CloseRunning(state.close)) {
            m_blHoldOff = false;
            return false;
        }
        CancelSockets();
        // Less often: a transfer that completed keeps its request, and each cancel is logged.
        if (round % kReopenUsbCancelRounds == 0)
            CancelUsbTransfers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool COsUsbImpl::ReopenKeep(OsUsbReopenKept& a_kept)
{
    const OsUsbState& state = *m_pstate;
    a_kept.u32Wires = state.kept.u32Wires;
    a_kept.posfileLibrary = state.kept.posfileLibrary;
    a_kept.posfileWatch = state.watch.posfileWatch;
    a_kept.blWatchStarted = state.watch.blStarted;
    a_kept.eosusbmonitormode = state.eosusbmonitormode;
    try {
        a_kept.strDeviceConfig = state.kept.strDeviceConfig;
        a_kept.strDeviceList = state.kept.strDeviceList;
        a_kept.strOptions = state.kept.strOptions;
        a_kept.strOsUsbOpen = state.kept.strOsUsbOpen;
    } catch (...) {
        OS_LOG_ERROR("OsStrDup failed...");
        return false;
    }
    a_kept.poscallbacks = OS_NEW(OsUsbCallbacks);
    if (a_kept.poscallbacks == nullptr)
        return false;
    CopyCallbacks(state.callbacks, *a_kept.poscallbacks);
    a_kept.osusbopen = state.osusbopen;
    return true;
}

bool COsUsbImpl::ReopenRebuild(const OsUsbReopenKept& a_kept)
{
    // The watch's thread runs this: the watch itself survives the rebuild.
    m_pstate->close.blReopening = true;
    m_pstate->watch.posfileWatch = nullptr;
    Destructor(false);
    OS_DELETE(m_pstate);
    // The same role and device configuration as before: the list the new state watches and the probe it makes
    // follow from them.
    Construct(nullptr, nullptr, nullptr, nullptr, false, a_kept.eosusbmonitormode, a_kept.strDeviceConfig.c_str(),
              nullptr, nullptr, nullptr, false, nullptr, 0, false);
    if (m_pstate == nullptr)
        return false;
    OsUsbState& fresh = *m_pstate;
    // The running watch goes back in place of the one the new state made.
    if (a_kept.posfileWatch != nullptr) {
        if (fresh.watch.posfileWatch != a_kept.posfileWatch)
            OS_DELETE(fresh.watch.posfileWatch);
        fresh.watch.posfileWatch = a_kept.posfileWatch;
        fresh.watch.blStarted = a_kept.blWatchStarted;
    }
    return true;
}

EOSSTS COsUsbImpl::ReopenOpen(OsUsbReopenKept& a_kept, const OsUsbFind& a_osusbfind)
{
    Init(a_kept.u32Wires, a_kept.strDeviceList.c_str(), a_kept.strOptions.c_str(), a_kept.posfileLibrary);
    OsUsbFind found = a_osusbfind;
    FindFirst(&found, "models");
    OsUsbOpen& settings = a_kept.osusbopen;
    LoadOsUsbOpen(a_kept.strOsUsbOpen.c_str(), &settings);
    settings.osusbfind = a_osusbfind;
    settings.pvHandle = Info();
    const EOSSTS opened = OpenAndLock(&settings, true);
    CopyCallbacks(*a_kept.poscallbacks, m_pstate->callbacks);
    OS_DELETE(a_kept.poscallbacks);
    return opened;
}

int32_t COsUsbImpl::ForceUsbReset()
{
    char environment[1024] = {};
    COsCfg::GetEnv("VTX_FORCEUSBRESET", "", sizeof environment, environment, false);
    const int64_t fromEnvironment = environment[0] != '\0' ? std::strtoll(environment, nullptr, 0) : -1;
    if (fromEnvironment >= kForceOffset) {
        OS_LOG_DEBUG("ForceUsbReset: using value...<%d>", int(fromEnvironment - kForceOffset));
        return int32_t(fromEnvironment - kForceOffset);
    }
    const int64_t configured = OsUsbCfgNumber(OS_CFG_TAG_FORCEUSBRESET);
    if (configured >= kForceOffset) {
        OS_LOG_DEBUG("ForceUsbReset: using value...<%d>", int(configured - kForceOffset));
        return int32_t(configured - kForceOffset);
    }
    std::string value;
    if (FirstRuleValue("usbresets", "usbreset", "ForceUsbReset", value)) {
        OS_LOG_DEBUG("ForceUsbReset: using value...<%s>", value.c_str());
        return int32_t(std::strtol(value.c_str(), nullptr, 0));
    }
    if (environment[0] != '\0') {
        OS_LOG_DEBUG("ForceUsbReset: using value...<%s>", environment);
        return int32_t(fromEnvironment);
    }
    OS_LOG_DEBUG("ForceUsbReset: using value...<%d>", int(configured));
    return int32_t(configured);
}

bool COsUsbImpl::ForceOpenusbReset(bool* a_pblReset)
{
    std::string value;
    if (!FirstRuleValue("openusbresets", "openusbreset", "ForceOpenusbReset", value))
        return false;
    OS_LOG_DEBUG("ForceOpenusbReset: using value...<%s>", value.c_str());
    if (a_pblReset != nullptr)
        *a_pblReset = strcasecmp(value.c_str(), "true") == 0;
    return true;
}
