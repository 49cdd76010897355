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

} // namespace

EOSSTS COsCfgImpl::SetDirectories(char* root, unsigned long rootSize, char* modelWord, unsigned long modelWordSize,
                                  char* brandWord, unsigned long brandWordSize, char* rootVantrel,
                                  unsigned long rootVantrelSize, char* cleared, unsigned long clearedSize,
                                  char* libraryBase, unsigned long libraryBaseSize)
{
    for (auto [buffer, size] : {std::pair{root, rootSize},
                                {modelWord, modelWordSize},
                                {brandWord, brandWordSize},
                                {rootVantrel, rootVantrelSize},
                                {cleared, clearedSize},
                                {libraryBase, libraryBaseSize}})
        if (buffer != nullptr && size != 0)
            std::memset(buffer, 0, size);
    const bool rootMode = root != nullptr || modelWord != nullptr || brandWord != nullptr || rootVantrel != nullptr ||
                          cleared != nullptr || libraryBase != nullptr;
    OsCfgFolders& f = m_oscfgfolders;
    const OsServicesDrvletInfo& drvlet = Drvlet();
    const bool overrideMode = drvlet.u8Override != 0;
    const EOSCFGENTITY entity = m_eoscfgentity;

    // 1 and 2: the main program and this library.
    if (f.m_szMainProgram[0] == '\0') {
        Put(f.m_szMainProgram, ProgramPath(false));
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MAINPROGRAM, f.m_szMainProgram, false);
    }
    char module[OS_PATH_BUFFER] = {};
    COsCfg::GetPath(module, sizeof module, OS_PATH_READABLE_FILE_MODULEPATH);
    const std::string home = DropLast(module);
    const std::string fileName(LastComponent(module));
    Put(f.m_szHomeDirectory, home);
    Put(f.m_szProgramFileName, Lower(fileName));

    // 3: the words of the library's place, root mode only.
    std::string word;
    std::string brand;
    bool inLib = false;
    if (rootMode && !overrideMode) {
        std::string folder = home;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder.find('/') == std::string::npos) {
            OS_LOG_ALWAYS("slash not found...<%s>", folder.c_str());
            return OS_STS_FAIL;
        }
        const std::string c1(LastComponent(folder));
        std::string rest = DropLast(folder);
        std::string c2 = c1;
        if (IEquals(c1, "lib")) {
            inLib = true;
            if (rest.find('/') == std::string::npos || rest == "/") {
                OS_LOG_ALWAYS("slash not found...<%s>", rest.c_str());
                return OS_STS_FAIL;
            }
            c2 = LastComponent(rest);
            rest = DropLast(rest);
        }
        word = c2;
        if (!inLib || IsPlatformFolder(c2)) {
            word.clear();
            CopyOut(libraryBase, libraryBaseSize, WithoutExtension(Lower(fileName)));
        }
        CopyOut(modelWord, modelWordSize, word);
        if (m_szCompanyNameShort[0] != '\0') {
            CopyOut(brandWord, brandWordSize,
                    IEquals(m_szCompanyNameShort, "vantrel") ? "vantrel" : m_szCompanyNameShort);
        } else {
            if (rest.find('/') == std::string::npos || rest == "/") {
                OS_LOG_ALWAYS("slash not found...<%s>", rest.c_str());
                return OS_STS_FAIL;
            }
            brand = LastComponent(rest);
            CopyOut(brandWord, brandWordSize, brand);
        }
    }

    // 4: the model word.
    const std::string arguments = ServicesArguments();
    const std::string logFile = LogFileName();
    if (drvlet.szCallersUniqueName[0] != '\0') {
        word = drvlet.szCallersUniqueName;
    } else if (!rootMode) {
        if (entity == OS_CFG_ENTITY_APPLICATION || entity == OS_CFG_ENTITY_DLL) {
            word = m_szFudge;
        } else if (entity == OS_CFG_ENTITY_DRIVER) {
            if (home.find('/') == std::string::npos) {
                OS_LOG_ALWAYS("OsFilePathSplit failed...<%s>", home.c_str());
                return OS_STS_FAIL;
            }
            word = LastComponent(home);
        } else if (IsUtilityEntity(entity)) {
            if (!arguments.empty()) {
                word = XmlContent(arguments, "logmodel");
            } else {
                std::string path = PathNormalise(logFile);
                for (int i = 0; i < 4; ++i) {
                    if (path.find('/') == std::string::npos) {
                        OS_LOG_ALWAYS("slash not found...<%s>", logFile.c_str());
                        return OS_STS_FAIL;
                    }
                    path = DropLast(path);
                }
                word = LastComponent(path);
            }
        } else {
            OS_LOG_ALWAYS("Unsupported m_eoscfgentity...%d", int(entity));
            return OS_STS_FAIL;
        }
    }

    // 5 to 7: the installation root and the writeable roots.
    const std::string companyShort = m_szCompanyNameShort[0] != '\0' ? m_szCompanyNameShort : "vantrel";
    const std::string installRoot = PathJoin(SpecialFolder(OS_SPECIALFOLDER_SYSTEMDIR), Lower(companyShort));
    std::string writeable = "/var";
    if (COsCfg::UseUsersFolder(false) != 0) {
        const std::string profile = SpecialFolder(OS_SPECIALFOLDER_CURRENTUSER_PROFILE);
        if (!profile.empty())
            writeable = PathJoin(profile, ".scannerlogs");
    }
    writeable = PathJoin(writeable, m_szRootDirectory);
    CopyOut(rootVantrel, rootVantrelSize, PathJoin(writeable, "vantrel"));
    if (rootMode) {
        if (inLib) {
            const std::string appended = brand == "vantrel" ? "vtx_vantrel" : brand;
            if (!appended.empty() && Lower(writeable).find(Lower(appended)) == std::string::npos)
                writeable = PathJoin(writeable, appended);
        }
        CopyOut(root, rootSize, writeable);
        return OS_STS_SUCCESS;
    }
    Put(f.m_szRootWriteableDirectory, writeable);
    // The shared root is the writeable one: an empty root would put shared folders into "/".
    Put(f.m_szSharedRootWriteableDirectory, writeable);
    Put(f.m_szLegacyRootWriteableDirectory, writeable);
    Put(f.m_szUserRootWriteableDirectory, writeable);

    // 8: the run's time and the root common folders.
    Put(f.m_szLogTimeStamp, RunTimeText());
    Put(f.m_szRootCommonDirectory, PathJoin(writeable, "common"));
    Put(f.m_szSharedRootCommonDirectory, PathJoin(writeable, "common"));
    Put(f.m_szLegacyRootCommonDirectory, PathJoin(writeable, "common"));
    Put(f.m_szUserRootCommonDirectory, PathJoin(writeable, "common"));

    // 9: the common folders.
    const bool overrideFolder = drvlet.szOverrideFolderName[0] != '\0';
    std::string first(LastComponent(drvlet.szLogRoot));
    if (first.empty())
        first = drvlet.szModelDir;
    if (first.empty())
        first = drvlet.szOverrideFolderName;
    if (first.empty())
        first = word;
    std::string common = PathJoin(writeable, first);
    if (overrideFolder || IsUserEntity(entity)) {
        common = PathJoin(common, "common");
    } else if (IsUtilityEntity(entity)) {
        std::string name = m_szFudge;
        if (const size_t underscore = name.find('_'); underscore != std::string::npos && name.size() - underscore < 20)
            name.resize(underscore);
        common = PathJoin(common, name);
    } else {
        OS_LOG_ALWAYS("Unsupported m_eoscfgentity...%d", int(entity));
        return OS_STS_FAIL;
    }
    Put(f.m_szCommonDirectory, common);
    Put(f.m_szSharedCommonDirectory, common);
    Put(f.m_szLegacyCommonDirectory, common);

    // 10: the device folders.
    const std::string modelFolder = drvlet.szModelDir[0] != '\0' ? std::string(drvlet.szModelDir) : word;
    Put(f.m_szSharedDeviceDirectory, PathJoin(PathJoin(writeable, modelFolder), "device"));
    Put(f.m_szLegacyDeviceDirectory, PathJoin(PathJoin(writeable, modelFolder), "device"));

    // 11: the user folders.
    std::string user;
    std::string otherUser;
    if (overrideFolder) {
        user = PathJoin(PathJoin(PathJoin(writeable, drvlet.szModelDir), drvlet.szOverrideFolderName), m_szFudge);
        otherUser = user;
    } else if (IsUserEntity(entity)) {
        user = PathJoin(PathJoin(writeable, word), std::string_view(m_szFudge) == "vtx" ? "twain" : m_szFudge);
        otherUser = user;
    } else {
        user = DropLast(PathNormalise(logFile));
        otherUser = kNotValid;
    }
    Put(f.m_szUserDirectory, user);
    Put(f.m_szSharedUserDirectory, otherUser);
    Put(f.m_szLegacyUserDirectory, otherUser);

    // 12 and 13: model roots and the remaining names.
    const std::string modelRoot = overrideFolder
                                      ? PathJoin(PathJoin(writeable, drvlet.szModelDir), drvlet.szOverrideFolderName)
                                      : PathJoin(writeable, word);
    Put(f.m_szRootModelDirectory, modelRoot);
    Put(f.m_szSharedRootModelDirectory, modelRoot);
    Put(f.m_szLegacyRootModelDirectory, modelRoot);
    Put(f.m_szUserRootModelDirectory, modelRoot);
    Put(f.m_szUsernameDirectoryLegacy,
        PathJoin(PathJoin(f.m_szLegacyRootCommonDirectory, "qescannerservice"), "users"));
    CopyOut(f.m_szUsername, sizeof f.m_szUsername, COsCfg::GetUsername());
    Put(f.m_szModelDirectory, modelFolder);
    Put(f.m_szModelDirectoryReal, drvlet.szModelDirReal[0] != '\0' ? std::string(drvlet.szModelDirReal) : word);
    Put(f.m_szMultimediaDirectory, PathJoin(PathJoin(installRoot, word), "sounds"));
    Put(f.m_szLibraryPath, module);
    Put(f.m_szLibraryName, fileName);
    Put(f.m_szSystemDirectory, installRoot);

    // 14 and 15: the log folder of this run and the folders beside it.
    std::string log;
    std::string base;
    if (IsUserEntity(entity)) {
        if (EnvSet("VTX_LOGDIR")) {
            log = Env("VTX_LOGDIR");
            ReplaceAll(log, "@@@BRAND@@@", companyShort);
            log = Lower(log);
        } else {
            log = user;
        }
        log = PathJoin(log, "log.") + f.m_szLogTimeStamp;
        base = log;
    } else if (IsUtilityEntity(entity)) {
        log = DropLast(PathNormalise(logFile));
        base = DropLast(log);
    } else {
        OS_LOG_ALWAYS("Unsupported m_eoscfgentity...%d", int(entity));
        return OS_STS_FAIL;
    }
    Put(f.m_szLogDirectory, log);
    Put(f.m_szTmpDirectory, PathJoin(log, "tmp"));
    Put(f.m_szFwDirectory, PathJoin(base, "firmware"));
    Put(f.m_szWalrusDirectory, PathJoin(base, "walrus"));
    Put(f.m_szUiDirectory, PathJoin(base, "ui"));
    Put(f.m_szDriverDirectory, user);

    // 16: the constant-ini names; a user folder that is not valid gives way to its common folder.
    bool libraryName = false;
    for (const char* name : {"device", "deviceevent", "devicemanager", "driver", "walrus", "walrusgpu", "osjit"})
        libraryName = libraryName || IEquals(UniqueName(), name);
    const auto iniIn = [](char* member, const char* folder) {
        COsCfg::SetConstIniPath(member, OS_CFG_PATH_SIZE, folder);
    };
    if (overrideMode || libraryName || IsUserEntity(entity)) {
        iniIn(f.m_szConfigFilenameConstIni, f.m_szUserDirectory);
        iniIn(f.m_szSharedConfigFilenameConstIni, std::string_view(f.m_szSharedUserDirectory) == kNotValid
                                                      ? f.m_szSharedCommonDirectory
                                                      : f.m_szSharedUserDirectory);
        iniIn(f.m_szLegacyConfigFilenameConstIni, std::string_view(f.m_szLegacyUserDirectory) == kNotValid
                                                      ? f.m_szLegacyCommonDirectory
                                                      : f.m_szLegacyUserDirectory);
    } else if (IsUtilityEntity(entity)) {
        iniIn(f.m_szConfigFilenameConstIni, f.m_szCommonDirectory);
        iniIn(f.m_szSharedConfigFilenameConstIni, f.m_szSharedCommonDirectory);
        iniIn(f.m_szLegacyConfigFilenameConstIni, f.m_szLegacyCommonDirectory);
    } else {
        OS_LOG_ALWAYS("unrecognized m_eoscfgentity...%d", int(entity));
    }

    // 17: the log file.
    if (IsUserEntity(entity))
        Put(f.m_szLogFilename, PathJoin(base, m_szFudge) + ".log");
    else if (IsUtilityEntity(entity))
        Put(f.m_szLogFilename, logFile);
    else
        OS_LOG_ALWAYS("unrecognized m_eoscfgentity...%d", int(entity));

    // 18: the tags point at the members; the store does not own them.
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
        Set(OS_CFG_SECTION_DSIDENTITY, tag, member, false);

    // 19 to 21: the writeable folders, unless logging is off altogether.
    const bool noLogging = NonZeroNumber("VTX_NOLOGGING");
    if (!noLogging) {
        CreateFolder(f.m_szLegacyRootWriteableDirectory);
        CreateFolder(f.m_szRootWriteableDirectory);
    }
    if (m_u8ForceSetAccess != 0 || Env("VTX_FORCESETACCESS").starts_with('1'))
        COsFile::SetAccess(f.m_szLegacyRootWriteableDirectory, OS_FILEACCESS_READWRITE);
    if (!noLogging) {
        CreateFolder(f.m_szRootCommonDirectory);
        CreateFolder(f.m_szCommonDirectory);
        CreateFolder(f.m_szUserDirectory);
        if (f.m_lLogFolderStatus == OS_CFG_LOGFOLDER_NOT_TRIED)
            f.m_lLogFolderStatus = CreateLogFolder(f.m_szLogDirectory);
    }

    // 22: the configuration dump, for a debugging run, unless the services are shutting down.
    if (COsLog::GetHopeless() != 99 && NonZeroNumber("VTX_DEBUG"))
        Dump(f.m_szLogDirectory);
    return OS_STS_SUCCESS;
}
