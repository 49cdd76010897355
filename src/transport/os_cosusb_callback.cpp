// The callback tables of a connection and the calls into them.
#include <cstring>

#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Keeps the callbacks registered for a connection and calls them with a filled-in record. The
// table has a row per pipe, and the extra row OS_USBPIPE_LAST holds the kinds that concern the
// whole connection. RegisterCallback picks the row from the kind, and InvokeCallback must be given
// the same row to find the entry. Functions are stored as void* and cast back just before the
// call.
constexpr uint32_t kCallbackRecordSize = sizeof(OsUsbCallback);

bool IsConnectionKind(EOSUSBCALLBACK kind)
{
    return kind == OS_USBCALLBACK_CONNECTIONCHANGED || kind == OS_USBCALLBACK_3 || kind == OS_USBCALLBACK_6 ||
           kind == OS_USBCALLBACK_7 || kind == OS_USBCALLBACK_PNPCHANGE;
}

bool IsPipeKind(EOSUSBCALLBACK kind)
{
    return kind == OS_USBCALLBACK_DATA || kind == OS_USBCALLBACK_4 || kind == OS_USBCALLBACK_SIMULATION;
}

} // namespace

EOSSTS COsUsb::RegisterCallback(EOSUSBPIPE a_eosusbpipe, EOSUSBCALLBACK a_eosusbcallback, OsUsbCallbackFunction a_pfn,
                                void* a_pvArg)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->RegisterCallback(a_eosusbpipe, a_eosusbcallback, reinterpret_cast<void*>(a_pfn), a_pvArg);
}

EOSSTS COsUsbImpl::RegisterCallback(EOSUSBPIPE a_eosusbpipe, EOSUSBCALLBACK a_eosusbcallback, void* a_pfn,
                                    void* a_pvArg)
{
    OsUsbCallbacks& table = m_pstate->callbacks;
    if (IsConnectionKind(a_eosusbcallback)) {
        // The argument is stored before the function because InvokeCallback loads the function
        // first: once it sees a first registration, the argument is already there. The pipe passed
        // in plays no part for these kinds.
        table.apvArg[OS_USBPIPE_LAST][a_eosusbcallback] = a_pvArg;
        table.apfn[OS_USBPIPE_LAST][a_eosusbcallback] = a_pfn;
        // The monitor is given this callback too, besides the table entry.
        if (a_eosusbcallback == OS_USBCALLBACK_CONNECTIONCHANGED)
            MonitorSetConnectionCallback(a_pfn, a_pvArg);
        return OS_STS_SUCCESS;
    }
    if (!IsPipeKind(a_eosusbcallback)) {
        OS_LOG_ERROR("usb>>> unrecognized a_eosusbcallback...%d", a_eosusbcallback);
        return OS_STS_FAIL;
    }
    // A pipe strictly between UNDEFINED and LAST selects one row; any other value registers the
    // callback for all pipes in the loop.
    const bool one = a_eosusbpipe > OS_USBPIPE_UNDEFINED && a_eosusbpipe < OS_USBPIPE_LAST;
    for (int pipe = OS_USBPIPE_BULKIN; pipe < OS_USBPIPE_LAST; ++pipe) {
        if (one && pipe != a_eosusbpipe)
            continue;
        table.apvArg[pipe][a_eosusbcallback] = a_pvArg;
        table.apfn[pipe][a_eosusbcallback] = a_pfn;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::InvokeCallback(EOSUSBPIPE a_eosusbpipe, EOSUSBCALLBACK a_eosusbcallback,
                                  OsUsbCallback* a_posusbcallback)
{
    // The pipe and kind index the table directly, so callers must pass values within it.
    void* const function = m_pstate->callbacks.apfn[a_eosusbpipe][a_eosusbcallback].load();
    // Offline covers both having no callback and a connection that is closing; no call is made in
    // either case.
    if (function == nullptr || m_pstate->close.blIsClosing)
        return OS_STS_OFFLINE;
    // These four fields are set here for each call; the rest of the record, such as the pipe or
    // event, is the caller's to fill in.
    a_posusbcallback->u32Size = kCallbackRecordSize;
    a_posusbcallback->eosusbcallback = a_eosusbcallback;
    a_posusbcallback->pvArg = m_pstate->callbacks.apvArg[a_eosusbpipe][a_eosusbcallback].load();
    a_posusbcallback->posusb = m_posusb;
    OS_LOG_DEBUG("usb>>> InvokeCallback begin (%d %d)", a_eosusbpipe, a_eosusbcallback);
    // Runs on the calling thread, which waits until the callback returns.
    const EOSSTS status = reinterpret_cast<OsUsbCallbackFunction>(function)(a_posusbcallback);
    OS_LOG_DEBUG("usb>>> InvokeCallback end   (%d %d) returned=%d", a_eosusbpipe, a_eosusbcallback, status);
    return status;
}

EOSSTS COsUsbImpl::InvokeConnectionCallback(EOSUSBCONNECTIONEVENT a_eosusbconnectionevent)
{
    OsUsbCallback record{};
    // The record says UNDEFINED, as the event belongs to no pipe, while the lookup below uses the
    // OS_USBPIPE_LAST row where the callback was stored.
    record.eosusbpipe = OS_USBPIPE_UNDEFINED;
    record.eosusbconnectionevent = a_eosusbconnectionevent;
    return InvokeCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, &record);
}
