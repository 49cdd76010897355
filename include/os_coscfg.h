// The configuration store behind g_poscfg: values by section and tag, paths, identity and system facts.
#pragma once

#include "os_coscfg_paths.h"
#include "os_types.h"

class COsCfgImpl;

class OS_EXPORT COsCfg
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------

    // --- end of store, loading, environment, services arguments, ini profiles ------------------------------------

    // Identity and paths come after the store: the paths are built from its tags.

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------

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
