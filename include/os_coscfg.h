// The configuration store behind g_poscfg: values by section and tag, paths, identity and system facts.
#pragma once

#include "os_coscfg_paths.h"
#include "os_types.h"
#include "os_coscfg_store.h"

class COsCfgImpl;
struct OsFileInfo;
enum EOSFILEACCESS : uint32_t;

class OS_EXPORT COsCfg
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------
    // Construction sets g_poscfg to this object first, then loads the configuration.
    COsCfg(const char* uniqueName, EOSCFGENTITY entity, const char* argumentsXml, const OsCfgVersion* version,
           bool forceSetAccess, const char* programPath);
    ~COsCfg();
    COsCfg(const COsCfg&) = delete;
    COsCfg& operator=(const COsCfg&) = delete;

    // The store. Get never returns null while the object has an implementation; the text is the store's own.
    const char* Get(uint32_t section, uint32_t tag) const;
    EOSSTS Set(uint32_t section, uint32_t tag, const char* value, bool owned);
    const char* Get(const char* section, const char* tag) const;
    EOSSTS Set(const char* section, const char* tag, const char* value, bool owned);
    void Load();
    void SetModelName(const char* name);
    static char** GetThrowAwayPointer();
    static bool DisableCreateDirectory();
    static void DisableCreateDirectory(bool raise);

    // Members that have no effect on this platform.
    EOSSTS WriteRegistry(EOSCFGREGISTRY kind, const char* key, const char* value);
    void CreateSecurityAttributes(const char* name);
    void DestroySecurityAttributes();
    void* GetSecurityAttributesFile();
    void* GetSecurityAttributesEvent();
    void* GetSecurityAttributesMutex();
    static bool IsDebugging();
    static bool IsDebuggingLive();
    static int IsWia();
    static bool IsWiaDisabled();

    // System constants and brand: usable before any singleton exists.
    static const char* SysConstGetAll(bool reset);
    static const char* SysConstGetValue(const char* name, const char* defaultValue, bool* found);
    static int TlsSecurityLevel();
    static const char* GetBrandValue(const char* name);
    static const char* GetBrandValue(EOSCFGBRANDTAG tag);
    static const char* GetBrandCompanyNameShortForPath();
    static bool BrandGetCopyright(char* buffer, size_t size);
    const char* GetBrandXml(uint32_t indent, bool report);

    // Environment: usable before any singleton exists.
    static EOSSTS GetEnv(const char* name, const char* defaultValue, size_t size, char* buffer, bool unicode);
    static int GetEnvLong(const char* name, int defaultValue);
    static bool GetEnvBool(const char* name, bool defaultValue);
    static EOSSTS ExistEnv(const char* name);
    static EOSSTS SetEnv(const char* name, const char* value);
    static EOSSTS SetEnvUtf8ToUnicode(const char* name, const char* value);
    static OsCfgEnvPair* GetEnvList();
    static void DebugDelay(const char* variableName);

    // Services arguments handed to child processes and to libraries loaded by this thread.
    static void ServicesArgumentsSetAndLock(bool set);
    static void ServicesArgumentsGet(char* buffer, size_t size, bool wipe);
    static void ServicesArgumentsClear(int bits);
    static void GetLogCollectorSettings(int32_t* port, int64_t* applicationPid, int64_t* collectorPid);
    static void SetLogCollectorSettings(int32_t port, int64_t collectorPid);

    // Ini profiles, kept in a process-wide cache.
    EOSSTS ProfileGet(const char* path, const char* section, const char* key, char* value, size_t size, bool lock,
                      bool debug);
    EOSSTS ProfileSet(const char* path, const char* section, const char* key, const char* value, bool debug);
    EOSSTS ProfileDelete(const char* path, const char* section, const char* key);
    EOSSTS ProfileFlush(const char* path, bool lock, bool debug);
    EOSSTS ProfileConvertFilename(char* buffer, size_t size, const char* path, bool debug);
    EOSSTS ConstIniGet(const char* section, const char* key, char* value, size_t size);
    EOSSTS ConstIniSet(const char* section, const char* key, const char* value);
    EOSSTS ConstIniFlush(bool all);
    EOSSTS GetRegistry(EOSCFGREGISTRY kind, const char* key, char* value, size_t size, uint8_t unused);

    // Everything that decides this process's behaviour, written to "vtxoscfg*.txt" in folder (null: the log folder).
    EOSSTS Dump(const char* folder);
    // Owner and group permission bits of a file by the access asked for; 0 when they are so afterwards.
    static EOSSTS SetAccess(const char* file, EOSFILEACCESS access);
    // Protected constant ini files: every per-program "const.ini" of a model merged into "<model>_const.ini" of the
    // installation (root only), or the per-program files removed; and the scanner service's first-login hook.
    EOSSTS GenerateProtectedConstiniModeldir(const char* model, bool force, bool remove, const char* brandWord);
    EOSSTS GenerateProtectedConstiniBrand(bool force, bool remove, const char* brandWord);
    EOSSTS GenerateProtectedConstiniModeldirHelper(const char* model, const OsFileInfo* programFolder, bool force,
                                                   bool remove);
    void FirstLogin(const char* unused);
    // --- end of store, loading, environment, services arguments, ini profiles ------------------------------------

    // Identity and paths come after the store: the paths are built from its tags.

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------

    // The implementation behind g_poscfg, or null while there is none.
    static COsCfgImpl* StoreImpl();

    // Identity of the process and of its drvlet; each fact is computed once per process.
    static const char* GetDrvletModeldir();
    static const char* GetDrvletCallersuniquename();
    static const char* GetDrvletApp();
    static const char* GetDrvletIdentity();
    static const char* GetDrvletType();
    static const char* GetDrvletMode();
    static bool IsTopmostApplication();
    // "--identityb64=" and the Base64 of the identity XML, from the tracker; the caller frees it with COsMem::Free.
    static char* BuildDrvletIdentity(const char* identity, const char* modelDir, const char* configKey,
                                     const char* simModel, uint64_t pidApp, uint64_t pidDriverExt, const char* addr,
                                     const char* port, const char* portRead, const char* portWrite, bool appSave,
                                     bool devSave);
    static void GetModuleName(const void* address, char* buffer, unsigned long size, bool log);
    static void* GetHmodule();
    static bool IsLibrary();
    static bool IsQescannerservice();
    static bool IsService(bool any);
    static const char* GetUsername(char** administrator = nullptr);
    static bool IsSystemUser();
    static bool CreateConsole(int argc, char** argv, bool sudo, bool force);

    // Paths: every file and folder comes from here; up to two find-and-replace pairs fill the placeholders.
    static EOSSTS GetPath(char* buffer, unsigned long size, EOSPATH id, const char* find1 = nullptr,
                          const char* replace1 = nullptr, const char* find2 = nullptr, const char* replace2 = nullptr);
    static EOSSTS GetPathWidechar(wchar_t* buffer, unsigned long size, EOSPATH id, const char* find1 = nullptr,
                                  const char* replace1 = nullptr, const char* find2 = nullptr,
                                  const char* replace2 = nullptr);
    static const char* GetNameFromEospath(EOSPATH id);
    static EOSPATH GetEospathFromName(const char* name);
    static EOSSTS GetSpecialFolder(char* buffer, unsigned long size, EOSSPECIALFOLDER folder);
    static EOSSTS GetSpecialFolder(wchar_t* buffer, unsigned long size, EOSSPECIALFOLDER folder);
    static void SetConstIniPath(char* buffer, unsigned long size, const char* folder);
    static bool UseLegacyButtons(const char* modelFolder);

    // Log folders: the run's "log.lock" and the pruning of old runs; the local (machine) or roaming (user) folder
    // of each installed model.
    void ManageLogDirectories(const char* logPath);
    void StopManageLogDirectories(bool wait);
    static void SetLocalLogFlags();
    static bool GetLocalLogFlag(const char* model, int index, char* name, unsigned long size, bool* flag);
    static bool FixLocalLogPath(char* path, unsigned long size, const char* model, bool forceRoaming, bool anyModel);

    // System facts, gathered once per process.
    static const char* InfoGetString(EOSCFGINFO id, int index, bool log);
    static int32_t InfoGetLong(EOSCFGINFO id, int index, bool log);
    static int64_t InfoGetLongLong(EOSCFGINFO id, int index, bool log);
    static bool InfoGetBool(EOSCFGINFO id, int index, bool log);
    static int32_t NumberOfProcessors();
    static bool PcIsServerSystem();
    static const char* GetVideoInfo();
    static bool IsVirtualMachine();
    static const char* GetVersion();
    static int System(const char* command);
    static int System(const wchar_t* command);
    const char* OsjitGetReportFunctions();

    // User, profile and program folders.
    static int32_t UseUsersFolder(bool mask, EOSCFGUSELOCALORROAMING* localOrRoaming = nullptr);
    static int32_t UseUsersFolderForModeldir(const char* model);
    static bool GetUsersFolder(const char* user, char* buffer, unsigned long size, bool withModel, bool withBrand);
    static void SetVtxProfilesDir(const char* xml);
    static const char* GetVtxProfilesDir();
    static bool AreProfilesShared();
    static bool GetTwainDsm(char* buffer, unsigned long size, bool unused);
    static uint32_t NeedLocalAndRoaming();
    static bool IsXp();
    static bool IsUsersFolderRemote();

    // --- end of identity, drvlets, paths, folders, log folders, system facts -------------------------------------

private:
    COsCfgImpl* m_poscfgimpl;
};

extern "C" OS_EXPORT COsCfg* g_poscfg;
