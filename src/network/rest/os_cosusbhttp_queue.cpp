// The reply and event queues, the user texts, and the small steps that the routes share.
#include <cstring>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_coslnk.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

bool COsUsbHttpImpl::QueueAdd(COsLnk* queue, uint32_t status, const char* text, size_t length, bool wakeEventThread)
{
    if (queue == nullptr)
        return false;
    OsUsbHttpQueueItem item{};
    item.status = status;
    item.length = length;
    item.text = static_cast<char*>(OS_MEM_ALLOC(length + 1));
    if (item.text == nullptr)
        return false;
    if (length != 0)
        std::memcpy(item.text, text, length);
    if (!queue->Add(&item, nullptr, false)) {
        OS_MEM_FREE(item.text);
        return false;
    }
    if (wakeEventThread && monitor.eventThread != nullptr)
        monitor.eventThread->SetEvent(1);
    return true;
}

bool COsUsbHttpImpl::QueueTake(COsLnk* queue, OsUsbHttpQueueItem* item)
{
    if (queue == nullptr)
        return false;
    auto* const first = static_cast<OsUsbHttpQueueItem*>(
        queue->GetFirstAndLock("COsUsbHttp::QueueTake", __FILE__, __LINE__, true, false));
    if (first == nullptr) {
        queue->Unlock();
        return false;
    }
    *item = *first;
    queue->Remove(first, false, false);
    queue->Unlock();
    return true;
}

void COsUsbHttpImpl::QueueClear(COsLnk* queue)
{
    OsUsbHttpQueueItem item{};
    while (QueueTake(queue, &item))
        OS_MEM_FREE(item.text);
}

std::string COsUsbHttpImpl::UserName() const
{
    std::lock_guard guard(user.lock);
    return user.userName;
}

bool COsUsbHttpImpl::ShouldStop(const COsThread* thread) const
{
    return monitor.stopping.load() || (thread != nullptr && thread->GetCommand() != OS_THREADCMD_NONE);
}

bool COsUsbHttpImpl::IsMonitorThread() const
{
    const COsThread* const thread = monitor.monitorThread;
    return thread != nullptr && thread->GetId() == COsThread::GetThreadId();
}

// Both routes watch the .buttons file and, beside it, the model's .pifilterset file.
EOSSTS COsUsbHttpImpl::StartButtonsWatcher(bool usbRoute)
{
    if (monitor.fileWatcher == nullptr)
        return OS_STS_FAIL;
    std::string pattern;
    const std::string_view name(paths.buttonsFileName);
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos)
        pattern = std::string(name) + ";" + std::string(name.substr(0, dot)) + ".pifilterset";
    const EOSSTS status =
        monitor.fileWatcher->MonitorStart("COsUsbHttp::MonitorStart(.buttons/.pifilterset)", paths.buttonsFolder,
                                          pattern.c_str(), &COsUsbHttp::UpdateOcpLaunchpad, face, 9);
    if (status != OS_STS_SUCCESS && usbRoute)
        OS_LOG_ERROR("event>>> COsUsbHttp::MonitorUsb: MonitorStart failed...<%s>", paths.buttonsPath);
    else if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("MonitorStart failed...<%s>", paths.buttonsPath);
    return status;
}

void COsUsbHttpImpl::UpdateEventSeqNum(const char* text, size_t valueLimit, bool onNetwork)
{
    COsJson json;
    if (!json.Load(text)) {
        if (onNetwork)
            OS_LOG_ERROR("Load failed...<%s>", text);
        else
            OS_LOG_ERROR("event>>> rsp load failed...<%s>", text);
        return;
    }
    const char* const key = std::strstr(text, "Registered") != nullptr ? "Registered.EventSeqNum" : "EventSeqNum";
    char value[64] = {};
    // A reply without a number keeps the last one: 0 would ask the scanner for what this computer has seen.
    if (!json.Get(key, value, std::min(sizeof value, valueLimit + 1)))
        return;
    if (std::strcmp(value, "skip") == 0)
        return;
    const auto number = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    eventSeqNum.store(number);
    if (number == 0 && (onNetwork || std::strcmp(value, "0") != 0)) {
        if (onNetwork)
            OS_LOG_ERROR("bad EventSeqNum...<%s> (but we'll keep going)", value);
        else
            OS_LOG_ERROR("event>>> rsp bad EventSeqNum...<%s> (but we'll keep going)", value);
    }
}
