// The configuration store behind g_poscfg: values by section and tag, paths, identity and system facts.
#pragma once

#include "os_coscfg_paths.h"
#include "os_types.h"
#include "os_coscfg_store.h"

class COsCfgImpl;
struct OsFileInfo;
enum EOSFILEACCESS : uint32_t;

// The store is filled at start-up, before worker threads exist; afterwards any thread may read it, and a value is
// set only where no other thread reads that tag meanwhile. The statics answer before the singletons exist and from
// any thread: facts computed once per process are kept for its life, texts returned are the process's own and never
// freed by the caller unless a member says so. A member without an implementation logs and returns null,
// OS_STS_FAIL or nothing.
class OS_EXPORT COsCfg
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------
    // Construction sets g_poscfg to this object first, then loads the configuration; the destructor clears it.
    COsCfg(const char* uniqueName, EOSCFGENTITY entity, const char* argumentsXml, const OsCfgVersion* version,
           bool forceSetAccess, const char* programPath);
    ~COsCfg();
    COsCfg(const COsCfg&) = delete;
    COsCfg& operator=(const COsCfg&) = delete;

    // The store. Get never returns null while the object has an implementation: "" for an unknown or unset tag; the
    // text is the store's own, valid until that tag is set again. Set stores the pointer itself: with owned the text
    // comes from malloc and the store frees it, else the caller keeps it alive. OS_STS_BADARG for ids outside the
    // table; the name forms OS_STS_FILE_NOTFOUND for an unknown name.
    const char* Get(uint32_t section, uint32_t tag) const;
    EOSSTS Set(uint32_t section, uint32_t tag, const char* value, bool owned);
    const char* Get(const char* section, const char* tag) const;
    EOSSTS Set(const char* section, const char* tag, const char* value, bool owned);
    // Loads the configuration again, as the constructor did.
    void Load();
    void SetModelName(const char* name);
    // A shared end pointer for number parsing, whose value nobody reads.
    static char** GetThrowAwayPointer();
    // Per thread: while raised, path resolution and COsFile::Create make no folders.
    static bool DisableCreateDirectory();
    static void DisableCreateDirectory(bool raise);

    // Members that have no effect on this platform: success, null or false (IsWia 0, IsWiaDisabled true).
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

    // System constants and brand: usable before any singleton exists. SysConstGetAll reads the constants file once
    // (reset forgets it; texts handed out before stay valid); GetValue gives the default when the name is absent and
    // says so through found. TlsSecurityLevel is 0 to 2, default 1.
    static const char* SysConstGetAll(bool reset);
    static const char* SysConstGetValue(const char* name, const char* defaultValue, bool* found);
    static int TlsSecurityLevel();
    // A brand value by name or number, "" when unknown.
    static const char* GetBrandValue(const char* name);
    static const char* GetBrandValue(EOSCFGBRANDTAG tag);
    static const char* GetBrandCompanyNameShortForPath();
    // False for no buffer or no copyright; the text is cut to fit.
    static bool BrandGetCopyright(char* buffer, size_t size);
    // The brand XML (indent 0), or an indented copy in a process-wide buffer that the next call rewrites.
    const char* GetBrandXml(uint32_t indent, bool report);

    // Environment: usable before any singleton exists. GetEnv copies the value (or the default when it is unset or
    // empty): OS_STS_SUCCESS, OS_STS_LOWMEMORY when it does not fit, OS_STS_BADARG for no name, no buffer or a size
    // under 2. The Long and Bool forms give the default for what they cannot read.
    static EOSSTS GetEnv(const char* name, const char* defaultValue, size_t size, char* buffer, bool unicode);
    static int GetEnvLong(const char* name, int defaultValue);
    static bool GetEnvBool(const char* name, bool defaultValue);
    // OS_STS_SUCCESS when set, else OS_STS_FAIL.
    static EOSSTS ExistEnv(const char* name);
    // Sets (null: removes) a variable of the process: OS_STS_BADARG for a bad name, OS_STS_LOWMEMORY. Changing the
    // environment races with any thread that reads it: only where no other thread does.
    static EOSSTS SetEnv(const char* name, const char* value);
    static EOSSTS SetEnvUtf8ToUnicode(const char* name, const char* value);
    // A snapshot of the environment, ended by a null name, owned by the store: valid until the next call or the
    // store's deletion. Null when it cannot be made.
    static OsCfgEnvPair* GetEnvList();
    // Does nothing but note the call: a place to stop a debugger.
    static void DebugDelay(const char* variableName);

    // Services arguments handed to child processes and to libraries loaded by this thread. SetAndLock(true) takes the
    // process-wide arguments lock and publishes the text into the environment; the same thread gives the lock back
    // with SetAndLock(false) once the child is spawned or the library loaded. Locks do not nest.
    static void ServicesArgumentsSetAndLock(bool set);
    // The inherited arguments into the buffer (null: the process's own text); "" when there are none.
    static void ServicesArgumentsGet(char* buffer, size_t size, bool wipe);
    // Bits: 1 the text, 2 this thread's variables (and the shared ones in the top-most application, or with 4), 8
    // every services variable, 16 the log-collector settings.
    static void ServicesArgumentsClear(int bits);
    // The log collector's port and process ids of this process, 0 when none; set at start-up.
    static void GetLogCollectorSettings(int32_t* port, int64_t* applicationPid, int64_t* collectorPid);
    static void SetLogCollectorSettings(int32_t port, int64_t collectorPid);

    // Ini profiles, kept in a process-wide cache under its lock (pass lock true unless the caller holds it). Get:
    // OS_STS_SUCCESS, OS_STS_FILE_NOTFOUND for no file, OS_STS_FAIL for no section or key, OS_STS_LOWMEMORY when the
    // value does not fit. Set and Delete change the cache (the common constant ini is written at once); Flush writes
    // it (null: every file). ConstIni and Registry address the process's constant ini and "registry.ini".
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

    // Everything that decides this process's behaviour, written to "vtxoscfg*.txt" in folder (null: the log folder):
    // OS_STS_SUCCESS, OS_STS_FILE_CREATEFAILED, OS_STS_FAIL.
    EOSSTS Dump(const char* folder);
    // Owner and group permission bits of a file by the access asked for: OS_STS_SUCCESS when they are so afterwards,
    // OS_STS_FAIL for a missing file or an unknown access.
    static EOSSTS SetAccess(const char* file, EOSFILEACCESS access);
    // Protected constant ini files: every per-program "const.ini" of a model merged into "<model>_const.ini" of the
    // installation (root only, else OS_STS_FILE_ACCESSDENIED), or the per-program files removed; and the scanner
    // service's first-login hook. OS_STS_SUCCESS also when there is nothing to do.
    EOSSTS GenerateProtectedConstiniModeldir(const char* model, bool force, bool remove, const char* brandWord);
    EOSSTS GenerateProtectedConstiniBrand(bool force, bool remove, const char* brandWord);
    EOSSTS GenerateProtectedConstiniModeldirHelper(const char* model, const OsFileInfo* programFolder, bool force,
                                                   bool remove);
    void FirstLogin(const char* unused);
    // --- end of store, loading, environment, services arguments, ini profiles ------------------------------------

    // Identity and paths come after the store: the paths are built from its tags.

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------

    // The implementation behind g_poscfg, or null while there is none; owned by g_poscfg.
    static COsCfgImpl* StoreImpl();

    // Identity of the process and of its drvlet; each fact is computed once per process, the texts "" when unknown.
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
    // The absolute path of the module holding address (null: the program); the buffer is empty when unknown.
    static void GetModuleName(const void* address, char* buffer, unsigned long size, bool log);
    // This library's loader handle (not to be closed), or null when the services are linked into a program.
    static void* GetHmodule();
    static bool IsLibrary();
    static bool IsQescannerservice();
    static bool IsService(bool any);
    // The configured user (VTX_USERNAME, else found once and then published in VTX_USERNAME); "" when unknown.
    static const char* GetUsername(char** administrator = nullptr);
    static bool IsSystemUser();
    // Starts the program's arguments again in a terminal window and returns true once it was started; false when a
    // terminal is attached already (unless forced) or none can be found.
    static bool CreateConsole(int argc, char** argv, bool sudo, bool force);

    // Paths: every file and folder comes from here; up to two find-and-replace pairs fill the placeholders. The
    // folders a path needs are created (unless DisableCreateDirectory). OS_STS_SUCCESS, or OS_STS_FAIL for an
    // unknown id, no buffer or a path that does not fit (no folder is made then).
    static EOSSTS GetPath(char* buffer, unsigned long size, EOSPATH id, const char* find1 = nullptr,
                          const char* replace1 = nullptr, const char* find2 = nullptr, const char* replace2 = nullptr);
    static EOSSTS GetPathWidechar(wchar_t* buffer, unsigned long size, EOSPATH id, const char* find1 = nullptr,
                                  const char* replace1 = nullptr, const char* find2 = nullptr,
                                  const char* replace2 = nullptr);
    // The name of an id ("" when unknown), and the id of a name, ignoring case (OS_PATH_UNDEFINED when unknown).
    static const char* GetNameFromEospath(EOSPATH id);
    static EOSPATH GetEospathFromName(const char* name);
    // OS_STS_FAIL when the folder is unknown here or does not fit.
    static EOSSTS GetSpecialFolder(char* buffer, unsigned long size, EOSSPECIALFOLDER folder);
    static EOSSTS GetSpecialFolder(wchar_t* buffer, unsigned long size, EOSSPECIALFOLDER folder);
    // The "const.ini" of folder (none: the path in buffer), a leftover "const.ini.txt" renamed to it.
    static void SetConstIniPath(char* buffer, unsigned long size, const char* folder);
    // Whether the model's buttons are watched the older way; true also when that cannot be told.
    static bool UseLegacyButtons(const char* modelFolder);

    // Log folders: the run's "log.lock" and the pruning of old runs on the "managelogdirectories" thread, which the
    // owner starts and stops (the destructor stops it too); the local (machine) or roaming (user) folder of each
    // installed model, under a process-wide lock.
    void ManageLogDirectories(const char* logPath);
    void StopManageLogDirectories(bool wait);
    static void SetLocalLogFlags();
    // By model (index < 0): whether its logs stay local (no model: whether all do). By index: the index-th model's
    // name and flag, false past the end.
    static bool GetLocalLogFlag(const char* model, int index, char* name, unsigned long size, bool* flag);
    // Moves a path under the writeable root to the roaming folder when the model's logs are roaming; true when it
    // was changed. A moved path that does not fit leaves it as it was.
    static bool FixLocalLogPath(char* path, unsigned long size, const char* model, bool forceRoaming, bool anyModel);

    // System facts, gathered once per process (available memory anew each time). A fact that does not exist gives
    // "(nodata)", 0 or false; index picks the processor.
    static const char* InfoGetString(EOSCFGINFO id, int index, bool log);
    static int32_t InfoGetLong(EOSCFGINFO id, int index, bool log);
    static int64_t InfoGetLongLong(EOSCFGINFO id, int index, bool log);
    static bool InfoGetBool(EOSCFGINFO id, int index, bool log);
    static int32_t NumberOfProcessors();
    static bool PcIsServerSystem();
    // A report of the displays, found once through lshw.
    static const char* GetVideoInfo();
    static bool IsVirtualMachine();
    // This library's dotted version, from its version resource or the version tags.
    static const char* GetVersion();
    // Runs the command through the shell and waits: its exit code, or -1 when it could not run or was killed. The
    // shell interprets the text: never pass outside input.
    static int System(const char* command);
    static int System(const wchar_t* command);
    // The report of the optional plug-in, asked once; null when there is none. The text is the plug-in's.
    const char* OsjitGetReportFunctions();

    // User, profile and program folders; the answers from the system constants are settled once per process.
    // GetUsersFolder and GetTwainDsm fill the buffer and return whether that folder or file exists.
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

// The process's configuration, set by OsServicesStart and cleared by OsServicesStop; test it before use.
extern "C" OS_EXPORT COsCfg* g_poscfg;
