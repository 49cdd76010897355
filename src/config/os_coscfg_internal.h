// What the store's own files share: name lookups, the environment snapshot, the drvlet facts that loading and
// start-up read, and the registry of children this library started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class COsCfgImpl;

uint32_t OsCfgBuiltinSectionId(std::string_view name);
uint32_t OsCfgBuiltinTagId(std::string_view name);
uint32_t OsCfgCallerSectionId(const COsCfgImpl& impl, std::string_view name);
uint32_t OsCfgCallerTagId(const COsCfgImpl& impl, std::string_view name);

void OsCfgEnvSnapshotRelease();

// Whether the live store answers the caller's sections from this data table.
bool OsCfgCallerTableIs(const void* data);

// The services-arguments lock without a publication, for a child that needs only a stable environment while it
// starts. False, and nothing to give back, when this thread holds the lock already.
bool OsCfgArgumentsLockTake();
void OsCfgArgumentsLockGive();
// Whether this thread holds the services-arguments lock, published or not.
bool OsCfgArgumentsLockHeld();

// The drvlet facts of this process, as the drvlet processing left them.
struct OsCfgDrvletFacts
{
    bool blOverride = false;
    std::string modelFolder;
    std::string realModelFolder;
    std::string callerUniqueName;
    std::string overrideFolderName;
    std::string application;
    std::string logPath;
    std::string logLevel;
    std::string overrideText;
    std::string identity;
};
OsCfgDrvletFacts OsCfgDrvlet();

// The section prefix of protected and debug ini files, built once per process.
const std::string& OsCfgIniSectionPrefix();

void OsCfgSaneTwainVersionReset();

// A profile file's text as the cache holds it (no byte order mark, CR or empty line), and as a flush writes it.
std::vector<std::string> OsCfgProfileLines(std::string_view text);
std::string OsCfgProfileWrittenForm(const std::vector<std::string>& lines);

// Whether this computer is inside the maker's internal network, which gates the developer ini redirections.
bool OsCfgInsideMakerNetwork();

// Resets what the last stop clears: the profile cache and its lock.
void OsCfgProfileReset();
// Reloads the system constants after the common constant ini was rewritten.
void OsCfgSysConstReload();

// One "NAME=value" line of the settings dump: the name kept, a secret value masked.
std::string OsCfgDumpMaskEntry(std::string_view entry);
// Whether a setting names code, a program, a file or a folder: such a value is taken only from a file that root or
// this process's user owns and no one else may write.
bool OsCfgNamesCodeOrPath(std::string_view key);

// Children this library started, so that shutdown reaps only its own.
extern "C" void OsServicesChildStarted(uint64_t processId);
extern "C" void OsServicesChildEnded(uint64_t processId);
bool OsServicesReapOneOwnChild();
