// The configuration store's private class.
#pragma once

#include "config/os_coscfg_folders.h"
#include "os_coscfg.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

class COsCfgImpl
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------
    static constexpr size_t kPathSize = 512;
    static constexpr size_t kIniBufferSize = 64 * 1024;

    COsCfgImpl(const char* uniqueName, EOSCFGENTITY entity);
    ~COsCfgImpl();
    COsCfgImpl(const COsCfgImpl&) = delete;
    COsCfgImpl& operator=(const COsCfgImpl&) = delete;

    const char* Get(uint32_t section, uint32_t tag) const;
    EOSSTS Set(uint32_t section, uint32_t tag, const char* value, bool owned);
    const char* Get(const char* section, const char* tag) const;
    EOSSTS Set(const char* section, const char* tag, const char* value, bool owned);
    // Counts the caller's table named in the arguments XML.
    void TakeCallerTable(const char* argumentsXml);
    // A store started without a caller's table takes the one a later start hands over, with its ini values; a
    // store that has one keeps it. True when the store has a caller's table afterwards.
    bool AdoptCallerTable(const char* argumentsXml);
    void Load();
    EOSSTS LoadFile(const char* path, char* buffer, const char* mode);
    // Sets the values of one ini text held in one of the buffers; mode 0 plain, 1 protected, 2 unprotected.
    // guarded: the file is root's or this user's and no one else may write it; else no value naming code or a path
    // is taken from it.
    void ApplyIniText(char* text, size_t length, int mode, const char* sectionPrefix, bool debugInUse,
                      bool guarded = true);
    void GetBrand();
    EOSSTS SetFolders(bool on);
    // Clears the caller-table entries that point into this object, so that the table outlives it safely.
    void ReleaseCallerEntries();
    OsCfgEntry* Entry(uint32_t section, uint32_t tag);
    bool ResolveNames(const char* section, const char* tag, uint32_t& sectionId, uint32_t& tagId) const;
    void WriteDefaultTexts();
    void ClearEntries();
    void SetDefaults();
    // Without a scratch buffer the files are read into the store's own buffers, whose texts the values point into;
    // with one, only the caller's table is set, each value an owned copy.
    void ReadIniFiles(char* scratch = nullptr);
    void ApplyIniValue(std::string_view section, std::string_view key, char* value);
    void PublishFolderTags();
    void PublishBrandMembers();
    void PublishProgramFacts();
    void StartLogDirectoryManager();
    // Held while the store is made and published as g_poscfg; the log-folder manager, started by the store's
    // load, waits on it so that it never reads the global before it is set.
    static std::mutex& PublicationLock();
    // Guards the folder texts that the log-folder manager thread reads or writes (the log folder, the scratch
    // path) while start-up's arguments or a dump use them.
    static std::mutex& FoldersLock();
    EOSSTS Dump(const char* folder);

    // Process-wide state of start-up and of the services arguments.
    static inline char s_szUniqueName[64]{};
    static inline char s_szUniqueNameCaller[64]{};
    static inline char s_szWriteableRootPath[kPathSize]{};
    static inline char s_szInterfaceOpenUsername[256]{};
    static inline bool s_blNonOsWithoutConstIni = false;
    static inline char s_szOsServicesArguments[4096]{};
    static inline char s_szOsServicesArgumentsName[64]{};
    static inline int32_t s_iLogcollctorPort = 0;
    static inline int64_t s_processidtLogCollectorApp = 0;
    static inline int64_t s_processidtLogCollectorLc = 0;

    // The entry table, indexed [section][tag]; section 0 and tag 0 are never used.
    OsCfgEntry m_aoscfgentry[OS_CFG_SECTION_COUNT][OS_CFG_TAG_COUNT]{};
    char m_szApplication[kPathSize]{};
    char m_szFudge[128]{};
    char m_szRootDirectory[kPathSize]{};
    bool m_blCallerValuesOnly = false;
    char m_szFileData[kIniBufferSize]{};
    char m_szFileDataLegacy[kIniBufferSize]{};
    char m_szFileDataUnprotected[kIniBufferSize]{};
    char m_szUnitsBehavior[10]{};
    uint8_t m_u8ForceSetAccess = 0;
    char m_szLogDebug[16]{};
    char m_szLogFilter[128]{};
    char m_szDebugDisplayLength[16]{};
    char m_szForceUsbMonitorTimeout[16]{};
    char m_szUiTimeout[16]{};
    // Brand members.
    char m_szCompanyName[128]{};
    char m_szCompanyNameShort[128]{};
    char m_szCopyright[kPathSize]{};
    char m_szProductFamily[128]{};
    char m_szProductName[128]{};
    char m_szUrlCompany[kPathSize]{};
    char m_szUrlSupport[kPathSize]{};
    char m_szUrlSupportModel[kPathSize]{};
    char m_szMacMfgIdentity[kPathSize]{};
    char m_szServiceName[128]{};
    char m_szDefaultLanguageOnNoMatch[64]{};
    char m_szSupportedLanguages[kPathSize]{};
    char m_szTallowTitle[kPathSize]{};
    EOSCFGENTITY m_eoscfgentity = OS_CFG_ENTITY_NONE;
    // The caller's table: counts already include the unnamed row and column of id 1000.
    uint32_t m_u32CallerRows = 0;
    uint32_t m_u32CallerColumns = 0;
    const OsCfgLookup* m_poscfgcallersection = nullptr;
    const OsCfgLookup* m_poscfgcallertag = nullptr;
    OsCfgEntry* m_poscfgcallerdata = nullptr;
    OsCfgVersion m_oscfgversion{};
    // Raised when the ini files changed the major or minor version.
    uint8_t m_u8VersionOverridden = 0;
    // --- end of store, loading, environment, services arguments, ini profiles ------------------------------------

    // Identity and paths come after the store: the paths are built from its tags.

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------

    // Directory set-up: full mode with every buffer null, else root mode into the given buffers.
    EOSSTS SetDirectories(char* root, unsigned long rootSize, char* modelWord, unsigned long modelWordSize,
                          char* brandWord, unsigned long brandWordSize, char* rootVantrel,
                          unsigned long rootVantrelSize, char* cleared, unsigned long clearedSize, char* libraryBase,
                          unsigned long libraryBaseSize);
    // The user-name member (tag 20) for a service from the interface-open user or "lastuser.txt" in folder.
    void SetUser(const char* folder);
    // The directory members that SetDirectories fills; tags point into them.
    OsCfgFolders& Folders() { return m_oscfgfolders; }
    const OsCfgFolders& Folders() const { return m_oscfgfolders; }

    // Log folders: the thread entry started by loading, and the work itself (stop asked through the thread).
    static void* ManageLogDirectoriesLaunchpad(void* thread);
    void ManageLogDirectories(COsThread* thread, const char* logPath);
    void StopManageLogDirectories(bool wait);
    // Closes the run's "log.lock" (and the collector's) and deletes their folders when empty; the members
    // below do this by themselves when the object goes.
    void CloseLogLocks();

    // System facts, loaded once per process by loading or the first accessor.
    static void LoadSystemInfo();
    // Releases the system-information block and the identity's per-start flags; the services stop calls them.
    static void CleanupSystemInfo();
    static void ResetTopmost();

    // The report plug-in of this configuration object, released by the destructor.
    const char* OsjitGetReportFunctions();
    void OsjitRelease();

    // Destroyed in reverse order: the plug-in, then the manager thread, then the lock it may have taken.
    OsCfgFolders m_oscfgfolders{};
    OsCfgLogLocks m_oscfgloglocks;
    OsCfgManagerThread m_posthreadManageLog;
    OsCfgOsjit m_oscfgosjit;

    // --- end of identity, drvlets, paths, folders, log folders, system facts -------------------------------------
};

// A COsCfg method's guard for its implementation; the log line names the file that uses it.
#define OS_CFG_REQUIRE_IMPL(...)                                                                                       \
    do {                                                                                                               \
        if (m_poscfgimpl == nullptr) [[unlikely]] {                                                                    \
            OS_LOG_ALWAYS("null impl...");                                                                             \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)
