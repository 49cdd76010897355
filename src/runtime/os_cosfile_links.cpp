// Links, the processes that hold files open, and the folder placeholders of texts.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_env.h"

namespace {

const char* Shown(const char* text)
{
    return text != nullptr ? text : "(null)";
}

} // namespace

EOSSTS COsFile::CreateLink(const char* a_szFile, const char* a_szLink, const char* a_szDescription,
                           const char* a_szIconFile, int a_iIconIndex, const char* a_szDirectory, int a_iHotKey,
                           int a_iWindow, bool a_blForceUnique, bool a_blCreateLinkPath, bool a_blHard,
                           const char* a_szParams)
{
    OS_LOG_DEBUG("CreateLink: file..........<%s>", Shown(a_szFile));
    OS_LOG_DEBUG("CreateLink: link..........<%s>", Shown(a_szLink));
    OS_LOG_DEBUG("CreateLink: description...<%s>", Shown(a_szDescription));
    OS_LOG_DEBUG("CreateLink: iconfile......<%s>", Shown(a_szIconFile));
    OS_LOG_DEBUG("CreateLink: iconindex.....%d", a_iIconIndex);
    OS_LOG_DEBUG("CreateLink: directory.....<%s>", Shown(a_szDirectory));
    OS_LOG_DEBUG("CreateLink: hotkey........%d", a_iHotKey);
    OS_LOG_DEBUG("CreateLink: window........%d", a_iWindow);
    OS_LOG_DEBUG("CreateLink: forceunique...%d", int(a_blForceUnique));
    OS_LOG_DEBUG("CreateLink: linkpath......%d", int(a_blCreateLinkPath));
    OS_LOG_DEBUG("CreateLink: hard..........%d", int(a_blHard));
    OS_LOG_DEBUG("CreateLink: params........<%s>", Shown(a_szParams));
    if (a_szFile == nullptr || a_szLink == nullptr || !Exists(a_szFile)) {
        OS_LOG_ERROR("CreateLink: file not found...<%s>", Shown(a_szFile));
        return OS_STS_FILE_NOTFOUND;
    }
    const char* const slash = std::strrchr(a_szLink, '/');
    if (slash != nullptr && slash != a_szLink) {
        const std::string folder(a_szLink, size_t(slash - a_szLink));
        if (!Exists(folder.c_str()) && a_blCreateLinkPath) {
            OS_LOG_DEBUG("CreateLink: creating the link path...<%s>", folder.c_str());
            if (const EOSSTS status = Create(folder.c_str());
                status != OS_STS_SUCCESS && status != OS_STS_FILE_ALREADYEXISTS)
                OS_LOG_ERROR("CreateLink: OsFileCreateDirectory failed...<%s>", folder.c_str());
        }
    }
    // Made in the held folders, so that a folder swapped for a link puts no name into another's folder.
    vtxwalk::OsWalkPlace at;
    int result = -1;
    if (a_blHard) {
        vtxwalk::OsWalkPlace from;
        if (vtxwalk::HoldParent(a_szFile, false, vtxwalk::kSharedFolderMode, from) &&
            vtxwalk::HoldParent(a_szLink, false, vtxwalk::kSharedFolderMode, at))
            result = linkat(from.folder.Get(), from.leaf.c_str(), at.folder.Get(), at.leaf.c_str(), 0);
    } else {
        Delete(a_szLink, OS_FILETYPE_FILE, OS_BOOL_FALSE);
        if (vtxwalk::HoldParent(a_szLink, false, vtxwalk::kSharedFolderMode, at))
            result = symlinkat(a_szFile, at.folder.Get(), at.leaf.c_str());
    }
    if (result != 0)
        return errno == EACCES || errno == EPERM ? OS_STS_FILE_ACCESSDENIED : OS_STS_FAIL;
    return OS_STS_SUCCESS;
}

EOSSTS COsFile::GetLink(const char* a_szLink, char* a_szTarget, size_t a_sizetTarget, char*, size_t, char*, size_t,
                        char*, size_t)
{
    if (a_szTarget == nullptr || a_sizetTarget == 0)
        return OS_STS_BADARG;
    a_szTarget[0] = '\0';
    struct stat own
    {
    };
    if (a_szLink == nullptr || lstat(a_szLink, &own) != 0)
        return OS_STS_FILE_NOTFOUND;
    const ssize_t length = readlink(a_szLink, a_szTarget, a_sizetTarget - 1);
    if (length < 0) {
        a_szTarget[0] = '\0';
        return OS_STS_FAIL;
    }
    a_szTarget[length] = '\0';
    return OS_STS_SUCCESS;
}

namespace {

constexpr size_t kRows = 256;
constexpr size_t kOutput = 1024u * 1024u;

// The words of an lsof line: process name and id.
bool FirstWords(const std::string& line, std::string& process, uint64_t& id)
{
    const size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos)
        return false;
    const size_t b = line.find_first_of(" \t", a);
    if (b == std::string::npos)
        return false;
    const size_t c = line.find_first_not_of(" \t", b);
    if (c == std::string::npos)
        return false;
    process = line.substr(a, b - a);
    id = strtoull(line.c_str() + c, nullptr, 10);
    return true;
}

size_t ReadAll(FILE* pipe, char* buffer, size_t room)
{
    size_t got = 0;
    while (got < room) {
        const size_t part = fread(buffer + got, 1, room - got, pipe);
        if (part == 0)
            break;
        got += part;
    }
    return got;
}

// Where the file's name starts a column of a line of lsof, past its first two characters.
size_t FileColumn(const std::string& line, const char* file)
{
    size_t at = line.find(file, 2);
    while (at != std::string::npos && line[at - 1] != ' ' && line[at - 1] != '\t')
        at = line.find(file, at + 1);
    return at;
}

} // namespace

EOSSTS COsFile::FilesInUse(const char* const* a_pszFiles, OsFileAndProcess** a_pposfileandprocess,
                           bool a_blOnePerProcess, bool, bool)
{
    if (a_pszFiles == nullptr || a_pposfileandprocess == nullptr) {
        OS_LOG_ERROR("null argument...");
        return OS_STS_BADARG;
    }
    auto* const rows = reinterpret_cast<OsFileAndProcess*>(
        vtxfile::TrackedAlloc(kRows * sizeof(OsFileAndProcess), __FILE__, __LINE__, 0x100));
    *a_pposfileandprocess = rows;
    if (rows == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_LOWMEMORY;
    }
    if (a_pszFiles[0] == nullptr || a_pszFiles[0][0] == '\0')
        return OS_STS_SUCCESS;
    char command[128];
    vtxfile::Copy(command, sizeof command, "lsof -l -P -n 2>&1");
    std::unique_ptr<char[]> output(new (std::nothrow) char[kOutput]);
    if (!output) {
        OS_LOG_ERROR("OsMemQuickAlloc failed...");
        return OS_STS_SUCCESS;
    }
    FILE* pipe = nullptr;
    {
        // The shell that popen starts takes this process's environment whole.
        const OsEnvScope environment;
        pipe = popen(command, "re");
    }
    if (pipe == nullptr)
        return OS_STS_SUCCESS;
    const size_t got = ReadAll(pipe, output.get(), kOutput - 1);
    pclose(pipe);
    if (got == 0) {
        OS_LOG_ERROR("fread failed...");
        return OS_STS_SUCCESS;
    }
    const std::string_view text(output.get(), got);
    size_t count = 0;
    for (size_t start = 0; start < text.size() && count < kRows - 1;) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        for (size_t n = 0; a_pszFiles[n] != nullptr && a_pszFiles[n][0] != '\0' && count < kRows - 1; ++n) {
            const size_t at = FileColumn(line, a_pszFiles[n]);
            if (at == std::string::npos)
                continue;
            std::string process;
            uint64_t id = 0;
            if (!FirstWords(line, process, id) || id == 0)
                continue;
            bool known = false;
            for (size_t r = 0; a_blOnePerProcess && r < count && !known; ++r)
                known = rows[r].u64ProcessId == id;
            if (known)
                break;
            OsFileAndProcess& row = rows[count++];
            vtxfile::Copy(row.szProcess, sizeof row.szProcess, process.substr(0, sizeof row.szProcess - 1));
            vtxfile::Copy(row.szFile, sizeof row.szFile, line.substr(at, sizeof row.szFile - 1));
            row.u64ProcessId = id;
        }
    }
    qsort(rows, count, sizeof(OsFileAndProcess),
          [](const void* a, const void* b) { return std::memcmp(a, b, sizeof(OsFileAndProcess)); });
    return OS_STS_SUCCESS;
}

namespace {

struct Placeholder
{
    const char* szName;
    char szValue[256];
};

Placeholder s_aPlaceholders[] = {
    {"@@@SYSTEMROOT@@@", ""}, {"@@@PROGRAMFILES@@@", ""}, {"@@@PROGRAMFILESX86@@@", ""}, {"@@@PROGRAMDATA@@@", ""},
    {"@@@APPDATA@@@", ""},    {"@@@APPDATALOCAL@@@", ""}, {"@@@APPDATAROAMING@@@", ""},
};
bool s_blFoldersLoaded = false;
OsSpinWord s_foldersLock{0};

} // namespace

void COsFile::LoadFolders()
{
    OsSpinGuard guard(s_foldersLock);
    if (s_blFoldersLoaded)
        return;
    const struct
    {
        const char* szName;
        const char* szDefault;
    } environment[] = {
        {"systemroot", "C:\\Windows"},
        {"programfiles", "C:\\Program Files"},
        {"programfilesx86", "C:\\Program Files (x86)"},
    };
    for (size_t i = 0; i < 3; ++i) {
        char* const value = s_aPlaceholders[i].szValue;
        if (g_poscfg == nullptr ||
            COsCfg::GetEnv(environment[i].szName, environment[i].szDefault, 128, value, false) != OS_STS_SUCCESS)
            vtxfile::Copy(value, 128, environment[i].szDefault);
    }
    const struct
    {
        Placeholder* posplaceholder;
        EOSPATH eospath;
        size_t sizet;
    } folders[] = {
        {&s_aPlaceholders[3], OS_PATH_WRITEABLE_FOLDER_LEGACY, 128},
        {&s_aPlaceholders[4], OS_PATH_WRITEABLE_FOLDER_ROOT, 256},
        {&s_aPlaceholders[5], OS_PATH_WRITEABLE_FOLDER_LOCAL, 256},
        {&s_aPlaceholders[6], OS_PATH_WRITEABLE_FOLDER_ROAMING, 256},
    };
    for (const auto& folder : folders) {
        std::memset(folder.posplaceholder->szValue, 0, sizeof folder.posplaceholder->szValue);
        if (g_poscfg != nullptr)
            COsCfg::GetPath(folder.posplaceholder->szValue, static_cast<unsigned long>(folder.sizet), folder.eospath);
    }
    s_blFoldersLoaded = true;
}

EOSSTS COsFile::LoadFoldersFillIn(char* a_szText, size_t a_sizetText, bool a_blAll)
{
    if (a_szText == nullptr)
        return OS_STS_BADARG;
    LoadFolders();
    EOSSTS status = OS_STS_SUCCESS;
    const size_t count = a_blAll ? 7 : 3;
    for (size_t i = 0; i < count; ++i)
        status =
            COsString::SStrReplace(a_szText, a_sizetText, s_aPlaceholders[i].szName, s_aPlaceholders[i].szValue, true);
    return status;
}
