// A pipe's socket is freed only after its last user has left: transfers hold it for the time of their socket
// calls, and whoever frees it cancels first, then waits.
#include <algorithm>
#include <chrono>
#include <thread>

#include "os_cossocket.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"

namespace {

struct HeldUse
{
    const OsUsbState* pstate;
    EOSUSBPIPE eosusbpipe;
};

// The uses this thread holds, so that it never waits for itself. Plain storage: a per-thread object with a
// destructor would keep the library loaded in its host until the thread ends. Uses nest only a few deep.
constexpr uint32_t kHeldMax = 64;
thread_local HeldUse t_aheld[kHeldMax];
thread_local uint32_t t_uHeld = 0;

uint32_t HeldByThisThread(const OsUsbState* state, EOSUSBPIPE pipe)
{
    return uint32_t(std::count_if(t_aheld, t_aheld + t_uHeld,
                                  [&](const HeldUse& use) { return use.pstate == state && use.eosusbpipe == pipe; }));
}

bool IsSendingPipe(EOSUSBPIPE pipe)
{
    return pipe == OS_USBPIPE_BULKOUT || pipe == OS_USBPIPE_BULKOUTINTERRUPT || pipe == OS_USBPIPE_LOCKOUT ||
           pipe == OS_USBPIPE_MGROUT;
}

} // namespace

OsUsbSocketUse::OsUsbSocketUse(OsUsbState* a_pstate, EOSUSBPIPE a_eosusbpipe)
    : m_pstate(a_pstate), m_eosusbpipe(a_eosusbpipe), m_possocket(nullptr)
{
    OsUsbInfo* const info = a_pstate != nullptr ? a_pstate->posusbinfo.load() : nullptr;
    if (info == nullptr || a_eosusbpipe <= OS_USBPIPE_UNDEFINED || a_eosusbpipe >= OS_USBPIPE_LAST) {
        m_pstate = nullptr;
        return;
    }
    if (t_uHeld == kHeldMax) {
        OS_LOG_ERROR("too many pipe uses on one thread...");
        m_pstate = nullptr;
        return;
    }
    // Counted before the pointer is read: a closer that took the pointer away waits for this count.
    ++a_pstate->framing.au32SocketUsers[a_eosusbpipe];
    t_aheld[t_uHeld++] = {a_pstate, a_eosusbpipe};
    m_possocket = std::atomic_ref<COsSocket*>(info->apossocket[a_eosusbpipe]).load();
}

OsUsbSocketUse::~OsUsbSocketUse()
{
    if (m_pstate == nullptr)
        return;
    for (uint32_t index = t_uHeld; index-- > 0;) {
        if (t_aheld[index].pstate == m_pstate && t_aheld[index].eosusbpipe == m_eosusbpipe) {
            std::copy(t_aheld + index + 1, t_aheld + t_uHeld, t_aheld + index);
            --t_uHeld;
            break;
        }
    }
    --m_pstate->framing.au32SocketUsers[m_eosusbpipe];
}

void COsUsbImpl::CloseSocketWhenIdle(EOSUSBPIPE a_eosusbpipe)
{
    OsUsbInfo* const info = Info();
    if (info == nullptr)
        return;
    COsSocket* socket = std::atomic_ref<COsSocket*>(info->apossocket[a_eosusbpipe]).exchange(nullptr);
    if (socket == nullptr)
        return;
    OS_LOG_DEBUG("usb>>> closing osusb: close socket %d...", a_eosusbpipe);
    socket->CancelSelect();
    const std::atomic<uint32_t>& users = m_pstate->framing.au32SocketUsers[a_eosusbpipe];
    const uint32_t own = HeldByThisThread(m_pstate, a_eosusbpipe);
    // The cancel ends a waiting read at once; a write in progress finishes its send first.
    while (users.load() > own) {
        socket->CancelSelect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    socket->Close(IsSendingPipe(a_eosusbpipe));
    OS_DELETE(socket);
    // No transfer of the pipe runs now: its part-read message goes with its connection.
    OsUsbPending(m_pstate->framing, a_eosusbpipe).store(false);
    OsUsbRemaining(m_pstate->framing, a_eosusbpipe).store(0);
    // Without its lock-in connection the scanner holds no lock for us, whoever closed it.
    if (a_eosusbpipe == OS_USBPIPE_LOCKIN)
        m_pstate->lock.blScannerLockHeld = false;
}

void COsUsbImpl::CloseSocketsWhenIdle()
{
    for (int pipe = OS_USBPIPE_BULKIN; pipe < OS_USBPIPE_LAST; ++pipe)
        CloseSocketWhenIdle(EOSUSBPIPE(pipe));
}
