// The entry scheme that the HTTP and the legacy button monitors share: one object a process, created by the first
// interfaceopen, one call at a time, and a close or an end that first interrupts the running call's wait.
#pragma once

#include <cerrno>
#include <mutex>
#include <string>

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

// The statics of one entry, named by the file that owns them.
template <class TObject> struct DevButtonEntryStatics
{
    TObject*& pobject;
    // One call at a time; a call from the thread that runs one is answered "busy".
    DevTaskLock& callLock;
    // Guards the object pointer between the interruption of a running call and the object's deletion.
    std::recursive_mutex& objectLock;
    OsSpinWord& destroyLock;
    char (&szReplyTask)[1024];
};

// The object made by a first interfaceopen: null once it exists, otherwise the reply to the task.
template <class TObject>
const char* DevButtonCreate(const DevButtonEntryStatics<TObject>& a_statics, const char* a_szTask)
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
    const std::lock_guard lock(a_statics.objectLock);
    a_statics.pobject = object;
    return nullptr;
}

// The reply kept in a buffer that outlives the object; the object deleted and the services stopped.
template <class TObject>
const char* DevButtonDestroy(const DevButtonEntryStatics<TObject>& a_statics, const char* a_szReplyTask,
                             TObject** a_ppobject)
{
    const OsSpinGuard guard(a_statics.destroyLock);
    if (*a_ppobject == nullptr)
        return a_statics.szReplyTask;
    if (a_szReplyTask == nullptr)
        OS_LOG_ERROR("a_szReplyTask is NULL...");
    COsString::SStrCpy(a_statics.szReplyTask, sizeof a_statics.szReplyTask,
                       a_szReplyTask != nullptr ? a_szReplyTask : COsXmlTask::ReportStatusSuccess());
    {
        const std::lock_guard lock(a_statics.objectLock);
        OS_DELETE(*a_ppobject);
    }
    OsServicesStop();
    return a_statics.szReplyTask;
}

// TObject has Init(task), Run as its task member (true: destroy it after this reply), and InterruptWait(bool),
// which ends a running call's wait without the entry's lock (the argument: the task is a monitorend). Destroy is
// the owning file's destroy function, which calls DevButtonDestroy.
template <class TObject, bool (TObject::*Run)(const char*, const char**),
          const char* (*Destroy)(const char*, TObject**)>
const char* DevButtonCall(const DevButtonEntryStatics<TObject>& a_statics, const char* a_szDelay, const char* a_szTask)
{
    try {
        COsCfg::DebugDelay(a_szDelay);
        // Without the lock only the running call's wait ends; dispatch and deletion wait for it.
        if (a_szTask != nullptr &&
            (DevEventHasTag(a_szTask, "<interfaceclose>") || DevEventHasTag(a_szTask, "<monitorend>"))) {
            const std::lock_guard lock(a_statics.objectLock);
            if (a_statics.pobject != nullptr)
                a_statics.pobject->InterruptWait(DevEventHasTag(a_szTask, "<monitorend>"));
        }
        const DevTaskScope scope(a_statics.callLock, a_szTask);
        if (!scope.Entered())
            return COsXmlTask::ReportStatusBusy();
        errno = 0;
        if (a_szTask == nullptr) {
            OS_LOG_ERROR("a_szXmlTask is NULL...");
            return COsXmlTask::ReportStatusFail();
        }
        static DevKeptReplies s_kept;
        if (a_statics.pobject == nullptr) {
            if (const char* const reply = DevButtonCreate(a_statics, a_szTask); reply != nullptr)
                return s_kept.Keep(reply);
        }
        const char* reply = nullptr;
        if ((a_statics.pobject->*Run)(a_szTask, &reply))
            return s_kept.Keep(Destroy(reply, &a_statics.pobject));
        if (reply == nullptr) {
            OS_LOG_ERROR("the object built no reply...");
            return COsXmlTask::ReportStatusFail();
        }
        return s_kept.Keep(reply);
    }
    OS_CATCH_ALL
    {
        return COsXmlTask::ReportStatusFail();
    }
}
