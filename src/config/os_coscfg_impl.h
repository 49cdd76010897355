// The configuration store's private class.
#pragma once

#include "config/os_coscfg_folders.h"
#include "os_coscfg.h"

class COsCfgImpl
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------

    // --- end of store, loading, environment, services arguments, ini profiles ------------------------------------

    // Identity and paths come after the store: the paths are built from its tags.

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------

    // Directory set-up: full mode with every buffer null, else root mode into the given buffers.
    EOSSTS SetDirectories(char* root, unsigned long rootSize, char* modelWord, unsigned long modelWordSize,
                          char* brandWord, unsigned long brandWordSize, char* rootVantrel, unsigned long rootVantrelSize,
                          char* cleared, unsigned long clearedSize, char* libraryBase, unsigned long libraryBaseSize);
    // The user-name member (tag 20) for a service from the interface-open user or "lastuser.txt" in folder.
    void SetUser(const char* folder);
    // The directory members that SetDirectories fills; tags point into them.
    OsCfgFolders& Folders() { return m_oscfgfolders; }
    const OsCfgFolders& Folders() const { return m_oscfgfolders; }

    // Log folders: the thread entry started by loading, and the work itself (stop asked through the thread).
    static void ManageLogDirectoriesLaunchpad(COsThread* thread);
    void ManageLogDirectories(COsThread* thread, const char* logPath);
    void StopManageLogDirectories(bool wait);
    // Closes the run's "log.lock" (and the collector's) and deletes their folders when empty; the destructor's part.
    void CloseLogLocks();

    // System facts, loaded once per process by loading or the first accessor.
    static void LoadSystemInfo();
    // Releases the system-information block and the identity's per-start flags; the services stop calls them.
    static void CleanupSystemInfo();
    static void ResetTopmost();

    // The report plug-in of this configuration object, released by the destructor.
    const char* OsjitGetReportFunctions();
    void OsjitRelease();

    OsCfgFolders m_oscfgfolders{};
    OsCfgLogLocks m_oscfgloglocks;
    COsThread* m_posthreadManageLog = nullptr;
    OsCfgOsjit m_oscfgosjit;

    // --- end of identity, drvlets, paths, folders, log folders, system facts -------------------------------------
};
