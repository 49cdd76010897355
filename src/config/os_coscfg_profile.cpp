// Ini profiles: keyed reads and writes of ini files through a process-wide cache of sixteen files, the per-user
// constant ini, the registry emulation and the redirection of diagnostic sections to protected or debug files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_text.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cossocket.h"
#include "os_cossync.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"

namespace {

using oscfgtext::ContainsNoCase;
using oscfgtext::EndsNoCase;
using oscfgtext::EqualNoCase;
using oscfgtext::StartsNoCase;

constexpr size_t kProfiles = 16;
constexpr size_t kProfileTextSize = 8192;
constexpr size_t kProfilePathSize = 512;

struct OsCfgProfile
{
    bool dirty = false;
    bool partial = false; // the file was longer than the text area
    struct timespec fileTime
    {
    };
    off_t fileSize = 0;
    std::string path; // empty: free
    std::vector<std::string> lines;
};

OsCfgProfile s_aoscfgprofile[kProfiles];
OsSpinWord s_vpvProfileLock{0};

class ProfileLock
{
public:
    explicit ProfileLock(bool take) : m_blTaken(take)
    {
        if (m_blTaken)
            COsSync::SpinLock(&s_vpvProfileLock);
    }
    ~ProfileLock()
    {
        if (m_blTaken)
            COsSync::SpinUnlock(&s_vpvProfileLock);
    }
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

private:
    bool m_blTaken;
};

struct RedirectSettings
{
    bool loaded = false;
    bool protectedIni = true;
    bool debugIni = true;
    std::string constRedirect;
    std::string debugRedirect;
};

RedirectSettings& Settings()
{
    static RedirectSettings settings;
    if (!settings.loaded) {
        settings.loaded = true;
        settings.protectedIni = EqualNoCase(COsCfg::SysConstGetValue("UseProtectedConstIni", "yes", nullptr), "yes");
        settings.debugIni =
            settings.protectedIni && EqualNoCase(COsCfg::SysConstGetValue("UseDebugIni", "yes", nullptr), "yes");
        char value[kProfilePathSize] = {};
        if (COsCfg::GetEnv("VTX_CONSTINI", "", sizeof value, value, false) == OS_STS_SUCCESS) {
            COsFile::PathNormalize(value, '/');
            settings.constRedirect = value;
        }
        value[0] = '\0';
        if (COsCfg::GetEnv("VTX_DEBUGINI", "", sizeof value, value, false) == OS_STS_SUCCESS) {
            COsFile::PathNormalize(value, '/');
            settings.debugRedirect = value;
        }
        OS_LOG_DEBUG("const redirect=<%s>", settings.constRedirect.c_str());
        OS_LOG_DEBUG("debug redirect=<%s>", settings.debugRedirect.c_str());
    }
    return settings;
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0;
}

std::string PathOf(EOSPATH id)
{
    char path[kProfilePathSize] = {};
    if (COsCfg::GetPath(path, sizeof path, id) != OS_STS_SUCCESS)
        return {};
    return path;
}

std::string Normalised(const char* path)
{
    char copy[kProfilePathSize] = {};
    oscfgtext::CopyCut(copy, oscfgtext::View(path));
    COsFile::PathNormalize(copy, '/');
    return copy;
}

std::string FileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Folder(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

std::string Join(std::string folder, std::string_view part)
{
    if (!folder.empty() && folder.back() != '/')
        folder.push_back('/');
    return folder.append(part);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The protected ini can name libraries to load: its folders belong to whoever installed it.
void CreateProtectedFolder(const std::string& folder)
{
    std::string partial;
    for (size_t at = 0; at <= folder.size(); ++at) {
        if (at == folder.size() || (folder[at] == '/' && at > 0)) {
            partial = folder.substr(0, at);
            mkdir(partial.c_str(), 0755);
        }
    }
}

bool InsideMakerNetwork()
{
    return OsCfgInsideMakerNetwork();
}

void DeveloperOverride(std::string& path)
{
    const RedirectSettings& settings = Settings();
    if (!settings.constRedirect.empty() && path.ends_with("_const.ini") && Exists(settings.constRedirect) &&
        InsideMakerNetwork()) {
        path = settings.constRedirect;
        return;
    }
    if (!settings.debugRedirect.empty() && path.ends_with("_debug.ini") && Exists(settings.debugRedirect) &&
        InsideMakerNetwork())
        path = settings.debugRedirect;
}

std::string DebugFolder(std::string_view section)
{
    const EOSPATH base = StartsNoCase(section, "wia.") ? OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY
                                                       : OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING;
    std::string folder = Join(Join(PathOf(base), "common"), "debug");
    COsFile::Create(folder.c_str());
    return folder;
}

bool IsDiagnosticSection(std::string_view section, std::string_view key)
{
    return ContainsNoCase(section, "simulation") || ContainsNoCase(section, "images") || StartsNoCase(section, "dbg") ||
           (ContainsNoCase(section, "dsidentity") && StartsNoCase(key, "debug"));
}

void Redirect(std::string& path, std::string& section, std::string_view key, bool force)
{
    const RedirectSettings& settings = Settings();
    const std::string before = path;
    DeveloperOverride(path);
    if (path != before)
        return;
    if (!settings.protectedIni)
        return;
    const std::string name = FileName(path);
    if (name.empty() || !IsDiagnosticSection(section, key))
        return;
    if (!EqualNoCase(name, "const.ini")) {
        if (!settings.debugIni && !force)
            return;
        std::string renamed = name;
        ReplaceAll(renamed, "_const.ini", "_debug.ini");
        path = Join(DebugFolder(section), renamed);
    } else {
        const std::string parent = FileName(Folder(path));
        section = oscfgtext::LowerCopy(parent + "." + section).substr(0, 127);
        std::string base;
        const OsCfgDrvletFacts& drvlet = OsCfgDrvlet();
        const std::string_view unique = COsCfgImpl::s_szUniqueName;
        if (drvlet.blOverride && !drvlet.callerUniqueName.empty()) {
            base = drvlet.callerUniqueName;
        } else if (StartsNoCase(unique, "drvlet")) {
            base = "drvlet";
            if (!section.starts_with("drvlettst."))
                section = ("drvlettst." + section).substr(0, 127);
        } else if (StartsNoCase(unique, "qecfgmgr")) {
            base = "drvlet";
            if (!section.starts_with("qecfgmgr."))
                section = ("qecfgmgr." + section).substr(0, 127);
        } else {
            base = unique;
        }
        if (settings.debugIni) {
            path = Join(DebugFolder(section), base + "_debug.ini");
        } else {
            const std::string folder = Folder(PathOf(OS_PATH_READABLE_FILE_PROTECTED_CONSTINI));
            CreateProtectedFolder(folder);
            path = Join(folder, base + "_const.ini");
        }
    }
    DeveloperOverride(path);
}

// --- the cache ------------------------------------------------------------------------------------------------------

size_t TextSize(const std::vector<std::string>& lines)
{
    size_t size = 1; // the empty line that ends the area
    for (const std::string& line : lines)
        size += line.size() + 1;
    return size;
}

bool IsKeyLine(std::string_view line)
{
    return !line.starts_with(";") && line.find('=') != std::string_view::npos;
}

} // namespace

std::vector<std::string> OsCfgProfileLines(std::string_view text)
{
    std::vector<std::string> lines;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n' || c == '\0') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
            continue;
        }
        line.push_back(c);
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string OsCfgProfileWrittenForm(const std::vector<std::string>& lines)
{
    std::string out;
    bool keySeen = false;
    int headers = 0;
    for (const std::string& line : lines) {
        const bool header = line.starts_with("[");
        if (header)
            ++headers;
        const bool keyLine = headers < 2 && IsKeyLine(line);
        const bool plain = !keyLine && headers < 2 && !keySeen;
        const bool noteWithValue = !keyLine && !plain && line.starts_with(";") && line.find('=') != std::string::npos;
        if (keyLine || noteWithValue)
            keySeen = true;
        else if (!plain) {
            out.append("\n");
            keySeen = false;
            headers = header ? 1 : 0;
        }
        out.append(line).append("\n");
    }
    return out;
}

namespace {

// Repeats a read or write step from the count done so far until size, the end or an error; a signal cuts
// nothing short. The count done.
template <typename Step> size_t Repeat(size_t size, Step step)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

std::string WrittenForm(const std::vector<std::string>& lines)
{
    return OsCfgProfileWrittenForm(lines);
}

bool Fits(const std::vector<std::string>& lines)
{
    return TextSize(lines) <= kProfileTextSize && WrittenForm(lines).size() <= kProfileTextSize;
}

bool Load(OsCfgProfile& profile, const std::string& path)
{
    int fd = vtxwalk::Open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        fd = vtxwalk::Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) {
            OS_LOG_DEBUG("profile fopen failed...<%s>", path.c_str());
            return false;
        }
        OS_LOG_DEBUG("profile opened readonly...<%s>", path.c_str());
    }
    std::string text(kProfileTextSize + 1, '\0');
    const size_t total = Repeat(text.size(), [&](size_t at) { return read(fd, text.data() + at, text.size() - at); });
    struct stat info
    {
    };
    fstat(fd, &info);
    close(fd);
    profile = {};
    profile.path = path;
    profile.partial = total > kProfileTextSize;
    text.resize(total > kProfileTextSize ? kProfileTextSize : total);
    profile.fileTime = info.st_mtim;
    profile.fileSize = info.st_size;
    profile.lines = OsCfgProfileLines(text);
    return true;
}

bool SameFile(const OsCfgProfile& profile, const struct stat& info)
{
    return profile.fileTime.tv_sec == info.st_mtim.tv_sec && profile.fileTime.tv_nsec == info.st_mtim.tv_nsec &&
           profile.fileSize == info.st_size;
}

OsCfgProfile* Find(const std::string& path)
{
    for (OsCfgProfile& profile : s_aoscfgprofile) {
        if (profile.path.empty())
            return nullptr;
        if (EqualNoCase(profile.path, path))
            return &profile;
    }
    return nullptr;
}

EOSSTS Write(OsCfgProfile& profile);

// Makes room when all entries are used: every entry is written and dropped, except those whose write failed,
// which stay at the front with their changes. The first free entry, or null when none could be freed.
OsCfgProfile* Evict()
{
    size_t kept = 0;
    for (OsCfgProfile& profile : s_aoscfgprofile) {
        if (profile.dirty && Write(profile) != OS_STS_SUCCESS) {
            if (&profile != &s_aoscfgprofile[kept])
                s_aoscfgprofile[kept] = std::move(profile);
            ++kept;
        }
    }
    for (size_t i = kept; i < kProfiles; ++i)
        s_aoscfgprofile[i] = {};
    if (kept == kProfiles) {
        OS_LOG_ERROR("no profile could be written to make room...");
        return nullptr;
    }
    return &s_aoscfgprofile[kept];
}

// The entry of a path, loaded or refreshed; null when the file cannot be read.
OsCfgProfile* Fetch(const std::string& path)
{
    if (OsCfgProfile* profile = Find(path)) {
        struct stat info
        {
        };
        if (stat(path.c_str(), &info) == 0 && !SameFile(*profile, info)) {
            if (profile->dirty)
                OS_LOG_ALWAYS("we're reloading over a dirty profile...");
            OsCfgProfile fresh;
            if (Load(fresh, path))
                *profile = std::move(fresh);
        }
        return profile;
    }
    OsCfgProfile* slot = nullptr;
    for (OsCfgProfile& profile : s_aoscfgprofile) {
        if (profile.path.empty()) {
            slot = &profile;
            break;
        }
    }
    if (slot == nullptr)
        slot = Evict();
    if (slot == nullptr)
        return nullptr;
    OsCfgProfile fresh;
    if (!Load(fresh, path))
        return nullptr;
    *slot = std::move(fresh);
    return slot;
}

// The index of the section's header line, or -1.
long FindSection(const OsCfgProfile& profile, std::string_view section)
{
    for (size_t i = 0; i < profile.lines.size(); ++i) {
        const std::string_view line = profile.lines[i];
        if (line.size() == section.size() + 2 && line.front() == '[' && line.back() == ']' &&
            EqualNoCase(line.substr(1, section.size()), section))
            return static_cast<long>(i);
    }
    return -1;
}

size_t SectionEnd(const OsCfgProfile& profile, size_t header)
{
    size_t i = header + 1;
    while (i < profile.lines.size() && !profile.lines[i].starts_with("["))
        ++i;
    return i;
}

// The line of a key in the section, or -1; "@N" names the N-th line after the header.
long FindKey(const OsCfgProfile& profile, size_t header, std::string_view key)
{
    const size_t end = SectionEnd(profile, header);
    if (key.size() > 1 && key.front() == '@' &&
        key.substr(1).find_first_not_of("0123456789") == std::string_view::npos) {
        // A huge N must not wrap round to a line before the section.
        const unsigned long long n = std::strtoull(std::string(key.substr(1)).c_str(), nullptr, 10);
        if (n >= end - header - 1)
            return -1;
        const size_t index = header + 1 + static_cast<size_t>(n);
        return profile.lines[index].find('=') != std::string::npos ? static_cast<long>(index) : -1;
    }
    for (size_t i = header + 1; i < end; ++i) {
        const std::string_view line = profile.lines[i];
        if (line.size() > key.size() && line[key.size()] == '=' && EqualNoCase(line.substr(0, key.size()), key))
            return static_cast<long>(i);
    }
    return -1;
}

bool IsProtectedIni(const std::string& path)
{
    const std::string folder = Folder(PathOf(OS_PATH_READABLE_FILE_PROTECTED_CONSTINI));
    return !folder.empty() && path.starts_with(folder + "/") && path.ends_with("_const.ini");
}

void GiveToUser(int fd)
{
    const char* const user = COsCfg::GetUsername(nullptr);
    if (user == nullptr || user[0] == '\0')
        return;
    const struct passwd* const entry = getpwnam(user);
    if (entry != nullptr && fchown(fd, entry->pw_uid, entry->pw_gid) != 0)
        OS_LOG_DEBUG("fchown failed...<%s>", user);
}

EOSSTS Write(OsCfgProfile& profile)
{
    const std::string text = WrittenForm(profile.lines);
    const bool protectedIni = IsProtectedIni(profile.path);
    const mode_t mode = protectedIni ? 0644 : 0666;
    // A missing file is made new, never through a (dangling) link; in the shared and user folders none is followed.
    bool existed = Exists(profile.path);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (existed ? 0 : O_EXCL | O_NOFOLLOW);
    bool created = false;
    const int fd = vtxwalk::Open(profile.path.c_str(), flags, mode, &created);
    existed = !created;
    if (fd < 0) {
        OS_LOG_DEBUG("fail: open failed...<%s>", profile.path.c_str());
        return OS_STS_FAIL;
    }
    if (!existed && !protectedIni) {
        if (fchmod(fd, mode) != 0)
            OS_LOG_DEBUG("fchmod failed...<%s>", profile.path.c_str());
        GiveToUser(fd);
    }
    const size_t written =
        Repeat(text.size(), [&](size_t at) { return write(fd, text.data() + at, text.size() - at); });
    struct stat info
    {
    };
    const bool good = written == text.size() && fsync(fd) == 0 && fstat(fd, &info) == 0;
    close(fd);
    if (!good) {
        OS_LOG_DEBUG("fail: open failed...<%s>", profile.path.c_str());
        return OS_STS_FAIL;
    }
    profile.dirty = false;
    profile.fileTime = info.st_mtim;
    profile.fileSize = info.st_size;
    OS_LOG_DEBUG("profile successfully written...<%s>", profile.path.c_str());
    return OS_STS_SUCCESS;
}

bool ConvertFilename(std::string& out, const std::string& path, bool debug)
{
    const RedirectSettings& settings = Settings();
    out = path;
    if (!settings.protectedIni || EndsNoCase(path, "_const.ini") || EndsNoCase(path, "_debug.ini") ||
        ContainsNoCase(path, "\\log.") || ContainsNoCase(path, "/log.") ||
        !ContainsNoCase(path, COsCfg::GetBrandCompanyNameShortForPath()))
        return true;
    std::string rest = path;
    for (const EOSPATH folder : {OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, OS_PATH_WRITEABLE_FOLDER_BRAND_USER,
                                 OS_PATH_WRITEABLE_FOLDER_BRAND_SHARED}) {
        const std::string remove = PathOf(folder);
        if (!remove.empty())
            ReplaceAll(rest, remove, "");
    }
    const size_t first = rest.find_first_not_of("/\\");
    if (first == std::string::npos) {
        OS_LOG_ALWAYS("tokenizing failed...");
        return false;
    }
    const std::string component = rest.substr(first, rest.find_first_of("/\\", first) - first);
    if (debug && settings.debugIni) {
        // The file the redirection names: "M_debug.ini" in the debug folder itself.
        out = Join(DebugFolder(""), component + "_debug.ini");
        return true;
    }
    std::string base = PathOf(OS_PATH_READABLE_FILE_COMMON_CONSTINI);
    ReplaceAll(base, ".ini", "");
    out = Join(base, component + "_const.ini");
    return true;
}

EOSSTS FlushLocked(const std::string& given, bool debug)
{
    std::string converted;
    if (!ConvertFilename(converted, given, debug))
        return OS_STS_FAIL;
    OsCfgProfile* const first = Find(converted);
    OsCfgProfile* const second = EqualNoCase(converted, given) ? nullptr : Find(given);
    if (first == nullptr && second == nullptr) {
        OS_LOG_DEBUG("fail: file not found in our ini profile cache...<%s>", converted.c_str());
        return OS_STS_FAIL;
    }
    EOSSTS status = OS_STS_SUCCESS;
    for (OsCfgProfile* profile : {first, second}) {
        if (profile != nullptr && profile->dirty && Write(*profile) != OS_STS_SUCCESS)
            status = OS_STS_FAIL;
    }
    if (EndsNoCase(converted, "_const.ini")) {
        std::string debugName = FileName(converted);
        debugName.replace(debugName.size() - std::strlen("_const.ini"), std::string::npos, "_debug.ini");
        for (OsCfgProfile& profile : s_aoscfgprofile) {
            if (profile.path.empty())
                break;
            if (profile.dirty && EndsNoCase(profile.path, debugName) && Write(profile) != OS_STS_SUCCESS)
                status = OS_STS_FAIL;
        }
    }
    return status;
}

EOSSTS FlushAllLocked()
{
    EOSSTS status = OS_STS_SUCCESS;
    for (OsCfgProfile& profile : s_aoscfgprofile) {
        if (profile.path.empty())
            break;
        if (profile.dirty && Write(profile) != OS_STS_SUCCESS)
            status = OS_STS_FAIL;
    }
    return status;
}

EOSSTS GetLocked(const std::string& path, const std::string& section, const char* key, char* value, size_t size)
{
    if (!Exists(path))
        return OS_STS_FILE_NOTFOUND;
    OsCfgProfile* const profile = Fetch(path);
    if (profile == nullptr)
        return OS_STS_FAIL;
    const long header = FindSection(*profile, section);
    if (header < 0 || key == nullptr || key[0] == '\0')
        return OS_STS_FAIL;
    const long line = FindKey(*profile, static_cast<size_t>(header), key);
    if (line < 0)
        return OS_STS_FAIL;
    const std::string& text = profile->lines[static_cast<size_t>(line)];
    const std::string_view found = std::string_view(text).substr(text.find('=') + 1);
    if (value == nullptr || size == 0)
        return OS_STS_SUCCESS;
    return oscfgtext::Copy(value, size, found) ? OS_STS_SUCCESS : OS_STS_LOWMEMORY;
}

// The entry of a file that a write needs, created empty when missing.
OsCfgProfile* FetchForChange(const std::string& path, bool create, bool* made)
{
    if (Find(path) != nullptr)
        return Fetch(path);
    if (create && !Exists(path)) {
        // Created as the flush creates a file, since that flush will find it existing.
        const bool protectedIni = IsProtectedIni(path);
        const int fd = vtxwalk::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     protectedIni ? 0644 : 0666);
        if (fd >= 0) {
            if (!protectedIni) {
                if (fchmod(fd, 0666) != 0)
                    OS_LOG_DEBUG("fchmod failed...<%s>", path.c_str());
                GiveToUser(fd);
            }
            close(fd);
            *made = true;
        }
    }
    if (!Exists(path))
        return nullptr;
    return Fetch(path);
}

bool IsCommonConstIni(const std::string& path)
{
    return EqualNoCase(path, PathOf(OS_PATH_READABLE_FILE_COMMON_CONSTINI));
}

// The entry a change goes to, once the section name is cut to its width and redirections apply; null without a
// path or section, and null and logged when there is no entry.
OsCfgProfile* ProfileForChange(const char* path, const char* section, const char* key, bool debug, bool create,
                               std::string& file, std::string& name, bool* made = nullptr)
{
    bool ignored = false;
    if (path == nullptr || section == nullptr)
        return nullptr;
    file = Normalised(path);
    name = std::string(section).substr(0, 127);
    Redirect(file, name, oscfgtext::View(key), debug);
    OsCfgProfile* const profile = FetchForChange(file, create, made != nullptr ? made : &ignored);
    if (profile == nullptr)
        OS_LOG_ERROR("failed to create profile...<%s>", file.c_str());
    return profile;
}

} // namespace

bool OsCfgInsideMakerNetwork()
{
    return COsSocket::IsVantrelCorvaneNetwork(false);
}

void OsCfgProfileReset()
{
    COsSync::SpinLock(&s_vpvProfileLock);
    for (OsCfgProfile& profile : s_aoscfgprofile)
        profile = {};
    COsSync::SpinUnlock(&s_vpvProfileLock);
    s_vpvProfileLock.store(0);
}

EOSSTS COsCfg::ProfileGet(const char* path, const char* section, const char* key, char* value, size_t size, bool lock,
                          bool debug)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const ProfileLock guard(lock);
    if (value != nullptr && size > 0)
        value[0] = '\0';
    if (path == nullptr || section == nullptr)
        return OS_STS_FAIL;
    std::string file = Normalised(path);
    std::string name = section;
    Redirect(file, name, oscfgtext::View(key), debug);
    return GetLocked(file, name, key, value, size);
}

EOSSTS COsCfg::ProfileSet(const char* path, const char* section, const char* key, const char* value, bool debug)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const ProfileLock guard(true);
    // A refused key creates no file.
    if (path != nullptr && (key == nullptr || key[0] == '\0')) {
        OS_LOG_ERROR("bad key...<%s>", Normalised(path).c_str());
        return OS_STS_FAIL;
    }
    std::string file;
    std::string name;
    bool made = false;
    OsCfgProfile* const profile = ProfileForChange(path, section, key, debug, true, file, name, &made);
    if (profile == nullptr)
        return OS_STS_FAIL;
    // A file held only in part would be cut by the next write.
    if (profile->partial)
        return OS_STS_FAIL;
    const std::string_view newValue = oscfgtext::View(value);
    std::vector<std::string> lines = profile->lines;
    const std::string keyLine = std::string(key) + "=" + std::string(newValue);
    const long header = FindSection(*profile, name);
    if (header < 0) {
        lines.push_back("[" + name + "]");
        lines.push_back(keyLine);
    } else {
        const long line = FindKey(*profile, static_cast<size_t>(header), key);
        if (line >= 0) {
            const std::string& old = lines[static_cast<size_t>(line)];
            if (std::string_view(old).substr(old.find('=') + 1) == newValue)
                return OS_STS_SUCCESS;
            lines[static_cast<size_t>(line)] = old.substr(0, old.find('=') + 1) + std::string(newValue);
        } else {
            const size_t end = SectionEnd(*profile, static_cast<size_t>(header));
            size_t insert = static_cast<size_t>(header) + 1;
            for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
                if (IsKeyLine(lines[i]))
                    insert = i + 1;
            }
            if (end == lines.size())
                insert = lines.size();
            lines.insert(lines.begin() + static_cast<long>(insert), keyLine);
        }
    }
    if (!Fits(lines)) {
        // A refused change leaves no empty file of its own making behind.
        if (made && vtxwalk::Unlink(file.c_str()) == 0)
            *profile = {};
        return OS_STS_FAIL;
    }
    profile->lines = std::move(lines);
    profile->dirty = true;
    if (IsCommonConstIni(file)) {
        const EOSSTS status = Write(*profile);
        OsCfgSysConstReload();
        return status;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsCfg::ProfileDelete(const char* path, const char* section, const char* key)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const ProfileLock guard(true);
    std::string file;
    std::string name;
    OsCfgProfile* const profile = ProfileForChange(path, section, key, false, false, file, name);
    if (profile == nullptr)
        return OS_STS_FAIL;
    const long header = FindSection(*profile, name);
    if (header < 0)
        return OS_STS_SUCCESS;
    if (key == nullptr || key[0] == '\0') {
        OS_LOG_ERROR("bad key...<%s>", file.c_str());
        return OS_STS_FAIL;
    }
    if (profile->partial)
        return OS_STS_FAIL;
    const std::string_view wanted = key;
    const size_t end = SectionEnd(*profile, static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
        const std::string_view line = profile->lines[i];
        if (line.size() > wanted.size() && line[wanted.size()] == '=' &&
            EqualNoCase(line.substr(0, wanted.size()), wanted)) {
            profile->lines.erase(profile->lines.begin() + static_cast<long>(i));
            break;
        }
    }
    profile->dirty = true;
    return OS_STS_SUCCESS;
}

EOSSTS COsCfg::ProfileFlush(const char* path, bool lock, bool debug)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const bool all = path == nullptr || path[0] == '\0';
    OS_LOG_DEBUG("trying to write profile...<%s>", all ? "(all)" : path);
    const ProfileLock guard(lock);
    if (all)
        return FlushAllLocked();
    return FlushLocked(Normalised(path), debug);
}

EOSSTS COsCfg::ProfileConvertFilename(char* buffer, size_t size, const char* path, bool debug)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    if (buffer == nullptr || size == 0 || path == nullptr || path[0] == '\0') {
        OS_LOG_ALWAYS("null or empty arg...");
        return OS_STS_FAIL;
    }
    std::string out;
    if (!ConvertFilename(out, Normalised(path), debug))
        return OS_STS_FAIL;
    return oscfgtext::Copy(buffer, size, out) ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsCfg::ConstIniGet(const char* section, const char* key, char* value, size_t size)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const std::string user = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI);
    const std::string shared = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI_SHARED);
    const std::string& file = Exists(user) ? user : shared;
    return ProfileGet(file.c_str(), section, key, value, size, true, false);
}

EOSSTS COsCfg::ConstIniSet(const char* section, const char* key, const char* value)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const std::string user = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI);
    const std::string shared = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI_SHARED);
    // A key that the set refuses makes no per-user copy either.
    if (key == nullptr || key[0] == '\0') {
        OS_LOG_ERROR("bad key...<%s>", user.c_str());
        return OS_STS_FAIL;
    }
    // Without its copy the per-user file would start empty and hide every shared setting.
    const bool copying = user != shared && !Exists(user) && Exists(shared);
    if (copying && COsFile::Copy(shared.c_str(), user.c_str(), false, false) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("CopyFile failed...<%s> <%s>", shared.c_str(), user.c_str());
        // What the failed copy left behind was made just now.
        COsFile::Delete(user.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        return OS_STS_FAIL;
    }
    const EOSSTS status = ProfileSet(user == shared ? shared.c_str() : user.c_str(), section, key, value, false);
    // A value that the set refuses leaves no per-user copy made for it, as a refused key does not.
    if (status != OS_STS_SUCCESS && copying)
        COsFile::Delete(user.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    return status;
}

EOSSTS COsCfg::ConstIniFlush(bool all)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const std::string user = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI);
    const std::string shared = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI_SHARED);
    if (user != shared && !Exists(user))
        return OS_STS_SUCCESS;
    if (all)
        return ProfileFlush(nullptr, true, false);
    return ProfileFlush(user == shared ? shared.c_str() : user.c_str(), true, false);
}

EOSSTS COsCfg::GetRegistry(EOSCFGREGISTRY kind, const char* key, char* value, size_t size, uint8_t /*unused*/)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    const char* section = nullptr;
    if (kind == OS_CFG_REGISTRY_MACHINE)
        section = "machine";
    else if (kind == OS_CFG_REGISTRY_USER)
        section = "user";
    if (section == nullptr) {
        OS_LOG_ERROR("bad a_eoscfgregistry...%d", static_cast<int>(kind));
        return OS_STS_BADARG;
    }
    std::string file = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_SYSTEMDIRECTORY);
    file = Join(Join(file, Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY)), "registry.ini");
    if (value != nullptr && size > 0)
        value[0] = '\0';
    if (!Exists(file))
        return OS_STS_FAIL;
    std::string safeKey = std::string(oscfgtext::View(key)).substr(0, 511);
    for (char& c : safeKey) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            c = '_';
    }
    return ProfileGet(file.c_str(), section, safeKey.c_str(), value, size, true, false);
}
