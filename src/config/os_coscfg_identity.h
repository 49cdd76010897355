// The drvlet record and the identity facts of the process, shared by the identity, path and folder files.
#pragma once

#include <cstdint>
#include <string>

namespace oscfg {

// Filled once per process by OsServicesProcessDrvlets; the field widths are those callers and children see.
struct OsServicesDrvletInfo
{
    uint8_t u8Processed;
    uint8_t u8InfoPresent;
    uint8_t u8Override;
    char szModelDir[32];
    char szModelDirReal[32];
    char szCallersUniqueName[64];
    char szOverrideFolderName[128];
    char szApp[512];
    char szLogPath[512];
    char szLogRoot[512];
    char szLogLevel[16];
    char szOverride[2048];
    char szIdentity[2048];
};

OsServicesDrvletInfo& Drvlet();

// The path of the running program ("/proc/self/exe"), "" when the link cannot be read.
std::string ProgramPath(bool log);
// This library's own file.
std::string ModulePath();
// The services stop lowers the top-most flag; the next start decides it again.
void ResetTopmostFlag();

} // namespace oscfg
