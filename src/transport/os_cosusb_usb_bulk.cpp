// Bulk transfers of a USB scanner: one transfer of any length in pieces, each an asynchronous transfer of the back
// end that completes on the back end's own thread, and the completion functions of the pipes.
#include <algorithm>
#include <cstring>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "network/os_cosusb_tables.h"
#include "os_cossync.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Moves a buffer over a bulk pipe piece by piece and makes the asynchronous back ends look
// synchronous to the caller. BulkPieces cuts the buffer, SubmitPiece hands each piece to the back
// end that exists and then sleeps on the pipe's event. The back end's completion function finds
// the connection again and calls IoctlCallback, which stores the outcome and sets that event. The
// count, status, event and request are kept once per pipe, so a pipe can carry only one transfer
// at a time.
constexpr uint64_t kPiece16K = 16384;

// The IoctlCallback of one pipe, from the connection a completion carries.
template <EOSUSBPIPE Pipe> void LIBUSB_CALL LibusbCompletion(libusb_transfer* a_ptransfer)
{
    // user_data is the connection that SubmitLibusbPiece passed when it filled the transfer.
    auto* const usb = a_ptransfer != nullptr ? static_cast<COsUsb*>(a_ptransfer->user_data) : nullptr;
    if (usb == nullptr || usb->GetImpl() == nullptr)
        return;
    usb->GetImpl()->IoctlCallback(Pipe, int32_t(a_ptransfer->status), uint64_t(a_ptransfer->actual_length),
                                  uint64_t(a_ptransfer->length));
}

template <EOSUSBPIPE Pipe> int32_t OpenusbCompletion(openusb_request_handle* a_prequest)
{
    // arg is the connection that SubmitOpenusbPiece stored in the request. The bulk request is
    // read as well, because OpenUSB keeps the result there and not in the handle.
    auto* const usb = a_prequest != nullptr ? static_cast<COsUsb*>(a_prequest->arg) : nullptr;
    if (usb == nullptr || usb->GetImpl() == nullptr || a_prequest->req.bulk == nullptr)
        return 0;
    const openusb_bulk_request& bulk = *a_prequest->req.bulk;
    usb->GetImpl()->IoctlCallback(Pipe, bulk.result.status, bulk.result.transferred_bytes, bulk.length);
    return 0;
}

// Pipes not listed here, the control pipe among them, count as outgoing.
bool IsInPipe(EOSUSBPIPE pipe)
{
    switch (pipe) {
    case OS_USBPIPE_BULKIN:
    case OS_USBPIPE_IMAGEFRONT:
    case OS_USBPIPE_IMAGEREAR:
    case OS_USBPIPE_INTERRUPT:
    case OS_USBPIPE_BULKINTERRUPT:
    case OS_USBPIPE_LOCKIN:
    case OS_USBPIPE_MGRIN:
        return true;
    default:
        return false;
    }
}

} // namespace

// The completion functions by their pipes' names, one of each back end for every pipe of this list.
#define OS_USB_COMPLETION_PIPES(X)                                                                                     \
    X(OsUsbLibusbIoctlBulkInCallback, OsUsbIoctlBulkInCallback, BULKIN)                                                \
    X(OsUsbLibusbIoctlBulkOutCallback, OsUsbIoctlBulkOutCallback, BULKOUT)                                             \
    X(OsUsbLibusbIoctlImageFrontCallback, OsUsbIoctlImageFrontCallback, IMAGEFRONT)                                    \
    X(OsUsbLibusbIoctlImageRearCallback, OsUsbIoctlImageRearCallback, IMAGEREAR)                                       \
    X(OsUsbLibusbIoctlBulkInterruptCallback, OsUsbIoctlBulkInterruptCallback, BULKINTERRUPT)                           \
    X(OsUsbLibusbIoctlLockInCallback, OsUsbIoctlLockInCallback, LOCKIN)                                                \
    X(OsUsbLibusbIoctlLockOutCallback, OsUsbIoctlLockOutCallback, LOCKOUT)                                             \
    X(OsUsbLibusbIoctlMgrInCallback, OsUsbIoctlMgrInCallback, MGRIN)                                                   \
    X(OsUsbLibusbIoctlMgrOutCallback, OsUsbIoctlMgrOutCallback, MGROUT)                                                \
    X(OsUsbLibusbIoctlBulkOutInterruptCallback, OsUsbIoctlBulkOutInterruptCallback, BULKOUTINTERRUPT)

// The four macros below take the same three arguments, so that one list can produce the functions
// and the switch cases alike. The BULKIN row, for example, defines OsUsbLibusbIoctlBulkInCallback,
// which calls LibusbCompletion for OS_USBPIPE_BULKIN.
#define OS_USB_LIBUSB_COMPLETION(Libusb, Openusb, Pipe)                                                                \
    void LIBUSB_CALL Libusb(libusb_transfer* a_ptransfer)                                                              \
    {                                                                                                                  \
        LibusbCompletion<OS_USBPIPE_##Pipe>(a_ptransfer);                                                              \
    }
#define OS_USB_OPENUSB_COMPLETION(Libusb, Openusb, Pipe)                                                               \
    int32_t Openusb(openusb_request_handle* a_prequest)                                                                \
    {                                                                                                                  \
        return OpenusbCompletion<OS_USBPIPE_##Pipe>(a_prequest);                                                       \
    }
// Expands to a case label and its return, so it can be used only inside a switch over the pipe.
#define OS_USB_LIBUSB_CASE(Libusb, Openusb, Pipe)                                                                      \
    case OS_USBPIPE_##Pipe:                                                                                            \
        return &Libusb; /* NOLINT(bugprone-macro-parentheses): a function's name */
#define OS_USB_OPENUSB_CASE(Libusb, Openusb, Pipe)                                                                     \
    case OS_USBPIPE_##Pipe:                                                                                            \
        return &Openusb; /* NOLINT(bugprone-macro-parentheses): a function's name */

// A row added to the list gets its two functions here and its two cases in the lookups below. The
// functions must be defined for each row, since the lookups take their addresses.
OS_USB_COMPLETION_PIPES(OS_USB_LIBUSB_COMPLETION)
OS_USB_COMPLETION_PIPES(OS_USB_OPENUSB_COMPLETION)

libusb_transfer_cb_fn OsUsbLibusbCompletionOf(EOSUSBPIPE a_eosusbpipe)
{
    switch (a_eosusbpipe) {
        OS_USB_COMPLETION_PIPES(OS_USB_LIBUSB_CASE)
    default:
        // The control and interrupt pipes have no row in the list and end here. SubmitLibusbPiece
        // refuses a pipe without a completion function.
        return nullptr;
    }
}

// Consulted only when the caller of the transfer gave no completion function of its own.
openusb_request_callback_t OsUsbOpenusbCompletionOf(EOSUSBPIPE a_eosusbpipe)
{
    switch (a_eosusbpipe) {
        OS_USB_COMPLETION_PIPES(OS_USB_OPENUSB_CASE)
    default:
        return nullptr;
    }
}

// The endpoint of the device record goes first, and a zero there falls back to the one given at
// opening. Only the low four bits are kept, so the direction comes from the pipe and not from the
// stored value: 0x82 on BULKIN becomes 2 and then 0x82 again, while 0x03 on BULKOUT stays 0x03.
uint8_t COsUsbImpl::EndpointAddress(EOSUSBPIPE a_eosusbpipe) const
{
    const OsUsbInfo* const info = m_pstate->posusbinfo.load();
    uint32_t endpoint = info != nullptr ? info->au32Endpoint[a_eosusbpipe] : 0;
    if (endpoint == 0)
        endpoint = m_pstate->osusbopen.aosusbopenpipe[a_eosusbpipe].u8Endpoint;
    endpoint &= 0x0F;
    return uint8_t(IsInPipe(a_eosusbpipe) ? (endpoint | LIBUSB_ENDPOINT_IN) : endpoint);
}

EOSSTS COsUsbImpl::BulkIOControl(EOSUSBPIPE a_eosusbpipe, void* a_pvBuffer, uint64_t a_u64Length,
                                 uint64_t* a_pu64Transferred, void* a_pfnOpenusbCompletion, uint32_t a_u32TimeoutMs)
{
    uint64_t done = 0;
    const EOSSTS status = BulkPieces(a_eosusbpipe, static_cast<uint8_t*>(a_pvBuffer), a_u64Length, done,
                                     a_pfnOpenusbCompletion, a_u32TimeoutMs, false);
    // The count is reported on failure too, so after a time-out the caller learns how much had
    // moved. After a cancel it is 0.
    if (a_pu64Transferred != nullptr)
        *a_pu64Transferred = done;
    return status;
}

// Returns the status of the last piece submitted, unless a cancel was requested. a_u64Done is set
// in every case, and a_blLockExchange matters only when the device turns out to be gone.
EOSSTS COsUsbImpl::BulkPieces(EOSUSBPIPE a_eosusbpipe, uint8_t* a_pu8Buffer, uint64_t a_u64Length, uint64_t& a_u64Done,
                              void* a_pfnOpenusbCompletion, uint32_t a_u32TimeoutMs, bool a_blLockExchange)
{
    OsUsbState& state = *m_pstate;
    a_u64Done = 0;
    if (state.kept.blSimulation) {
        // Indexed by the pipe's value, so the entries must stay in the order of the pipe
        // enumeration.
        static constexpr EOSUSBIOCTL kCodeOfPipe[OS_USBPIPES] = {
            OS_USBIOCTL_UNDEFINED,        OS_USBIOCTL_BULKIN,    OS_USBIOCTL_BULKOUT,   OS_USBIOCTL_CONTROL,
            OS_USBIOCTL_IMAGEFRONT,       OS_USBIOCTL_IMAGEREAR, OS_USBIOCTL_INTERRUPT, OS_USBIOCTL_INTERRUPT,
            OS_USBIOCTL_LOCKIN,           OS_USBIOCTL_LOCKOUT,   OS_USBIOCTL_MGRIN,     OS_USBIOCTL_MGROUT,
            OS_USBIOCTL_BULKOUTINTERRUPT, OS_USBIOCTL_UNDEFINED};
        return DeviceIoSimulation(kCodeOfPipe[a_eosusbpipe], a_eosusbpipe, 0, nullptr, 0, a_pu8Buffer, a_u64Length,
                                  &a_u64Done);
    }
    const OsUsbInfo* const info = Info();
    // The 16K setting overrides the transfer size the device names, even when that is smaller.
    uint64_t limit = state.usb.bl16KLimit ? kPiece16K : (info != nullptr ? info->u32MaxBulkXfer : 0);
    // A device that names no transfer size still moves data, in pieces of the limit's size.
    if (limit == 0)
        limit = kPiece16K;
    EOSSTS status = OS_STS_SUCCESS;
    // The body runs before the length is tested, so a request of length 0 still submits one empty
    // piece. With a limit of 16384, 40000 bytes go as 16384, 16384 and 7232.
    while (true) {
        const uint64_t piece = std::min(a_u64Length - a_u64Done, limit);
        status = SubmitPiece(a_eosusbpipe, a_pu8Buffer + a_u64Done, piece, a_pfnOpenusbCompletion, a_u32TimeoutMs,
                             a_blLockExchange);
        const uint64_t moved = state.usb.au64Transferred[a_eosusbpipe];
        // What a timed-out piece moved counts as well: a repeat resumes after it instead of sending it twice.
        a_u64Done += std::min(moved, piece);
        // A piece that moved less than asked ends the transfer without being an error. If the
        // second of those pieces moves only 10000 bytes, the result is success with 26384 done.
        if (status != OS_STS_SUCCESS || moved < piece || a_u64Done >= a_u64Length)
            break;
    }
    // The cancel flag outweighs the outcome of the pieces: even a transfer that completed is
    // reported as cancelled with nothing moved.
    if (std::atomic_ref<uint8_t>(Info()->au8Cancel[a_eosusbpipe]).load() != 0) {
        OS_LOG_DEBUG("usb>>> cancel request detected after openusb_xfer_aio call...%d", a_eosusbpipe);
        a_u64Done = 0;
        return OS_STS_CANCEL;
    }
    // The disconnect is made here, on the thread that waited for the transfer, after the last
    // piece has ended.
    if (status == OS_STS_OFFLINE)
        TransferLost(a_blLockExchange);
    return status;
}

EOSSTS COsUsbImpl::SubmitPiece(EOSUSBPIPE a_eosusbpipe, uint8_t* a_pu8Buffer, uint64_t a_u64Piece,
                               void* a_pfnOpenusbCompletion, uint32_t a_u32TimeoutMs, bool)
{
    OsUsbState& state = *m_pstate;
    // Cleared before the submit because IoctlCallback adds to the count instead of replacing it. A
    // piece that never gets submitted then reads as 0 moved.
    state.usb.au64Transferred[a_eosusbpipe] = 0;
    state.usb.aeosstsStatus[a_eosusbpipe] = OS_STS_SUCCESS;
    // A time-out of 0 from the caller means the pipe's configured one.
    const uint32_t timeout = a_u32TimeoutMs != 0 ? a_u32TimeoutMs : state.pipes.au32Timeout[a_eosusbpipe].load();
    COsSync* const event = state.usb.aposyncEvent[a_eosusbpipe];
    if (event == nullptr)
        return OS_STS_FAIL;
    const OsUsbPiece piece{a_eosusbpipe, a_pu8Buffer, a_u64Piece, a_pfnOpenusbCompletion, timeout};
    // This status stands if the connection has neither back end.
    EOSSTS status = OS_STS_FAIL;
    if (COpenUsb* const openusb = state.usb.popenusb)
        status = SubmitOpenusbPiece(*openusb, piece, *event);
    else if (CLibusb* const libusb = state.usb.plibusb)
        status = SubmitLibusbPiece(*libusb, piece, *event);
    // A piece that was refused or cancelled before its submit has no completion coming, so waiting
    // for the event would never end.
    if (status != OS_STS_SUCCESS)
        return status;
    // The transfer's own time-out bounds the wait.
    event->EventWait(OS_WAIT_FOREVER, nullptr, 0);
    // IoctlCallback wrote this status before it set the event.
    return EOSSTS(state.usb.aeosstsStatus[a_eosusbpipe].load());
}

// Runs with the submit lock held. It writes the same outcome into the pipe's slots that it
// returns, so they read as if a submitted transfer had been cancelled.
EOSSTS COsUsbImpl::CancelledBeforeSubmit(EOSUSBPIPE a_eosusbpipe)
{
    OS_LOG_DEBUG("usb>>> cancel request detected before openusb_xfer_aio call...%d", a_eosusbpipe);
    m_pstate->usb.au64Transferred[a_eosusbpipe] = 0;
    m_pstate->usb.aeosstsStatus[a_eosusbpipe] = OS_STS_CANCEL;
    return OS_STS_CANCEL;
}

// Only a vanished device is reported as offline, which makes BulkPieces call TransferLost. Any
// other refusal fails this transfer and leaves the connection as it is.
EOSSTS COsUsbImpl::SubmitFailed(int32_t a_i32Result, bool a_blVanished, const char* a_szText)
{
    OS_LOG_ERROR("usb>>> openusb_xfer_aio failed: %d", a_i32Result);
    OS_LOG_ERROR("usb>>> %s", a_szText);
    return a_blVanished ? OS_STS_OFFLINE : OS_STS_FAIL;
}

EOSSTS COsUsbImpl::SubmitOpenusbPiece(COpenUsb& a_openusb, const OsUsbPiece& a_piece, COsSync& a_event)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    const EOSUSBPIPE pipe = a_piece.eosusbpipe;
    // The request and its bulk part live in the connection's state and not on the stack, because
    // the back end uses them after this method has returned, until the completion has run.
    openusb_request_handle& request = state.usb.openusb.aopenusbrequest[pipe];
    openusb_bulk_request& bulk = state.usb.openusb.aopenusbbulk[pipe];
    request = openusb_request_handle{};
    bulk = openusb_bulk_request{};
    bulk.payload = a_piece.pu8Buffer;
    bulk.length = uint32_t(a_piece.u64Length);
    bulk.timeout = a_piece.u32TimeoutMs;
    request.dev = info->u64OpenusbDevHandle;
    request.interface = state.osusbopen.u8Interface;
    request.endpoint = EndpointAddress(pipe);
    request.type = USB_TYPE_BULK;
    request.req.bulk = &bulk;
    request.cb = reinterpret_cast<openusb_request_callback_t>(a_piece.pfnOpenusbCompletion);
    if (request.cb == nullptr)
        request.cb = OsUsbOpenusbCompletionOf(pipe);
    request.arg = m_posusb;
    // The cancel flag is tested and the transfer submitted under one lock. A canceller that takes
    // the same lock cannot get in between, where it would find nothing to cancel and the transfer
    // would start anyway.
    std::lock_guard guard(state.usb.mutexSubmit);
    if (std::atomic_ref<uint8_t>(info->au8Cancel[pipe]).load() != 0)
        return CancelledBeforeSubmit(pipe);
    // Reset before the submit, because the completion may run before the submit call returns. A
    // reset after it could wipe out that signal and leave SubmitPiece waiting forever.
    a_event.EventReset();
    const int32_t submitted = a_openusb.OpenusbXferAio(&request);
    if (submitted != OPENUSB_SUCCESS)
        return SubmitFailed(submitted, submitted == OPENUSB_UNKNOWN_DEVICE, a_openusb.OpenusbStrerror(submitted));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::SubmitLibusbPiece(CLibusb& a_libusb, const OsUsbPiece& a_piece, COsSync& a_event)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    const EOSUSBPIPE pipe = a_piece.eosusbpipe;
    // Looked up before anything changes, so a pipe without a completion function leaves the
    // previous transfer in its slot.
    const libusb_transfer_cb_fn completion = OsUsbLibusbCompletionOf(pipe);
    if (completion == nullptr) {
        OS_LOG_DEBUG("usb>>> bad pipe...%d", pipe);
        return OS_STS_FAIL;
    }
    std::lock_guard guard(state.usb.mutexSubmit);
    // A transfer stays in its slot after it has completed and is freed when the next piece of the
    // pipe comes. The slot is emptied first, so it holds no freed pointer, even if the allocation
    // below fails.
    auto* const previous = static_cast<libusb_transfer*>(info->apvLibusbTransfer[pipe]);
    info->apvLibusbTransfer[pipe] = nullptr;
    a_libusb.LibusbFreeTransfer(previous);
    libusb_transfer* const transfer = a_libusb.LibusbAllocTransfer();
    if (transfer == nullptr)
        return OS_STS_FAIL;
    info->apvLibusbTransfer[pipe] = transfer;
    a_libusb.LibusbFillBulkTransfer(transfer, EndpointAddress(pipe), a_piece.pu8Buffer, int(a_piece.u64Length),
                                    completion, m_posusb, a_piece.u32TimeoutMs);
    // On a cancel, the new transfer stays in the slot unsubmitted, and the next piece on this pipe
    // frees it.
    if (std::atomic_ref<uint8_t>(info->au8Cancel[pipe]).load() != 0)
        return CancelledBeforeSubmit(pipe);
    // As with OpenUSB, the reset must come before the submit, or an early completion would be
    // lost.
    a_event.EventReset();
    const int submitted = a_libusb.LibusbSubmitTransfer(transfer);
    if (submitted != 0)
        return SubmitFailed(submitted, submitted == LIBUSB_ERROR_NO_DEVICE, a_libusb.LibusbStrerror(submitted));
    return OS_STS_SUCCESS;
}

void COsUsbImpl::IoctlCallback(EOSUSBPIPE a_eosusbpipe, int32_t a_i32Status, uint64_t a_u64Transferred, uint64_t)
{
    OsUsbState& state = *m_pstate;
    // Offline is the starting value, so a missing device and an unknown status need no assignment
    // of their own.
    EOSSTS status = OS_STS_OFFLINE;
    // The two libraries number their results differently, so the back end in use decides how the
    // status is read.
    if (state.usb.popenusb != nullptr) {
        switch (a_i32Status) {
        case OPENUSB_SUCCESS:
            status = OS_STS_SUCCESS;
            break;
        case OPENUSB_IO_TIMEOUT:
            status = OS_STS_TIMEOUT;
            break;
        case OPENUSB_IO_CANCELED:
            status = OS_STS_CANCEL;
            break;
        case OPENUSB_UNKNOWN_DEVICE:
            break;
        default:
            OS_LOG_ERROR("Unhandled IO Status: %d (we're going to report it as offline)", a_i32Status);
            break;
        }
    } else {
        switch (a_i32Status) {
        case LIBUSB_TRANSFER_COMPLETED:
            status = OS_STS_SUCCESS;
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            status = OS_STS_TIMEOUT;
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            status = OS_STS_CANCEL;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            break;
        default:
            OS_LOG_ERROR("Unhandled IO Status: %d (we're going to report it as offline)", a_i32Status);
            break;
        }
    }
    // This runs on the back end's event thread, which the disconnect would wait for: the transfer waiting for
    // this completion marks the device gone instead. What a piece moved before it timed out is kept.
    state.usb.au64Transferred[a_eosusbpipe] += a_u64Transferred;
    state.usb.aeosstsStatus[a_eosusbpipe] = status;
    // Set last: the waiting SubmitPiece reads the count and the status as soon as it wakes.
    if (COsSync* const event = state.usb.aposyncEvent[a_eosusbpipe])
        event->EventSet();
}

// Called by BulkPieces when a piece came back as offline, whether the submit was refused or the
// completion reported it.
void COsUsbImpl::TransferLost(bool a_blLockExchange)
{
    // The lock exchange runs under the lock's word and must not reconnect or close under it; a hot-plug event
    // or the next ordinary transfer takes the device down.
    if (a_blLockExchange)
        return;
    OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, false, false, false);
}
