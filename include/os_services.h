// The plain services functions: start-up and shutdown of the services layer and the arguments handed to children.
#pragma once

#include "os_coslog.h"
#include "os_types.h"

extern "C" {
// The defaults XML of this module, a static text; a host may point it at its own text, which it keeps alive, before
// start-up.
extern OS_EXPORT const char* g_szOsXml;

// Creates the singletons (g_posmem, g_posstring, g_poslog, g_poscfg, g_poslocale) and loads the configuration.
// Counted and serialised: a second start shares the running services, and each start is paired with one
// OsServicesStop. Failures are logged, never thrown; test the singletons before use.
OS_EXPORT void OsServicesStart(const char* argumentsXml, bool startLogCollector, OsLogHostCallback logCallback);
// The last stop deletes the singletons: no other thread of the process may use the services meanwhile or after.
OS_EXPORT void OsServicesStop();
// Takes the log folder, level and identity of an "interfaceopen" task into the services arguments for children;
// other tasks are ignored. Before OsServicesStart, on the thread that will start the services.
OS_EXPORT void OsServicesProcessInterfaceOpen(const char* task, bool wipe);
// Rebuilds the services arguments that children and libraries loaded later inherit (an argumentsXml is adopted
// instead); the texts are copied. With running services the log folder, model and level given also apply to this
// process. The text is process-wide and unlocked: one thread at a time, not while another spawns a child.
OS_EXPORT void OsServicesSetArguments(const char* logPath, const char* logModel, const char* level,
                                      const char* argumentsXml, const char* rootPath, const char* legacyRootPath,
                                      const char* applicationPath, bool fromInterfaceOpen, bool forceSetAccess);
// Adds (or removes) this process's log collector to the services arguments; nothing before they exist.
OS_EXPORT void OsServicesSetLogCollectorArguments(bool set);
}
