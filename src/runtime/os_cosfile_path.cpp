// Static path and name helpers: normalising, joining, splitting, absolute paths, safe names, rights for all
// users, temporary names and folders, and the working folder.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cwchar>

#include "os_coscfg.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_cosfile_impl.h"

namespace {

// Rewrites both kinds of slash to the given separator, in place, and folds each run of them into
// one: with '/' the text a\b//c/ becomes a/b/c/. A leading double slash is folded too, and one
// trailing separator stays.
template <class C> void Normalize(C* path, C separator)
{
    if (path == nullptr || *path == 0)
        return;
    // A text without any separator is only read and never written, not even with its own
    // characters.
    bool any = false;
    for (const C* p = path; *p != 0; ++p)
        any = any || *p == C('/') || *p == C('\\');
    if (!any)
        return;
    // The result is never longer than the input, so out cannot overtake in, and neither a second
    // buffer nor a size is needed.
    C* out = path;
    bool previous = false;
    for (const C* in = path; *in != 0; ++in) {
        const bool isSeparator = *in == C('/') || *in == C('\\');
        if (isSeparator && previous)
            continue;
        *out++ = isSeparator ? separator : *in;
        previous = isSeparator;
    }
    *out = 0;
}

// A file's path through its resolved folder, and the file itself resolved where it can be.
bool ResolveFilePath(const char* file, std::string& path)
{
    // PathSplit normalises its argument in place, so it gets a copy; a name that does not fit into
    // PATH_MAX fails here.
    char copy[PATH_MAX];
    if (!vtxfile::Copy(copy, sizeof copy, file))
        return false;
    size_t offset = 0;
    char* name = nullptr;
    COsFile::PathSplit(copy, &offset, &name);
    std::string folder;
    // The name pointer must be tested first, because PathSplit gives offset 0 both for "f" and for
    // "/f". The first resolves through ".", the second through "/"; "dir/f" has offset 3 and so
    // the folder "dir".
    if (name == copy)
        folder = ".";
    else if (offset == 0)
        folder.push_back('/'); // a file directly under the root
    else
        folder.assign(copy, offset);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr)
        return false;
    std::string joined = resolved;
    // A folder that resolves to the root already ends in its slash; every other one needs it
    // added.
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    // A link without a target cannot be resolved itself, so the resolved folder plus the plain
    // name is the answer then. The joined text has its own string because a failed realpath leaves
    // nothing usable in the buffer.
    path = realpath(joined.c_str(), resolved) != nullptr ? std::string(resolved) : joined;
    return true;
}

} // namespace

void COsFile::PathNormalize(char* a_szPath, char a_chSeparator)
{
    Normalize(a_szPath, a_chSeparator);
}

void COsFile::PathNormalize(wchar_t* a_wszPath, wchar_t a_wchSeparator)
{
    Normalize(a_wszPath, a_wchSeparator);
}

EOSSTS COsFile::PathSet(char* a_szPath, size_t a_sizetPath, const char* a_szSource)
{
    if (a_szPath == nullptr || a_szSource == nullptr || a_sizetPath == 0) {
        OS_LOG_ALWAYS("null argument...%p %d", static_cast<void*>(a_szPath), int(a_sizetPath));
        return OS_STS_BADARG;
    }
    // The length is judged on the raw source, before folding, so a text that would fit only after
    // normalising is refused. The target is then emptied, so that no caller goes on with a cut
    // path.
    if (!vtxfile::Copy(a_szPath, a_sizetPath, a_szSource)) {
        OS_LOG_ALWAYS("buffer overflow...%u <%s>", unsigned(a_sizetPath), a_szSource);
        a_szPath[0] = '\0';
        return OS_STS_FAIL;
    }
    Normalize(a_szPath, '/');
    return OS_STS_SUCCESS;
}

// Joins with a slash whatever the two parts already have, and lets normalising remove the surplus:
// "a/" and "/b" make "a///b" and then "a/b". An empty a_szPath gives a path from the root, so ""
// and "b" become "/b".
EOSSTS COsFile::PathAppend(char* a_szPath, size_t a_sizetPath, const char* a_szPart)
{
    if (a_szPath == nullptr || a_szPart == nullptr || a_sizetPath == 0)
        return OS_STS_BADARG;
    // The test of the first character keeps the look at the second one inside an empty part.
    // C:\logs goes on as \logs.
    if (a_szPart[0] != '\0' && a_szPart[1] == ':') {
        OS_LOG_DEBUG("PathAppend stripping drive letter...<%s>", a_szPart);
        a_szPart += 2;
    }
    std::string joined(a_szPath);
    joined += '/';
    joined += a_szPart;
    if (!vtxfile::Copy(a_szPath, a_sizetPath, joined))
        return OS_STS_FAIL;
    Normalize(a_szPath, '/');
    return OS_STS_SUCCESS;
}

EOSSTS COsFile::PathAppendDll(char* a_szPath, size_t a_sizetPath)
{
    if (a_szPath == nullptr) {
        OS_LOG_ALWAYS("a_szPath is null...");
        return OS_STS_BADARG;
    }
    const size_t length = strlen(a_szPath);
    // The length test keeps the pointer from falling before the start of a short name. Case is
    // ignored, so "x.SO" gets no second suffix, while "x.so.1" ends differently and becomes
    // "x.so.1.so".
    const bool hasSuffix = length >= 3 && strcasecmp(a_szPath + length - 3, ".so") == 0;
    if (!hasSuffix && !vtxfile::Append(a_szPath, a_sizetPath, ".so"))
        return OS_STS_FAIL;
    Normalize(a_szPath, '/');
    return OS_STS_SUCCESS;
}

// No suffix is added here and normalising can only shorten the text, which is why the size goes
// unused.
EOSSTS COsFile::PathAppendExe(char* a_szPath, size_t)
{
    if (a_szPath == nullptr) {
        OS_LOG_ALWAYS("a_szPath is null...");
        return OS_STS_BADARG;
    }
    Normalize(a_szPath, '/');
    return OS_STS_SUCCESS;
}

// Nothing is cut: the buffer stays one string, and the name points into it and is valid only as
// long as it is. "/a/b.txt" gives offset 2 and "b.txt"; a path that ends in a slash gives an empty
// name. Either result pointer may be null.
EOSSTS COsFile::PathSplit(char* a_szPath, size_t* a_psizetOffset, char** a_pszName)
{
    if (a_szPath == nullptr)
        return OS_STS_BADARG;
    Normalize(a_szPath, '/');
    char* const slash = std::strrchr(a_szPath, '/');
    if (a_psizetOffset != nullptr)
        *a_psizetOffset = slash != nullptr ? size_t(slash - a_szPath) : 0;
    if (a_pszName != nullptr)
        *a_pszName = slash != nullptr ? slash + 1 : a_szPath;
    return OS_STS_SUCCESS;
}

void COsFile::PathRemoveTrailingSlash(char* a_szPath)
{
    if (a_szPath == nullptr)
        return;
    Normalize(a_szPath, '/');
    // After the folding at most one slash can stand at the end, so a single cut is enough. The
    // path "/" becomes empty.
    const size_t length = strlen(a_szPath);
    if (length > 0 && a_szPath[length - 1] == '/')
        a_szPath[length - 1] = '\0';
}

// The way depends on what the name is: "." and ".." and existing folders go through realpath,
// other existing entries through ResolveFilePath. A missing absolute name is copied as it stands,
// without normalising, and a missing relative one is reported as not found.
EOSSTS COsFile::PathAbsolute(char* a_szAbsolute, size_t a_sizetAbsolute, const char* a_szName)
{
    if (a_szAbsolute == nullptr || a_sizetAbsolute == 0) {
        OS_LOG_ERROR("a_szAbsolute is null...");
        return OS_STS_FAIL;
    }
    if (a_szName == nullptr) {
        OS_LOG_ERROR("a_szName is null...");
        return OS_STS_FAIL;
    }
    if (*a_szName == '\0') {
        OS_LOG_DEBUG("a_szName is empty...");
        return OS_STS_SUCCESS;
    }
    // Cleared before the work, so that the failures below do not leave the caller's old text. For
    // the same reason a_szName must not lie in this buffer: it would be emptied before it is read.
    a_szAbsolute[0] = '\0';
    char resolved[PATH_MAX];
    const auto give = [&](const char* text) {
        if (!vtxfile::Copy(a_szAbsolute, a_sizetAbsolute, text)) {
            a_szAbsolute[0] = '\0';
            return OS_STS_FAIL;
        }
        Normalize(a_szAbsolute, '/');
        return OS_STS_SUCCESS;
    };
    if (std::strcmp(a_szName, ".") == 0 || std::strcmp(a_szName, "..") == 0) {
        if (realpath(a_szName, resolved) == nullptr) {
            OS_LOG_ERROR("realpath failed...");
            return OS_STS_FAIL;
        }
        return give(resolved);
    }
    struct stat status
    {
    };
    // stat follows links and lstat does not, so a link whose target is missing still counts as
    // existing. It is no folder then and takes the file branch below.
    if (stat(a_szName, &status) != 0 && lstat(a_szName, &status) != 0) {
        if (a_szName[0] != '/')
            return OS_STS_FILE_NOTFOUND;
        return vtxfile::Copy(a_szAbsolute, a_sizetAbsolute, a_szName) ? OS_STS_SUCCESS : OS_STS_FAIL;
    }
    if (S_ISDIR(status.st_mode)) {
        // An unresolvable folder is a failure, never some other folder.
        if (realpath(a_szName, resolved) == nullptr)
            return OS_STS_FAIL;
        return give(resolved);
    }
    std::string path;
    if (!ResolveFilePath(a_szName, path))
        return OS_STS_FAIL;
    return give(path.c_str());
}

EOSSTS COsFile::PathRedirection(int)
{
    return OS_STS_SUCCESS;
}

// Each unwanted byte is replaced by one underscore, so the length never changes: "log 1.txt"
// becomes "log_1_txt". Different names can end up the same, as "a.b" and "a b" do.
EOSSTS COsFile::GetSafeFileName(char* a_szSafe, size_t a_sizetSafe, const char* a_szName)
{
    if (a_szSafe == nullptr || a_sizetSafe == 0 || a_szName == nullptr) {
        OS_LOG_ERROR("GetSafeFileName failed (bad argument)...%p %u %p", static_cast<void*>(a_szSafe),
                     unsigned(a_sizetSafe), static_cast<const void*>(a_szName));
        return OS_STS_BADARG;
    }
    const size_t length = strlen(a_szName);
    // The NUL needs a place too.
    if (a_sizetSafe <= length) {
        OS_LOG_ERROR("GetSafeFileName failed (destination string is too short...%s", a_szName);
        return OS_STS_FAIL;
    }
    for (size_t i = 0; i < length; ++i) {
        // isalnum needs a value in the unsigned char range. The test against 0x80 then keeps a
        // locale from letting other letters through, so a two-byte UTF-8 letter turns into two
        // underscores.
        const unsigned char c = static_cast<unsigned char>(a_szName[i]);
        a_szSafe[i] = (std::isalnum(c) != 0 || c == '-' || c == '_') && c < 0x80 ? char(c) : '_';
    }
    a_szSafe[length] = '\0';
    return OS_STS_SUCCESS;
}

// Passes the owner's rights on to group and others. A given path wins over the descriptor; a
// descriptor of the caller's stays open, and only the one opened here is closed.
void COsFile::SetAccessWorld(const char* a_szPath, int a_iFd)
{
    const bool byPath = a_szPath != nullptr && *a_szPath != '\0';
    int fd = a_iFd;
    int opened = -1;
    if (byPath) {
        // Never through a link: a planted one would widen some other file.
        opened = vtxwalk::Open(a_szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        fd = opened;
    }
    struct stat status
    {
    };
    // With a descriptor, both the status and the later change of mode concern the same file. If
    // the open failed, for instance for lack of the read right, the name is looked up instead, and
    // a link ends the work.
    if (fd >= 0) {
        if (fstat(fd, &status) != 0) {
            if (opened >= 0)
                ::close(opened);
            return;
        }
    } else if (!byPath || lstat(a_szPath, &status) != 0 || S_ISLNK(status.st_mode)) {
        return;
    }
    const mode_t owner = (status.st_mode >> 6) & 07;
    if (owner != 0) {
        // Write is passed on only where the owner has no execute right: 0700 leads to 0755, 0500
        // to 0555, but 0600 to 0666. A file whose owner has no rights at all is left alone.
        mode_t wanted = owner << 6;
        if ((owner & 01) != 0)
            wanted |= 011 | ((owner & 04) != 0 ? 044 : 0);
        else
            wanted |= ((owner & 04) != 0 ? 044 : 0) | ((owner & 02) != 0 ? 022 : 0);
        // The mode changes only when a wanted bit is missing, so 0777 stays as it is. When it does
        // change, it becomes exactly the wanted mode: 0770 turns into 0755, and bits such as
        // set-user-ID go.
        if ((status.st_mode & wanted) != wanted) {
            if (fd >= 0)
                (void)fchmod(fd, wanted);
            else
                (void)vtxwalk::Chmod(a_szPath, wanted);
        }
    }
    if (opened >= 0)
        ::close(opened);
}

EOSSTS COsFile::GetCurrentDir(char* a_szDirectory, size_t a_sizetDirectory)
{
    if (a_szDirectory == nullptr || a_sizetDirectory == 0)
        return OS_STS_FAIL;
    if (getcwd(a_szDirectory, a_sizetDirectory) != nullptr)
        return OS_STS_SUCCESS;
    // ERANGE means that the buffer is too short for the path, so the caller can tell this case
    // apart and try again with a larger one.
    return errno == ERANGE ? OS_STS_LOWMEMORY : OS_STS_FAIL;
}

EOSSTS COsFile::SetCurrentDir(const char* a_szDirectory)
{
    if (a_szDirectory == nullptr || *a_szDirectory == '\0') {
        OS_LOG_ERROR("a_szDirectory is NULL or empty...");
        return OS_STS_BADARG;
    }
    OS_LOG_DEBUG("SetCurrentDir: <%s>", a_szDirectory);
    // The working folder belongs to the whole process, so this changes what relative paths mean in
    // every thread.
    return chdir(a_szDirectory) == 0 ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsFile::GetTempDirFromOs(char* a_szTempDir, size_t a_sizetTempDir)
{
    if (a_szTempDir == nullptr || a_sizetTempDir == 0)
        return OS_STS_BADARG;
    // An empty value counts like a failed lookup, because an empty folder name would turn later
    // joined paths into paths from the root.
    if (COsCfg::GetEnv("TMPDIR", "/tmp", a_sizetTempDir, a_szTempDir, false) != OS_STS_SUCCESS ||
        a_szTempDir[0] == '\0')
        vtxfile::Copy(a_szTempDir, a_sizetTempDir, "/tmp");
    return OS_STS_SUCCESS;
}

EOSSTS COsFile::GetTempDir(char* a_szTempDir, size_t a_sizetTempDir)
{
    if (a_szTempDir == nullptr) {
        OS_LOG_ERROR("a_szTempDir is null...");
        return OS_STS_BADARG;
    }
    PathSet(a_szTempDir, a_sizetTempDir, vtxfile::CfgValue(OS_CFG_TAG_TMPDIRECTORY).c_str());
    static OsSpinWord s_lock{0};
    static bool s_blCreated = false;
    // The lock and the flag are shared by all callers in the process. The guard is held during
    // Create, so a second thread waits until the first attempt is over; an empty setting leaves
    // the flag down for a later call.
    OsSpinGuard guard(s_lock);
    if (!s_blCreated && a_szTempDir[0] != '\0') {
        Create(a_szTempDir);
        s_blCreated = true;
    }
    return OS_STS_SUCCESS;
}

// Hands out a name, not a file: mkstemp makes a file to find an unused name, and that file is
// removed again before the return, so the caller has to create its own. "/tmp" and "scan" give
// "/tmp/scan" plus six characters.
EOSSTS COsFile::GetTempName(const char* a_szTempDir, char* a_szTempName, const char* a_szTempPrefix,
                            size_t a_sizetTempName)
{
    if (a_szTempDir == nullptr) {
        OS_LOG_ERROR("a_szTempDir is NULL...");
        return OS_STS_BADARG;
    }
    if (a_szTempName == nullptr) {
        OS_LOG_ERROR("a_szTempName is NULL...");
        return OS_STS_BADARG;
    }
    if (a_szTempPrefix == nullptr) {
        OS_LOG_ERROR("a_szTempPrefix is NULL...");
        return OS_STS_BADARG;
    }
    std::string pattern = a_szTempDir;
    if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\'))
        pattern += '/';
    pattern += a_szTempPrefix;
    pattern += "XXXXXX";
    for (int attempt = 0; attempt < 10; ++attempt) {
        // mkstemp writes over the X characters, so each attempt needs a fresh copy of the pattern.
        std::string name = pattern;
        const int fd = mkstemp(name.data());
        if (fd >= 0) {
            ::close(fd);
            (void)vtxwalk::Unlink(name.c_str());
            return vtxfile::Copy(a_szTempName, a_sizetTempName, name) ? OS_STS_SUCCESS : OS_STS_FAIL;
        }
        OS_LOG_ERROR("mkstemp failed, retrying...<%s>", name.c_str());
        sched_yield();
    }
    OS_LOG_ERROR("mkstemp failed...");
    return OS_STS_FAIL;
}

// Puts together the log folder, a slash, the optional stamp and the name. With the folder "/logs"
// at 14:05:09.037, "run.log" becomes "/logs/140509run.log", or "/logs/1405090037run.log" with
// milliseconds, which take four digits.
EOSSTS COsFile::GetLogTempName(const char* a_szName, char* a_szTempName, size_t a_sizetTempName, bool a_blTimeStamp,
                               bool a_blMilliseconds)
{
    if (a_szName == nullptr || a_szTempName == nullptr)
        return OS_STS_BADARG;
    PathSet(a_szTempName, a_sizetTempName, vtxfile::CfgValue(OS_CFG_TAG_LOGDIRECTORY).c_str());
    char stamp[32] = "";
    if (a_blTimeStamp) {
        OsTimeRecord now{};
        COsTime::GetLocalTime(&now);
        if (a_blMilliseconds)
            (void)snprintf(stamp, sizeof stamp, "%02d%02d%02d%04d", now.u16Hour, now.u16Minute, now.u16Second,
                           now.u16Millisecond);
        else
            (void)snprintf(stamp, sizeof stamp, "%02d%02d%02d", now.u16Hour, now.u16Minute, now.u16Second);
    }
    // The stamp is a path part, also an empty one (only the "/"); the name then follows directly.
    if (!vtxfile::Append(a_szTempName, a_sizetTempName, "/") || !vtxfile::Append(a_szTempName, a_sizetTempName, stamp))
        return OS_STS_FAIL;
    // Normalising comes before the name is added, so the characters of a_szName itself,
    // backslashes included, stay untouched.
    Normalize(a_szTempName, '/');
    if (!vtxfile::Append(a_szTempName, a_sizetTempName, a_szName))
        return OS_STS_FAIL;
    return OS_STS_SUCCESS;
}

EOSSTS COsFile::SetAccess(const char* a_szPath, EOSFILEACCESS a_eosfileaccess)
{
    return COsCfg::SetAccess(a_szPath, a_eosfileaccess);
}
