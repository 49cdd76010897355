// The folders of one configuration object, its log locks and its report plug-in.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "os_types.h"

class COsThread;

inline constexpr size_t OS_CFG_PATH_SIZE = 512;
inline constexpr size_t OS_CFG_USERNAME_SIZE = 256;
// The log folder status before the first attempt to create it.
inline constexpr int32_t OS_CFG_LOGFOLDER_NOT_TRIED = 262;

// Filled by the directory set-up; directory tags point into these texts.
struct OsCfgFolders
{
    char m_szMainProgram[OS_CFG_PATH_SIZE];
    char m_szSystemDirectory[OS_CFG_PATH_SIZE];
    char m_szHomeDirectory[OS_CFG_PATH_SIZE];
    char m_szLibraryPath[OS_CFG_PATH_SIZE];
    char m_szLibraryName[OS_CFG_PATH_SIZE];
    char m_szProgramFileName[OS_CFG_PATH_SIZE];
    char m_szRootWriteableDirectory[OS_CFG_PATH_SIZE];
    char m_szSharedRootWriteableDirectory[OS_CFG_PATH_SIZE];
    char m_szLegacyRootWriteableDirectory[OS_CFG_PATH_SIZE];
    char m_szUserRootWriteableDirectory[OS_CFG_PATH_SIZE];
    char m_szRootCommonDirectory[OS_CFG_PATH_SIZE];
    char m_szSharedRootCommonDirectory[OS_CFG_PATH_SIZE];
    char m_szLegacyRootCommonDirectory[OS_CFG_PATH_SIZE];
    char m_szUserRootCommonDirectory[OS_CFG_PATH_SIZE];
    char m_szCommonDirectory[OS_CFG_PATH_SIZE];
    char m_szSharedCommonDirectory[OS_CFG_PATH_SIZE];
    char m_szLegacyCommonDirectory[OS_CFG_PATH_SIZE];
    char m_szSharedDeviceDirectory[OS_CFG_PATH_SIZE];
    char m_szLegacyDeviceDirectory[OS_CFG_PATH_SIZE];
    char m_szUserDirectory[OS_CFG_PATH_SIZE];
    char m_szSharedUserDirectory[OS_CFG_PATH_SIZE];
    char m_szLegacyUserDirectory[OS_CFG_PATH_SIZE];
    char m_szRootModelDirectory[OS_CFG_PATH_SIZE];
    char m_szSharedRootModelDirectory[OS_CFG_PATH_SIZE];
    char m_szLegacyRootModelDirectory[OS_CFG_PATH_SIZE];
    char m_szUserRootModelDirectory[OS_CFG_PATH_SIZE];
    char m_szUsernameDirectoryLegacy[OS_CFG_PATH_SIZE];
    char m_szUsername[OS_CFG_USERNAME_SIZE];
    char m_szModelDirectory[OS_CFG_PATH_SIZE];
    char m_szModelDirectoryReal[OS_CFG_PATH_SIZE];
    char m_szMultimediaDirectory[OS_CFG_PATH_SIZE];
    char m_szDriverDirectory[OS_CFG_PATH_SIZE];
    char m_szLogDirectory[OS_CFG_PATH_SIZE];
    char m_szTmpDirectory[OS_CFG_PATH_SIZE];
    char m_szFwDirectory[OS_CFG_PATH_SIZE];
    char m_szWalrusDirectory[OS_CFG_PATH_SIZE];
    char m_szUiDirectory[OS_CFG_PATH_SIZE];
    char m_szConfigFilenameConstIni[OS_CFG_PATH_SIZE];
    char m_szSharedConfigFilenameConstIni[OS_CFG_PATH_SIZE];
    char m_szLegacyConfigFilenameConstIni[OS_CFG_PATH_SIZE];
    char m_szLogFilename[OS_CFG_PATH_SIZE];
    char m_szLogTimeStamp[64];
    char m_szTmp[OS_CFG_PATH_SIZE];
    int32_t m_lLogFolderStatus = OS_CFG_LOGFOLDER_NOT_TRIED;
};

// The run's "log.lock", held with an exclusive whole-file lock while the object lives; in the log collector's
// process the same lock is also its collector lock.
class COsFile;

struct OsCfgLogLocks
{
    OsCfgLogLocks() = default;
    ~OsCfgLogLocks();
    OsCfgLogLocks(const OsCfgLogLocks&) = delete;
    OsCfgLogLocks& operator=(const OsCfgLogLocks&) = delete;
    // Unlocks and removes "log.lock", then deletes the run folder when nothing else is in it.
    void Close();

    // A temporary, exclusively shared stream: closing it unlocks and removes the file.
    COsFile* m_posfileLock = nullptr;
    char m_szLockFolder[OS_CFG_PATH_SIZE] = {};
    bool m_blCollectorLock = false;

    // The locks of the further run folders that this object manages (the log collector manages its clients'),
    // each held as the first one is; and the lock of the lists, taken by managers on other threads.
    struct RunLock
    {
        COsFile* posfile = nullptr;
        std::string folder;
    };
    std::vector<RunLock> m_aRunLocks;
    std::mutex m_mutex;
};

// The log-folder manager's thread object; deleting it stops and joins the thread.
class OsCfgManagerThread
{
public:
    OsCfgManagerThread() = default;
    ~OsCfgManagerThread();
    OsCfgManagerThread(const OsCfgManagerThread&) = delete;
    OsCfgManagerThread& operator=(const OsCfgManagerThread&) = delete;
    OsCfgManagerThread& operator=(COsThread* thread);
    COsThread* operator->() const { return m_posthread; }
    operator COsThread*() const { return m_posthread; }
    COsThread* Release();

private:
    COsThread* m_posthread = nullptr;
};

// The optional report plug-in: library handle, entry and its answer.
struct OsCfgOsjit
{
    OsCfgOsjit() = default;
    ~OsCfgOsjit();
    OsCfgOsjit(const OsCfgOsjit&) = delete;
    OsCfgOsjit& operator=(const OsCfgOsjit&) = delete;
    // Sends the plug-in an interfaceclose task and unloads it.
    void Release();

    COsFile* m_posfileLibrary = nullptr; // the loaded plug-in, through the file services' loader
    void* m_pvEntry = nullptr;
    char* m_pszReport = nullptr;
    bool m_blTried = false;
};
