// What the three device-event objects share: building their dispatcher and running one task through it.
#pragma once

#include "os_types.h"

class COsXml;
class COsXmlTask;

// What a task that no handler answered gets.
enum class EDevEventUnanswered
{
    // A user change succeeds; any other task fails.
    UserChangedOnly,
    // Commands that the table lacks pass when the task is well-formed.
    AnyCommand,
};

// Creates the dispatcher and the named reply builder, registers the object as "this" and loads the command table.
// 0 on success, 1 on failure (the caller cleans up what was made).
int DevEventInit(COsXml*& a_posxml, COsXmlTask*& a_posxmltask, const char* a_szBuilder, const char* a_szClass,
                 void* a_pvObject, const char* a_szTemplate);

// Dispatches one task, logged with the PIN masked; the handlers set a_blReplied when they build the reply. Sets
// a_blClose by the close rules and returns the reply, which is the builder's buffer.
const char* DevEventDispatch(COsXml& a_osxml, COsXmlTask& a_osxmltask, void* a_pvObject, const char* a_szTask,
                             bool& a_blReplied, EDevEventUnanswered a_eunanswered, bool& a_blClose);

// The configuration written out at interfaceopen, as the log's own detail does not show it.
void DevEventDumpConfiguration();
