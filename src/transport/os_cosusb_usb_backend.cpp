// The USB back end of a connection: which one, its creation and deletion, and what the probe hands it.
#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "os_coslog.h"
#include "os_cosusbprobe.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Creates the connection's back end, either CLibusb or COpenUsb, and keeps the connection's probe
// pointed at it. The pointers and the cancel callback live in the connection's state, so a
// callback set before the back end exists is handed over when a CLibusb is created. Device
// identities go both to the back end and to the connection's record, to whichever of them exists
// at the time.
void OpenusbDebugOutput(COpenUsb& openusb)
{
    const COsLog* const log = g_poslog;
    const bool debug = log != nullptr && log->GetDebugLevel() != 0;
    openusb.OpenusbSetDebug(debug ? 2 : 0, 0, &OsUsbDebugCallback);
}

} // namespace

EOSSTS COsUsbImpl::InitBackEnd(const char*)
{
    OsUsbState& state = *m_pstate;
    // A repeated call keeps the back end already there, so the connection has at most one of the
    // two.
    if (state.usb.plibusb != nullptr || state.usb.popenusb != nullptr)
        return OS_STS_SUCCESS;
    if (CLibusb::UseLibusb()) {
        state.usb.plibusb = OS_NEW(CLibusb);
        if (state.usb.plibusb == nullptr) {
            OS_LOG_ERROR("CLibusb failed...");
            // A failed creation also deletes the probe, which would have no back end to work with.
            OS_DELETE(state.posusbprobe);
            return OS_STS_FAIL;
        }
        if (state.posusbprobe != nullptr)
            state.posusbprobe->SetLibusb(state.usb.plibusb);
        if (state.usb.pfnCancel != nullptr)
            state.usb.plibusb->CancelCallbackSet(state.usb.pfnCancel, state.usb.pvCancelArg);
        return OS_STS_SUCCESS;
    }
    state.usb.popenusb = OS_NEW(COpenUsb);
    if (state.usb.popenusb == nullptr) {
        OS_LOG_ERROR("COpenUsb failed...");
        OS_DELETE(state.posusbprobe);
        return OS_STS_FAIL;
    }
    if (state.posusbprobe != nullptr)
        state.posusbprobe->SetOpenUsb(state.usb.popenusb);
    OpenusbDebugOutput(*state.usb.popenusb);
    return OS_STS_SUCCESS;
}

// The order matters: the worker is stopped first, then the probe loses its pointers, and only then
// are the back ends deleted. The probe therefore never keeps a pointer to a deleted one.
void COsUsbImpl::DeleteBackEnds()
{
    OsUsbState& state = *m_pstate;
    StopPnpWorker();
    if (state.posusbprobe != nullptr) {
        state.posusbprobe->SetOpenUsb(nullptr);
        state.posusbprobe->SetLibusb(nullptr);
    }
    OS_DELETE(state.usb.popenusb);
    OS_DELETE(state.usb.plibusb);
}

void COsUsbImpl::SetOpenusbdevidt(uint64_t a_u64DevId)
{
    if (COpenUsb* const openusb = m_pstate->usb.popenusb)
        openusb->SetOpenusbdevidtAdf(a_u64DevId);
    // The probe calls this before any record exists: then there is nothing to store into.
    if (OsUsbInfo* const info = Info())
        info->u64OpenusbDevId = a_u64DevId;
}

void COsUsbImpl::SetLibusbDevice(void* a_pvDevice)
{
    if (CLibusb* const libusb = m_pstate->usb.plibusb)
        libusb->SetLibusbDevice(static_cast<libusb_device*>(a_pvDevice));
    if (OsUsbInfo* const info = Info())
        info->pvLibusbDevice = a_pvDevice;
}

void COsUsbImpl::CancelCallbackSet(OsUsbCancelCallback a_pfnCallback, void* a_pvArg)
{
    // Stored even when no back end exists yet, because InitBackEnd reads it from here.
    m_pstate->usb.pfnCancel = a_pfnCallback;
    m_pstate->usb.pvCancelArg = a_pvArg;
    if (CLibusb* const libusb = m_pstate->usb.plibusb)
        libusb->CancelCallbackSet(a_pfnCallback, a_pvArg);
}
