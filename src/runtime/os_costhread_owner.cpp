// Programs and files named by a file that any user may write: never run or read with more rights than that file's
// owner has.
#include "runtime/os_costhread_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"

namespace {

constexpr size_t kMaxArguments = 16;

std::mutex s_mutexDesktop;
std::string s_strDesktopUser;

thread_local const OsRunUser* t_prunuser = nullptr;

// Names the run user for the spawn on this thread while it lives.
class RunUserScope
{
public:
    explicit RunUserScope(const OsRunUser& user) { t_prunuser = &user; }
    ~RunUserScope() { t_prunuser = nullptr; }
    RunUserScope(const RunUserScope&) = delete;
    RunUserScope& operator=(const RunUserScope&) = delete;
};

std::optional<OsRunUser> FromEntry(const passwd& entry)
{
    OsRunUser user;
    user.uid = entry.pw_uid;
    user.gid = entry.pw_gid;
    user.blSwitch = entry.pw_uid != 0;
    int count = 64;
    user.groups.resize(size_t(count));
    if (::getgrouplist(entry.pw_name, user.gid, user.groups.data(), &count) < 0) {
        user.groups.resize(size_t(count));
        if (::getgrouplist(entry.pw_name, user.gid, user.groups.data(), &count) < 0)
            count = 0;
    }
    user.groups.resize(size_t(count));
    if (user.groups.empty())
        user.groups.push_back(user.gid);
    return user;
}

std::optional<OsRunUser> UserById(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> scratch(16384);
    if (::getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return FromEntry(entry);
}

std::optional<OsRunUser> UserByName(const std::string& name)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> scratch(16384);
    if (name.empty() || ::getpwnam_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    return FromEntry(entry);
}

OsRunUser Self()
{
    OsRunUser user;
    user.uid = ::geteuid();
    user.gid = ::getegid();
    return user;
}

// A process that cannot switch runs what a file of its own or of root's names, as itself.
std::optional<OsRunUser> RunUserUnprivileged(const OsNamer& namer, const char* what)
{
    const uid_t self = ::geteuid();
    const bool ownOrRoot = namer.uidOwner == 0 || namer.uidOwner == self;
    const bool carriedOk = !namer.uidCarried || *namer.uidCarried == self;
    if (ownOrRoot && carriedOk)
        return Self();
    OS_LOG_ERROR("spawn>>> named by another user's file, refused...%u <%s>", unsigned(namer.uidOwner), what);
    return std::nullopt;
}

bool OwnerAllowed(uid_t owner, const OsRunUser& user)
{
    return owner == 0 || owner == user.uid;
}

// A program that someone else may change runs their code as this user.
bool ProgramAllowed(const std::string& program, const OsRunUser& user)
{
    struct stat link
    {
    };
    struct stat target
    {
    };
    if (::lstat(program.c_str(), &link) != 0 || ::stat(program.c_str(), &target) != 0) {
        OS_LOG_ERROR("spawn>>> program not found...<%s>", program.c_str());
        return false;
    }
    if (!S_ISREG(target.st_mode)) {
        OS_LOG_ERROR("spawn>>> program is no file...<%s>", program.c_str());
        return false;
    }
    if ((S_ISLNK(link.st_mode) && !OwnerAllowed(link.st_uid, user)) || !OwnerAllowed(target.st_uid, user)) {
        OS_LOG_ERROR("spawn>>> program belongs to another user...<%s> %u", program.c_str(), unsigned(target.st_uid));
        return false;
    }
    const bool groupWrite = (target.st_mode & S_IWGRP) != 0 && target.st_gid != 0 && target.st_gid != user.gid;
    if ((target.st_mode & S_IWOTH) != 0 || groupWrite) {
        OS_LOG_ERROR("spawn>>> program writeable by others...<%s> 0%o", program.c_str(),
                     unsigned(target.st_mode & 07777));
        return false;
    }
    return true;
}

// Takes this thread's file-system identity to the user's for its life; the process's other threads keep theirs.
class FsIdentityScope
{
public:
    explicit FsIdentityScope(const OsRunUser& user) : m_blSwitched(user.blSwitch && ::geteuid() == 0)
    {
        if (!m_blSwitched)
            return;
        (void)::setfsgid(user.gid);
        (void)::setfsuid(user.uid);
        // setfsuid reports the previous value: a second call tells whether the first took.
        m_blHeld = uid_t(::setfsuid(user.uid)) == user.uid;
    }
    ~FsIdentityScope()
    {
        if (!m_blSwitched)
            return;
        (void)::setfsuid(0);
        (void)::setfsgid(0);
    }
    FsIdentityScope(const FsIdentityScope&) = delete;
    FsIdentityScope& operator=(const FsIdentityScope&) = delete;
    bool Held() const { return !m_blSwitched || m_blHeld; }

private:
    bool m_blSwitched;
    bool m_blHeld = false;
};

// From the root folder one part at a time, no link followed at any part.
OsFd OpenNoLinks(const char* path)
{
    if (path == nullptr || path[0] != '/')
        return OsFd();
    OsFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string rest(path + 1);
    while (folder) {
        const size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        if (slash == std::string::npos)
            return part.empty() ? OsFd()
                                : OsFd(::openat(folder.Get(), part.c_str(),
                                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        rest.erase(0, slash + 1);
        if (part.empty() || part == ".")
            continue;
        folder = OsFd(::openat(folder.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return OsFd();
}

} // namespace

OsNamer OsNamerOf(const char* a_szPath)
{
    OsNamer namer;
    struct stat info
    {
    };
    if (a_szPath == nullptr || ::lstat(a_szPath, &info) != 0 || !S_ISREG(info.st_mode))
        return namer;
    namer.blKnown = true;
    namer.uidOwner = info.st_uid;
    namer.devFile = info.st_dev;
    namer.inoFile = info.st_ino;
    namer.blOthersWrite = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
    return namer;
}

std::string OsCarriedOwnerMember(const OsNamer& a_namer)
{
    if (!a_namer.blKnown || a_namer.uidOwner == 0)
        return {};
    return ",\"programowner\":\"" + std::to_string(a_namer.uidOwner) + "\"";
}

bool OsWrittenByRootOrSelf(const char* a_szPath)
{
    const OsNamer namer = OsNamerOf(a_szPath);
    if (namer.blKnown && (namer.uidOwner == 0 || namer.uidOwner == ::geteuid()))
        return true;
    // A process of root's serves the logged-in user, as whom it starts the service, and the desktop user that
    // userchanged reported.
    if (namer.blKnown && ::geteuid() == 0) {
        const char* const name = g_poscfg != nullptr ? COsCfg::GetUsername() : nullptr;
        for (const std::string& user : {std::string(name != nullptr ? name : ""), OsDesktopUser()}) {
            const std::optional<OsRunUser> served = UserByName(user);
            if (served && served->uid == namer.uidOwner)
                return true;
        }
    }
    OS_LOG_ERROR("spawn>>> not written by root or this user, ignored...%u <%s>", unsigned(namer.uidOwner),
                 a_szPath != nullptr ? a_szPath : "");
    return false;
}

void OsDesktopUserSet(const char* a_szLoggedIn, const char* a_szUserName)
{
    const bool loggedIn = a_szLoggedIn != nullptr && std::string_view(a_szLoggedIn) == "true";
    const std::lock_guard guard(s_mutexDesktop);
    s_strDesktopUser = loggedIn && a_szUserName != nullptr ? a_szUserName : "";
}

std::string OsDesktopUser()
{
    const std::lock_guard guard(s_mutexDesktop);
    return s_strDesktopUser;
}

std::optional<OsRunUser> OsRunUserFor(const OsNamer& a_namer, const char* a_szWhat)
{
    const char* const what = a_szWhat != nullptr ? a_szWhat : "";
    if (!a_namer.blKnown) {
        OS_LOG_ERROR("spawn>>> the naming file's owner is unknown, refused...<%s>", what);
        return std::nullopt;
    }
    if (::geteuid() != 0)
        return RunUserUnprivileged(a_namer, what);
    std::optional<OsRunUser> user;
    if (a_namer.uidOwner != 0)
        user = UserById(a_namer.uidOwner);
    else if (a_namer.uidCarried && *a_namer.uidCarried != 0)
        user = UserById(*a_namer.uidCarried);
    else
        user = UserByName(OsDesktopUser());
    if (!user) {
        OS_LOG_ERROR("spawn>>> no user to run as, refused...%u <%s>", unsigned(a_namer.uidOwner), what);
        return user;
    }
    // A shared file that every user writes in place names nothing that root runs or reads.
    if (!user->blSwitch && a_namer.blOthersWrite) {
        OS_LOG_ERROR("spawn>>> named by a file others may write, not as root...<%s>", what);
        return std::nullopt;
    }
    return user;
}

bool OsLoggedInUserUsable()
{
    const char* const name = g_poscfg != nullptr ? COsCfg::GetUsername() : nullptr;
    const std::optional<OsRunUser> user = UserByName(name != nullptr ? name : "");
    return user && user->uid != 0;
}

const OsRunUser* OsSpawnRunUser()
{
    return t_prunuser;
}

EOSSTS OsSpawnNamedProgram(COsThread& a_thread, int32_t a_i32Flags, const OsNamer& a_namer,
                           const std::string& a_program, const std::vector<std::string>& a_arguments)
{
    const std::optional<OsRunUser> user = OsRunUserFor(a_namer, a_program.c_str());
    if (!user || !ProgramAllowed(a_program, *user))
        return OS_STS_FAIL;
    // Only a detached child changes its user; the caller's own flag for that is not needed.
    const int32_t flags = (a_i32Flags & ~OS_SPAWNFLAGS_ASUSER & ~OS_SPAWNFLAGS_STDIO) | OS_SPAWNFLAGS_DETACH;
    std::array<const char*, kMaxArguments + 1> argument{};
    for (size_t i = 0; i < a_arguments.size() && i < kMaxArguments; ++i)
        argument[i] = a_arguments[i].c_str();
    const RunUserScope scope(*user);
    const char* const program = a_program.c_str();
    return a_thread.Spawn(flags, program, program, argument[0], argument[1], argument[2], argument[3], argument[4],
                          argument[5], argument[6], argument[7], argument[8], argument[9], argument[10], argument[11],
                          argument[12], argument[13], argument[14], argument[15], static_cast<const char*>(nullptr));
}

namespace {

OsFd OpenAs(const char* what, const std::optional<OsRunUser>& user)
{
    if (!user)
        return OsFd();
    OsFd fd;
    {
        const FsIdentityScope identity(*user);
        if (!identity.Held()) {
            OS_LOG_ERROR("spawn>>> can't take the user's rights...<%s>", what);
            return OsFd();
        }
        fd = OpenNoLinks(what);
    }
    struct stat info
    {
    };
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        OS_LOG_DEBUG("spawn>>> named file not opened...<%s>", what);
        return OsFd();
    }
    if (info.st_uid != user->uid && (info.st_mode & S_IROTH) == 0) {
        OS_LOG_ERROR("spawn>>> named file is neither the user's nor readable by all...<%s>", what);
        return OsFd();
    }
    return fd;
}

} // namespace

OsFd OsOpenNamedFile(const char* a_szPath, const OsNamer& a_namer)
{
    const char* const what = a_szPath != nullptr ? a_szPath : "";
    return OpenAs(what, OsRunUserFor(a_namer, what));
}

OsFd OsOpenUsersFile(const char* a_szPath, const std::string& a_strUserName)
{
    const char* const what = a_szPath != nullptr ? a_szPath : "";
    std::optional<OsRunUser> user;
    if (::geteuid() != 0)
        user = Self();
    else if (user = UserByName(a_strUserName); !user)
        OS_LOG_DEBUG("spawn>>> no such user...<%s>", a_strUserName.c_str());
    return OpenAs(what, user);
}

EOSSTS OsWriteNamingFile(const char* a_szPath, const std::string& a_text, int a_iLockTimeoutMs)
{
    const bool root = ::geteuid() == 0 && a_szPath != nullptr;
    if (root && vtxwalk::TakeOver(a_szPath) != 0)
        OS_LOG_ERROR("OsFileWriteFile: another's file stays...<%s>", a_szPath);
    const EOSSTS status = COsFile::WriteFile(a_szPath, a_text.c_str(), false, true, a_iLockTimeoutMs, a_text.size());
    if (root)
        (void)vtxwalk::Chmod(a_szPath, vtxwalk::kTrustedFileMode);
    return status;
}

bool OsReadAll(int a_iFd, std::string& a_text)
{
    a_text.clear();
    std::array<char, 65536> block{};
    for (;;) {
        const ssize_t got = ::read(a_iFd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        a_text.append(block.data(), size_t(got));
    }
}
