// The periodic timer: a thread named "Timer" that waits on its event for the interval and calls back.
#include <atomic>

#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

// Runs a callback repeatedly on a thread of its own until the callback, a stop command or an error
// ends it. TimerStart stores the interval, callback and argument here and starts the thread with
// the COsTime as its argument; Proc gets back from that to this object and enters Run. The timer
// thread reads these fields and clears them at its end while other threads may set or query them,
// hence the atomics.
class COsTimeImpl
{
public:
    COsThread* m_posthread = nullptr;
    // Milliseconds between callbacks; loaded afresh for each wait.
    std::atomic<int32_t> m_iInterval{0};
    std::atomic<OsTimerCallback> m_pfnCallback{nullptr};
    std::atomic<void*> m_pvArg{nullptr};

    static void* Proc(void* arg);
    static void Run(COsThread& thread, COsTimeImpl& impl);
};

void COsTimeImpl::Run(COsThread& thread, COsTimeImpl& impl)
{
    OS_LOG_DEBUG("OsTimerProcStart started...");
    try {
        while (thread.GetCommand() == OS_THREADCMD_NONE) {
            // The wait comes first, so the first callback runs one interval after the start. The
            // callback's own running time is added to the period: 100 ms of interval and 30 ms of
            // work make about 130 ms.
            const EOSSTS waited = thread.WaitForEvent(uint32_t(impl.m_iInterval.load()), __FILE__, __LINE__);
            // A command may have arrived during the wait; checking again here keeps a stopped
            // timer from making one more call.
            if (thread.GetCommand() != OS_THREADCMD_NONE)
                break;
            if (waited == OS_STS_FAIL) {
                OS_LOG_ERROR("OsTimerProcStart failed...");
                break;
            }
            // Success means that the event was signalled, which ends the timer; only a timeout
            // leads to the callback.
            if (waited == OS_STS_SUCCESS)
                break;
            if (waited != OS_STS_TIMEOUT) {
                OS_LOG_ERROR("OsTimerProcStart unknown error...%d", int(waited));
                break;
            }
            OS_LOG_DEBUG("OsTimerProcStart running callback...");
            const OsTimerCallback callback = impl.m_pfnCallback.load();
            // The callback ends the timer by returning anything other than OS_STS_SUCCESS.
            if (callback != nullptr && callback(impl.m_pvArg.load()) != OS_STS_SUCCESS) {
                OS_LOG_DEBUG("OsTimerProcStart ended by callback...");
                break;
            }
        }
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("Exception in OsTimerProcStart...");
    }
    OS_LOG_DEBUG("OsTimerProcStart exiting...");
    // Reached from each way out of the loop and after a caught exception, so an ended timer
    // reports a null callback and argument.
    impl.m_iInterval = 0;
    impl.m_pfnCallback = nullptr;
    impl.m_pvArg = nullptr;
}

void* COsTimeImpl::Proc(void* arg)
{
    return OsThreadLaunchpadRun(arg, [](COsThread& thread) {
        auto* const owner = static_cast<COsTime*>(thread.GetArg());
        if (owner != nullptr && owner->m_postimeimpl != nullptr)
            Run(thread, *owner->m_postimeimpl);
    });
}

COsTime::COsTime() : m_postimeimpl(OS_NEW(COsTimeImpl))
{
    if (m_postimeimpl != nullptr)
        m_postimeimpl->m_posthread = OS_NEW(COsThread);
}

COsTime::~COsTime()
{
    if (m_postimeimpl == nullptr)
        return;
    OsNoCancelScope noCancel;
    // The thread object's destructor stops a running timer thread.
    OS_DELETE(m_postimeimpl->m_posthread);
    // Freed after the thread object, because Run works on this implementation until its thread has
    // ended.
    OS_DELETE(m_postimeimpl);
}

EOSSTS COsTime::TimerStart(int intervalMs, OsTimerCallback callback, void* argument)
{
    OS_REQUIRE_IMPL(m_postimeimpl, OS_STS_FAIL);
    if (intervalMs < 1) {
        OS_LOG_ALWAYS("we don't timetravel, and we don't do a timer of 0...");
        return OS_STS_FAIL;
    }
    if (callback == nullptr) {
        OS_LOG_ALWAYS("a_oscallbackTimer is null");
        return OS_STS_FAIL;
    }
    m_postimeimpl->m_iInterval = intervalMs;
    m_postimeimpl->m_pfnCallback = callback;
    m_postimeimpl->m_pvArg = argument;
    COsThread* const thread = m_postimeimpl->m_posthread;
    if (thread == nullptr)
        return OS_STS_FAIL;
    // The COsThread is reused: a timer that has ended can be started again once its thread is back
    // in the stopped state.
    if (thread->GetState() == OS_THREADSTATE_STOPPED)
        return thread->Start("Timer", &COsTimeImpl::Proc, this);
    OS_LOG_ERROR("There's already a timer started on this object...");
    return OS_STS_FAIL;
}

EOSSTS COsTime::TimerStop()
{
    OS_REQUIRE_IMPL(m_postimeimpl, OS_STS_FAIL);
    if (m_postimeimpl->m_posthread != nullptr)
        m_postimeimpl->m_posthread->SetCommand(OS_THREADCMD_STOP, true);
    return OS_STS_SUCCESS;
}

int COsTime::TimerStatus() const
{
    if (m_postimeimpl == nullptr || m_postimeimpl->m_posthread == nullptr)
        return OS_THREADSTATUS_GONE;
    // Any thread status other than OS_THREADSTATUS_EXISTS is reported as gone, so callers have
    // just two values to handle.
    return m_postimeimpl->m_posthread->GetStatus() == OS_THREADSTATUS_EXISTS ? OS_THREADSTATUS_EXISTS
                                                                             : OS_THREADSTATUS_GONE;
}

OsTimerCallback COsTime::TimerGetCallBack() const
{
    return m_postimeimpl != nullptr ? m_postimeimpl->m_pfnCallback.load() : nullptr;
}

void* COsTime::TimerGetArg() const
{
    return m_postimeimpl != nullptr ? m_postimeimpl->m_pvArg.load() : nullptr;
}
