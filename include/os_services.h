// The plain services functions: start-up and shutdown of the services layer and the arguments handed to children.
#pragma once

#include "os_coslog.h"
#include "os_types.h"

extern "C" {
// The defaults XML of this module; a host may point it elsewhere before start-up.
extern OS_EXPORT const char* g_szOsXml;

OS_EXPORT void OsServicesStart(const char* argumentsXml, bool startLogCollector, OsLogHostCallback logCallback);
OS_EXPORT void OsServicesStop();
OS_EXPORT void OsServicesProcessInterfaceOpen(const char* task, bool wipe);
OS_EXPORT void OsServicesSetArguments(const char* logPath, const char* logModel, const char* level,
                                      const char* argumentsXml, const char* rootPath, const char* legacyRootPath,
                                      const char* applicationPath, bool fromInterfaceOpen, bool forceSetAccess);
OS_EXPORT void OsServicesSetLogCollectorArguments(bool set);
}
