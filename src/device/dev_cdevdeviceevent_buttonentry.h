// The entry scheme that the HTTP and the legacy button monitors share: one object a process, created by the first
// interfaceopen, one call at a time, and a close or an end that first interrupts the running call's wait.
#pragma once

#include <cerrno>
#include <mutex>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent.h"
#include "device/deviceentry_internal.h"
#include "os_coscfg.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

// TObject has Init(task), Run as its task member (true: destroy it after this reply), and InterruptWait(bool),
// which ends a running call's wait without the entry's lock (the argument: the task is a monitorend).
template <class TObject, bool (TObject::*Run)(const char*, const char**)>
class DevButtonEntry
{
public:
    explicit DevButtonEntry(const char* a_szDelay) : m_szDelay(a_szDelay) {}

    TObject* Get() const { return m_pobject; }

    const char* Call(const char* a_szTask)
    {
        try {
            COsCfg::DebugDelay(m_szDelay);
            // Without the lock only the running call's wait ends; dispatch and deletion wait for it.
            if (a_szTask != nullptr &&
                (DevEventHasTag(a_szTask, "<interfaceclose>") || DevEventHasTag(a_szTask, "<monitorend>"))) {
                const std::lock_guard lock(m_objectLock);
                if (m_pobject != nullptr)
                    m_pobject->InterruptWait(DevEventHasTag(a_szTask, "<monitorend>"));
            }
            const std::lock_guard lock(m_callLock);
            errno = 0;
            if (a_szTask == nullptr) {
                OS_LOG_ERROR("a_szXmlTask is NULL...");
                return COsXmlTask::ReportStatusFail();
            }
            if (m_pobject == nullptr) {
                if (const char* const reply = Create(a_szTask); reply != nullptr)
                    return reply;
            }
            const char* reply = nullptr;
            if ((m_pobject->*Run)(a_szTask, &reply))
                return Destroy(reply);
            if (reply == nullptr) {
                OS_LOG_ERROR("the object built no reply...");
                return COsXmlTask::ReportStatusFail();
            }
            return reply;
        }
        OS_CATCH_ALL
        {
            return COsXmlTask::ReportStatusFail();
        }
    }

private:
    // Null once the object exists; otherwise the reply to the task.
    const char* Create(const char* a_szTask)
    {
        if (DevEventHasTag(a_szTask, "<monitorend>") || DevEventHasTag(a_szTask, "<interfaceclose>"))
            return COsXmlTask::ReportStatusSuccess();
        OsServicesProcessInterfaceOpen(a_szTask, false);
        DevOsServicesStart();
        if (!DevEventHasTag(a_szTask, "<interfaceopen>")) {
            OS_LOG_ERROR("expected <interfaceopen>, but got %s...", DevRedactForLog(a_szTask).c_str());
            OsServicesStop();
            return COsXmlTask::ReportStatusFail();
        }
        TObject* object = OS_NEW(TObject);
        if (object == nullptr || object->Init(a_szTask) != 0) {
            OS_LOG_ERROR(object == nullptr ? "OsMemNew failed..." : "Init failed...");
            OS_DELETE(object);
            OsServicesStop();
            return COsXmlTask::ReportStatusFail();
        }
        const std::lock_guard lock(m_objectLock);
        m_pobject = object;
        return nullptr;
    }

    // The reply kept in a buffer that outlives the object; the object deleted and the services stopped.
    const char* Destroy(const char* a_szReplyTask)
    {
        const OsSpinGuard guard(m_destroyLock);
        if (m_pobject == nullptr)
            return m_szReplyTask;
        if (a_szReplyTask == nullptr)
            OS_LOG_ERROR("a_szReplyTask is NULL...");
        COsString::SStrCpy(m_szReplyTask, sizeof m_szReplyTask,
                           a_szReplyTask != nullptr ? a_szReplyTask : COsXmlTask::ReportStatusSuccess());
        {
            const std::lock_guard lock(m_objectLock);
            OS_DELETE(m_pobject);
        }
        OsServicesStop();
        return m_szReplyTask;
    }

    const char* m_szDelay;
    TObject* m_pobject = nullptr;
    // One call at a time.
    std::mutex m_callLock;
    // Guards the object pointer between the interruption of a running call and the object's deletion.
    std::recursive_mutex m_objectLock;
    OsSpinWord m_destroyLock{0};
    char m_szReplyTask[1024] = "";
};
