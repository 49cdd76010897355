// Directory set-up: the roots, common, user, model and log folders of a process, and their tags.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/os_coscfg_identity.h"
#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_paths_impl.h"
#include "config/os_coscfg_peers.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "runtime/os_base_log.h"

using namespace oscfg;

namespace {

constexpr const char* kNotValid = "(not valid)";

bool IsUserEntity(EOSCFGENTITY entity)
{
    return entity == OS_CFG_ENTITY_APPLICATION || entity == OS_CFG_ENTITY_DRIVER || entity == OS_CFG_ENTITY_DLL;
}

bool IsUtilityEntity(EOSCFGENTITY entity)
{
    return entity == OS_CFG_ENTITY_UTILITY || entity == OS_CFG_ENTITY_APPUTILITY;
}

bool NonZeroNumber(const char* name)
{
    return std::strtol(Env(name).c_str(), nullptr, 0) != 0;
}

void Put(char* member, std::string_view value)
{
    CopyOut(member, OS_CFG_PATH_SIZE, value);
}

bool IsPlatformFolder(std::string_view name)
{
    for (const char* platform : {"winx86", "winx64", "arm", "arm64", "linuxx86", "linuxx64", "macosx", "mips64el"})
        if (IEquals(name, platform))
            return true;
    return false;
}

std::string WithoutExtension(std::string name)
{
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name.resize(dot);
    return name;
}

// A log folder's status as the file services give it: 0 made, 261 already there, else a failure.
int32_t CreateLogFolder(const std::string& folder)
{
    return int32_t(COsFile::Create(folder.c_str()));
}

// The caller's buffers of root mode; all null in full mode.
struct RootOutputs
{
    char* root;
    unsigned long rootSize;
    char* modelWord;
    unsigned long modelWordSize;
    char* brandWord;
    unsigned long brandWordSize;
    char* rootVantrel;
    unsigned long rootVantrelSize;
    char* cleared;
    unsigned long clearedSize;
    char* libraryBase;
    unsigned long libraryBaseSize;

    bool Any() const
    {
        return root != nullptr || modelWord != nullptr || brandWord != nullptr || rootVantrel != nullptr ||
               cleared != nullptr || libraryBase != nullptr;
    }
    void Clear() const
    {
        for (auto [buffer, size] : {std::pair{root, rootSize},
                                    {modelWord, modelWordSize},
                                    {brandWord, brandWordSize},
                                    {rootVantrel, rootVantrelSize},
                                    {cleared, clearedSize},
                                    {libraryBase, libraryBaseSize}})
            if (buffer != nullptr && size != 0)
                std::memset(buffer, 0, size);
    }
};

// What the steps of one directory set-up share, in the order the steps fill it in.
struct DirectoryState
{
    DirectoryState(COsCfgImpl& cfg_, const RootOutputs& out_)
        : cfg(cfg_), f(cfg_.m_oscfgfolders), out(out_), rootMode(out_.Any()), drvlet(Drvlet()),
          overrideMode(drvlet.u8Override != 0), entity(cfg_.m_eoscfgentity)
    {
    }

    COsCfgImpl& cfg;
    OsCfgFolders& f;
    const RootOutputs& out;
    const bool rootMode;
    const OsServicesDrvletInfo& drvlet;
    const bool overrideMode;
    const EOSCFGENTITY entity;

    char module[OS_PATH_BUFFER] = {};
    std::string home;
    std::string fileName;
    std::string word;
    std::string brand;
    bool inLib = false;
    std::string arguments;
    std::string logFile;
    std::string companyShort;
    std::string installRoot;
    std::string writeable;
    bool overrideFolder = false;
    std::string modelFolder;
    std::string user;
    std::string log;
    std::string base;
};

// 1 and 2: the main program and this library.
void NameProgramAndLibrary(DirectoryState& s)
{
    OsCfgFolders& f = s.f;
    if (f.m_szMainProgram[0] == '\0') {
        Put(f.m_szMainProgram, ProgramPath(false));
        s.cfg.Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MAINPROGRAM, f.m_szMainProgram, false);
    }
    COsCfg::GetPath(s.module, sizeof s.module, OS_PATH_READABLE_FILE_MODULEPATH);
    s.home = DropLast(s.module);
    s.fileName = LastComponent(s.module);
    Put(f.m_szHomeDirectory, s.home);
    Put(f.m_szProgramFileName, Lower(s.fileName));
}

// 3: the words of the library's place, root mode only: the folder above lib/ names the model, the one above
// that the brand.
bool ReadLibraryPlace(DirectoryState& s)
{
    if (!s.rootMode || s.overrideMode)
        return true;
    const RootOutputs& out = s.out;
    std::string folder = s.home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.find('/') == std::string::npos) {
        OS_LOG_ALWAYS("slash not found...<%s>", folder.c_str());
        return false;
    }
    const std::string c1(LastComponent(folder));
    std::string rest = DropLast(folder);
    std::string c2 = c1;
    if (IEquals(c1, "lib")) {
        s.inLib = true;
        if (rest.find('/') == std::string::npos || rest == "/") {
            OS_LOG_ALWAYS("slash not found...<%s>", rest.c_str());
            return false;
        }
        c2 = LastComponent(rest);
        rest = DropLast(rest);
    }
    s.word = c2;
    if (!s.inLib || IsPlatformFolder(c2)) {
        s.word.clear();
        CopyOut(out.libraryBase, out.libraryBaseSize, WithoutExtension(Lower(s.fileName)));
    }
    CopyOut(out.modelWord, out.modelWordSize, s.word);
    const char* const companyShort = s.cfg.m_szCompanyNameShort;
    if (companyShort[0] != '\0') {
        CopyOut(out.brandWord, out.brandWordSize, IEquals(companyShort, "vantrel") ? "vantrel" : companyShort);
        return true;
    }
    if (rest.find('/') == std::string::npos || rest == "/") {
        OS_LOG_ALWAYS("slash not found...<%s>", rest.c_str());
        return false;
    }
    s.brand = LastComponent(rest);
    CopyOut(out.brandWord, out.brandWordSize, s.brand);
    return true;
}

// A utility's model word is the folder four levels above its log file.
bool ModelWordFromLogFile(DirectoryState& s)
{
    std::string path = PathNormalise(s.logFile);
    for (int i = 0; i < 4; ++i) {
        if (path.find('/') == std::string::npos) {
            OS_LOG_ALWAYS("slash not found...<%s>", s.logFile.c_str());
            return false;
        }
        path = DropLast(path);
    }
    s.word = LastComponent(path);
    return true;
}

// 4: the model word, by the caller's unique name or else by the kind of program.
bool ChooseModelWord(DirectoryState& s)
{
    s.arguments = ServicesArguments();
    s.logFile = LogFileName();
    if (s.drvlet.szCallersUniqueName[0] != '\0') {
        s.word = s.drvlet.szCallersUniqueName;
        return true;
    }
    if (s.rootMode)
        return true;
    const EOSCFGENTITY entity = s.entity;
    if (entity == OS_CFG_ENTITY_APPLICATION || entity == OS_CFG_ENTITY_DLL) {
        s.word = s.cfg.m_szFudge;
    } else if (entity == OS_CFG_ENTITY_DRIVER) {
        if (s.home.find('/') == std::string::npos) {
            OS_LOG_ALWAYS("OsFilePathSplit failed...<%s>", s.home.c_str());
            return false;
        }
        s.word = LastComponent(s.home);
    } else if (IsUtilityEntity(entity)) {
        if (s.arguments.empty())
            return ModelWordFromLogFile(s);
        s.word = XmlContent(s.arguments, "logmodel");
    } else {
        OS_LOG_ALWAYS("Unsupported m_eoscfgentity...%d", int(entity));
        return false;
    }
    return true;
}

// 5 to 7: the installation root and the writeable root, under the user's profile when users get folders of
// their own.
void ChooseWriteableRoot(DirectoryState& s)
{
    s.companyShort = s.cfg.m_szCompanyNameShort[0] != '\0' ? s.cfg.m_szCompanyNameShort : "vantrel";
    s.installRoot = PathJoin(SpecialFolder(OS_SPECIALFOLDER_SYSTEMDIR), Lower(s.companyShort));
    s.writeable = "/var";
    if (COsCfg::UseUsersFolder(false) != 0) {
        const std::string profile = SpecialFolder(OS_SPECIALFOLDER_CURRENTUSER_PROFILE);
        if (!profile.empty())
            s.writeable = PathJoin(profile, ".scannerlogs");
    }
    s.writeable = PathJoin(s.writeable, s.cfg.m_szRootDirectory);
    CopyOut(s.out.rootVantrel, s.out.rootVantrelSize, PathJoin(s.writeable, "vantrel"));
}

// Root mode ends with the root, which a library in a lib/ folder extends by its brand.
void HandOutRoot(const DirectoryState& s)
{
    std::string writeable = s.writeable;
    if (s.inLib) {
        const std::string appended = s.brand == "vantrel" ? "vtx_vantrel" : s.brand;
        if (!appended.empty() && Lower(writeable).find(Lower(appended)) == std::string::npos)
            writeable = PathJoin(writeable, appended);
    }
    CopyOut(s.out.root, s.out.rootSize, writeable);
}

// 7 and 8: the roots, the run's time and the root common folders.
void SetRootFolders(DirectoryState& s)
{
    OsCfgFolders& f = s.f;
    Put(f.m_szRootWriteableDirectory, s.writeable);
    // The shared root is the writeable one: an empty root would put shared folders into "/".
    Put(f.m_szSharedRootWriteableDirectory, s.writeable);
    Put(f.m_szLegacyRootWriteableDirectory, s.writeable);
    Put(f.m_szUserRootWriteableDirectory, s.writeable);
    Put(f.m_szLogTimeStamp, RunTimeText());
    Put(f.m_szRootCommonDirectory, PathJoin(s.writeable, "common"));
    Put(f.m_szSharedRootCommonDirectory, PathJoin(s.writeable, "common"));
    Put(f.m_szLegacyRootCommonDirectory, PathJoin(s.writeable, "common"));
    Put(f.m_szUserRootCommonDirectory, PathJoin(s.writeable, "common"));
}

// 9: the common folders.
bool SetCommonFolders(DirectoryState& s)
{
    const OsServicesDrvletInfo& drvlet = s.drvlet;
    s.overrideFolder = drvlet.szOverrideFolderName[0] != '\0';
    std::string first(LastComponent(drvlet.szLogRoot));
    if (first.empty())
        first = drvlet.szModelDir;
    if (first.empty())
        first = drvlet.szOverrideFolderName;
    if (first.empty())
        first = s.word;
    std::string common = PathJoin(s.writeable, first);
    if (s.overrideFolder || IsUserEntity(s.entity)) {
        common = PathJoin(common, "common");
    } else if (IsUtilityEntity(s.entity)) {
        std::string name = s.cfg.m_szFudge;
        if (const size_t underscore = name.find('_'); underscore != std::string::npos && name.size() - underscore < 20)
            name.resize(underscore);
        common = PathJoin(common, name);
    } else {
        OS_LOG_ALWAYS("Unsupported m_eoscfgentity...%d", int(s.entity));
        return false;
    }
    Put(s.f.m_szCommonDirectory, common);
    Put(s.f.m_szSharedCommonDirectory, common);
    Put(s.f.m_szLegacyCommonDirectory, common);
    return true;
}

// 10 and 11: the device folders and the user folders.
void SetDeviceAndUserFolders(DirectoryState& s)
{
    const OsServicesDrvletInfo& drvlet = s.drvlet;
    OsCfgFolders& f = s.f;
    s.modelFolder = drvlet.szModelDir[0] != '\0' ? std::string(drvlet.szModelDir) : s.word;
    Put(f.m_szSharedDeviceDirectory, PathJoin(PathJoin(s.writeable, s.modelFolder), "device"));
    Put(f.m_szLegacyDeviceDirectory, PathJoin(PathJoin(s.writeable, s.modelFolder), "device"));

    const char* const fudge = s.cfg.m_szFudge;
    std::string otherUser;
    if (s.overrideFolder) {
        s.user = PathJoin(PathJoin(PathJoin(s.writeable, drvlet.szModelDir), drvlet.szOverrideFolderName), fudge);
        otherUser = s.user;
    } else if (IsUserEntity(s.entity)) {
        s.user = PathJoin(PathJoin(s.writeable, s.word), std::string_view(fudge) == "vtx" ? "twain" : fudge);
        otherUser = s.user;
    } else {
        s.user = DropLast(PathNormalise(s.logFile));
        otherUser = kNotValid;
    }
    Put(f.m_szUserDirectory, s.user);
    Put(f.m_szSharedUserDirectory, otherUser);
    Put(f.m_szLegacyUserDirectory, otherUser);
}

// 12 and 13: model roots and the remaining names.
void SetModelRootsAndNames(DirectoryState& s)
{
    const OsServicesDrvletInfo& drvlet = s.drvlet;
    OsCfgFolders& f = s.f;
    const std::string modelRoot = s.overrideFolder
                                      ? PathJoin(PathJoin(s.writeable, drvlet.szModelDir), drvlet.szOverrideFolderName)
                                      : PathJoin(s.writeable, s.word);
    Put(f.m_szRootModelDirectory, modelRoot);
    Put(f.m_szSharedRootModelDirectory, modelRoot);
    Put(f.m_szLegacyRootModelDirectory, modelRoot);
    Put(f.m_szUserRootModelDirectory, modelRoot);
    Put(f.m_szUsernameDirectoryLegacy,
        PathJoin(PathJoin(f.m_szLegacyRootCommonDirectory, "qescannerservice"), "users"));
    CopyOut(f.m_szUsername, sizeof f.m_szUsername, COsCfg::GetUsername());
    Put(f.m_szModelDirectory, s.modelFolder);
    Put(f.m_szModelDirectoryReal, drvlet.szModelDirReal[0] != '\0' ? std::string(drvlet.szModelDirReal) : s.word);
    Put(f.m_szMultimediaDirectory, PathJoin(PathJoin(s.installRoot, s.word), "sounds"));
    Put(f.m_szLibraryPath, s.module);
    Put(f.m_szLibraryName, s.fileName);
    Put(f.m_szSystemDirectory, s.installRoot);
}

// 14 and 15: the log folder of this run and the folders beside it.
bool SetLogFolders(DirectoryState& s)
{
    OsCfgFolders& f = s.f;
    if (IsUserEntity(s.entity)) {
        if (EnvSet("VTX_LOGDIR")) {
            s.log = Env("VTX_LOGDIR");
            ReplaceAll(s.log, "@@@BRAND@@@", s.companyShort);
            s.log = Lower(s.log);
        } else {
            s.log = s.user;
        }
        s.log = PathJoin(s.log, "log.") + f.m_szLogTimeStamp;
        s.base = s.log;
    } else if (IsUtilityEntity(s.entity)) {
        s.log = DropLast(PathNormalise(s.logFile));
        s.base = DropLast(s.log);
    } else {
        OS_LOG_ALWAYS("Unsupported m_eoscfgentity...%d", int(s.entity));
        return false;
    }
    Put(f.m_szLogDirectory, s.log);
    Put(f.m_szTmpDirectory, PathJoin(s.log, "tmp"));
    Put(f.m_szFwDirectory, PathJoin(s.base, "firmware"));
    Put(f.m_szWalrusDirectory, PathJoin(s.base, "walrus"));
    Put(f.m_szUiDirectory, PathJoin(s.base, "ui"));
    Put(f.m_szDriverDirectory, s.user);
    return true;
}

// 16: the constant-ini names; a user folder that is not valid gives way to its common folder.
void SetConstIniNames(const DirectoryState& s)
{
    OsCfgFolders& f = s.f;
    bool libraryName = false;
    for (const char* name : {"device", "deviceevent", "devicemanager", "driver", "walrus", "walrusgpu", "osjit"})
        libraryName = libraryName || IEquals(UniqueName(), name);
    const auto iniIn = [](char* member, const char* folder) {
        COsCfg::SetConstIniPath(member, OS_CFG_PATH_SIZE, folder);
    };
    if (s.overrideMode || libraryName || IsUserEntity(s.entity)) {
        iniIn(f.m_szConfigFilenameConstIni, f.m_szUserDirectory);
        iniIn(f.m_szSharedConfigFilenameConstIni, std::string_view(f.m_szSharedUserDirectory) == kNotValid
                                                      ? f.m_szSharedCommonDirectory
                                                      : f.m_szSharedUserDirectory);
        iniIn(f.m_szLegacyConfigFilenameConstIni, std::string_view(f.m_szLegacyUserDirectory) == kNotValid
                                                      ? f.m_szLegacyCommonDirectory
                                                      : f.m_szLegacyUserDirectory);
    } else if (IsUtilityEntity(s.entity)) {
        iniIn(f.m_szConfigFilenameConstIni, f.m_szCommonDirectory);
        iniIn(f.m_szSharedConfigFilenameConstIni, f.m_szSharedCommonDirectory);
        iniIn(f.m_szLegacyConfigFilenameConstIni, f.m_szLegacyCommonDirectory);
    } else {
        OS_LOG_ALWAYS("unrecognized m_eoscfgentity...%d", int(s.entity));
    }
}

// 17: the log file.
void SetLogFileName(const DirectoryState& s)
{
    if (IsUserEntity(s.entity))
        Put(s.f.m_szLogFilename, PathJoin(s.base, s.cfg.m_szFudge) + ".log");
    else if (IsUtilityEntity(s.entity))
        Put(s.f.m_szLogFilename, s.logFile);
    else
        OS_LOG_ALWAYS("unrecognized m_eoscfgentity...%d", int(s.entity));
}

// 18: the tags point at the members; the store does not own them.
void PointTagsAtFolders(COsCfgImpl& cfg, OsCfgFolders& f)
{
    const std::pair<EOSCFGTAG, char*> tags[] = {
        {OS_CFG_TAG_DRIVERDIRECTORY, f.m_szDriverDirectory},
        {OS_CFG_TAG_HOMEDIRECTORY, f.m_szHomeDirectory},
        {OS_CFG_TAG_HOMENAME, f.m_szProgramFileName},
        {OS_CFG_TAG_ROOTPATH, f.m_szRootWriteableDirectory},
        {OS_CFG_TAG_ROOTPATHSHARED, f.m_szSharedRootWriteableDirectory},
        {OS_CFG_TAG_ROOTPATHLEGACY, f.m_szLegacyRootWriteableDirectory},
        {OS_CFG_TAG_ROOTPATHUSER, f.m_szUserRootWriteableDirectory},
        {OS_CFG_TAG_LOGDIRECTORY, f.m_szLogDirectory},
        {OS_CFG_TAG_MODELDIRECTORY, f.m_szModelDirectory},
        {OS_CFG_TAG_USERDIRECTORY, f.m_szUserDirectory},
        {OS_CFG_TAG_ROOTMODELDIRECTORY, f.m_szRootModelDirectory},
        {OS_CFG_TAG_ROOTMODELDIRECTORYSHARED, f.m_szSharedRootModelDirectory},
        {OS_CFG_TAG_ROOTMODELDIRECTORYLEGACY, f.m_szLegacyRootModelDirectory},
        {OS_CFG_TAG_USERNAMEDIRECTORYLEGACY, f.m_szUsernameDirectoryLegacy},
        {OS_CFG_TAG_TMPDIRECTORY, f.m_szTmpDirectory},
        {OS_CFG_TAG_USERNAME, f.m_szUsername},
    };
    for (const auto& [tag, member] : tags)
        cfg.Set(OS_CFG_SECTION_DSIDENTITY, tag, member, false);
}

// 19 to 21: the writeable folders, unless logging is off altogether.
void CreateWriteableFolders(const COsCfgImpl& cfg, OsCfgFolders& f)
{
    const bool noLogging = NonZeroNumber("VTX_NOLOGGING");
    if (!noLogging) {
        CreateFolder(f.m_szLegacyRootWriteableDirectory);
        CreateFolder(f.m_szRootWriteableDirectory);
    }
    if (cfg.m_u8ForceSetAccess != 0 || Env("VTX_FORCESETACCESS").starts_with('1'))
        COsFile::SetAccess(f.m_szLegacyRootWriteableDirectory, OS_FILEACCESS_READWRITE);
    if (noLogging)
        return;
    CreateFolder(f.m_szRootCommonDirectory);
    CreateFolder(f.m_szCommonDirectory);
    CreateFolder(f.m_szUserDirectory);
    if (f.m_lLogFolderStatus == OS_CFG_LOGFOLDER_NOT_TRIED)
        f.m_lLogFolderStatus = CreateLogFolder(f.m_szLogDirectory);
}

} // namespace

EOSSTS COsCfgImpl::SetDirectories(char* root, unsigned long rootSize, char* modelWord, unsigned long modelWordSize,
                                  char* brandWord, unsigned long brandWordSize, char* rootVantrel,
                                  unsigned long rootVantrelSize, char* cleared, unsigned long clearedSize,
                                  char* libraryBase, unsigned long libraryBaseSize)
{
    const RootOutputs out{root,        rootSize,        modelWord, modelWordSize, brandWord,   brandWordSize,
                          rootVantrel, rootVantrelSize, cleared,   clearedSize,   libraryBase, libraryBaseSize};
    out.Clear();
    DirectoryState s(*this, out);
    NameProgramAndLibrary(s);
    if (!ReadLibraryPlace(s) || !ChooseModelWord(s))
        return OS_STS_FAIL;
    ChooseWriteableRoot(s);
    if (s.rootMode) {
        HandOutRoot(s);
        return OS_STS_SUCCESS;
    }
    SetRootFolders(s);
    if (!SetCommonFolders(s))
        return OS_STS_FAIL;
    SetDeviceAndUserFolders(s);
    SetModelRootsAndNames(s);
    if (!SetLogFolders(s))
        return OS_STS_FAIL;
    SetConstIniNames(s);
    SetLogFileName(s);
    PointTagsAtFolders(*this, s.f);
    CreateWriteableFolders(*this, s.f);

    // 22: the configuration dump, for a debugging run, unless the services are shutting down.
    if (COsLog::GetHopeless() != 99 && NonZeroNumber("VTX_DEBUG"))
        Dump(s.f.m_szLogDirectory);
    return OS_STS_SUCCESS;
}
