// What the three device-event objects share: building their dispatcher and running one task through it.
#pragma once

#include <string>

#include "os_cosxmltask.h"
#include "os_types.h"

class COsXml;

// What the block of every device-event object holds: its dispatcher and reply builder, the state of the task in
// progress, and the user of the last userchanged.
struct DevEventBlockCommon
{
    COsXml* posxml = nullptr;
    COsXmlTask* posxmltask = nullptr;
    bool blClose = false;
    bool blCleanedUp = false;
    // A handler built this task's reply; without one the entry answers by its own rule.
    bool blReplied = false;
    std::string szLoggedIn;
    std::string szSessionId;
    std::string szUserName;
};

// What a task that no handler answered gets.
enum class EDevEventUnanswered
{
    // A user change succeeds; any other task fails.
    UserChangedOnly,
    // Commands that the table lacks pass when the task is well-formed.
    AnyCommand,
};

// How the task and the reply are logged.
enum class EDevEventLog
{
    // Addresses and pairing ids masked as in filter files, and the PIN.
    Masked,
    // Only the PIN masked.
    PinOnly,
};

// Creates the dispatcher and the named reply builder, registers the object as "this" and loads the command table.
// 0 on success, 1 on failure (the caller cleans up what was made).
int DevEventInit(COsXml*& a_posxml, COsXmlTask*& a_posxmltask, const char* a_szBuilder, const char* a_szClass,
                 void* a_pvObject, const char* a_szTemplate);

// Dispatches one task, logged with the PIN masked; the handlers set a_blReplied when they build the reply. Sets
// a_blClose by the close rules and returns the reply, which is the builder's buffer.
const char* DevEventDispatch(COsXml& a_osxml, COsXmlTask& a_osxmltask, void* a_pvObject, const char* a_szTask,
                             bool& a_blReplied, EDevEventUnanswered a_eunanswered, bool& a_blClose,
                             EDevEventLog a_elog);

// The configuration written out at interfaceopen, as the log's own detail does not show it.
void DevEventDumpConfiguration();

// Init of an object whose block holds the dispatcher and the builder: Cleanup runs when it fails.
template <class TObject>
int DevEventObjectInit(TObject& a_object, DevEventBlockCommon* a_pblock, const char* a_szBuilder, const char* a_szClass,
                       const char* a_szTemplate)
{
    if (a_pblock == nullptr)
        return 1;
    if (DevEventInit(a_pblock->posxml, a_pblock->posxmltask, a_szBuilder, a_szClass, &a_object, a_szTemplate) != 0) {
        a_object.Cleanup();
        return 1;
    }
    return 0;
}

// One task through an object's block; true when the object is to be destroyed after this reply.
inline bool DevEventRun(DevEventBlockCommon* a_pblock, void* a_pvObject, const char* a_szTask, const char** a_pszReply,
                        EDevEventUnanswered a_eunanswered, EDevEventLog a_elog)
{
    *a_pszReply = COsXmlTask::ReportStatusFail();
    if (a_pblock == nullptr || a_pblock->posxml == nullptr)
        return true;
    *a_pszReply = DevEventDispatch(*a_pblock->posxml, *a_pblock->posxmltask, a_pvObject, a_szTask, a_pblock->blReplied,
                                   a_eunanswered, a_pblock->blClose, a_elog);
    return a_pblock->blClose;
}
