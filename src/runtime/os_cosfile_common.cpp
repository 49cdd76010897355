// Small pieces that the file services share: bounded copies, configuration values, ownership, times.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "runtime/os_cosfile_impl.h"
#include "runtime/os_base_text.h"

namespace vtxfile {

bool Copy(char* target, size_t size, std::string_view text)
{
    return OsCopyText(target, size, text);
}

// Returns false and leaves the target as it was when the text does not fit whole; nothing is cut.
// With a size of 8 and 5 characters in use, a text of 2 fits, but one of 3 is refused because the
// terminator needs the last byte.
bool Append(char* target, size_t size, std::string_view text)
{
    if (target == nullptr || size == 0)
        return false;
    const size_t used = strnlen(target, size);
    // A used length equal to size means that no terminator was found, so there is no end to append
    // to; this test must come first, or size - used would leave no room to compare with.
    if (used >= size || text.size() >= size - used)
        return false;
    // memmove allows the text to lie inside the target itself.
    if (!text.empty())
        std::memmove(target + used, text.data(), text.size());
    target[used + text.size()] = '\0';
    return true;
}

std::string Join(const std::string& folder, const char* name)
{
    // An empty folder gives "/name", and a folder that already ends in "/" gets no second one.
    std::string joined = folder;
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

std::string CfgValue(uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return {};
    // A tag without a value becomes "", because a std::string must not be built from a null
    // pointer. Callers cannot tell it from a missing configuration.
    const char* const value = cfg->Get(OS_CFG_SECTION_DSIDENTITY, tag);
    return value != nullptr ? std::string(value) : std::string();
}

namespace {

// The configured user's ids; false when there is no configuration or the user is unknown here.
bool UserIds(uid_t& uid, gid_t& gid)
{
    if (g_poscfg == nullptr)
        return false;
    const char* const name = COsCfg::GetUsername();
    if (name == nullptr || *name == '\0')
        return false;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // An unknown user is no error for getpwnam_r: it returns 0 and leaves found null, so both are
    // tested. The entry's strings live in the local buffer, hence only the two numbers leave this
    // function.
    if (getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

} // namespace

void GiveToUser(int fd)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (fd < 0 || !UserIds(uid, gid))
        return;
    struct stat status
    {
    };
    if (fstat(fd, &status) == 0 && status.st_uid == uid && status.st_gid == gid)
        return;
    // Without the right to do so the file simply stays the process's own.
    if (fchown(fd, uid, gid) != 0)
        return;
}

// Links and character devices also come out as plain files, so a caller that treats links
// differently, as CopyTree does, must test for them itself.
EOSFILETYPE TypeOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return OS_FILETYPE_FOLDER;
    if (S_ISFIFO(mode) || S_ISBLK(mode) || S_ISSOCK(mode))
        return OS_FILETYPE_SPECIAL;
    return OS_FILETYPE_FILE;
}

// The record is in UTC and stays all zero when the time cannot be broken down.
void TimeToRecord(time_t seconds, OsTimeRecord* record)
{
    if (record == nullptr)
        return;
    *record = {};
    tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr)
        return;
    record->u16Year = uint16_t(parts.tm_year + 1900);
    record->u16Month = uint16_t(parts.tm_mon + 1);
    record->u16DayOfWeek = uint16_t(parts.tm_wday);
    record->u16Day = uint16_t(parts.tm_mday);
    record->u16Hour = uint16_t(parts.tm_hour);
    record->u16Minute = uint16_t(parts.tm_min);
    record->u16Second = uint16_t(parts.tm_sec);
}

// The reverse of TimeToRecord, also in UTC. The weekday is ignored, and timegm carries over days
// that a month lacks: 30 February 2023 becomes 2 March. The record must not be null.
time_t RecordToTime(const OsTimeRecord* record)
{
    tm parts{};
    parts.tm_year = int(record->u16Year) - 1900;
    parts.tm_mon = int(record->u16Month) - 1;
    parts.tm_mday = record->u16Day;
    parts.tm_hour = record->u16Hour;
    parts.tm_min = record->u16Minute;
    parts.tm_sec = record->u16Second;
    return timegm(&parts);
}

bool WildMatch(const char* pattern, const char* name, bool ignoreCase)
{
    if (pattern == nullptr || name == nullptr)
        return false;
    return COsString::StrWildCmp(pattern, name, ignoreCase) == 0;
}

// The block comes back zeroed, or null without a memory service, and is given back through
// TrackedFree.
char* TrackedAlloc(size_t size, const char* file, int line, uint32_t kind)
{
    COsMem* const mem = g_posmem;
    if (mem == nullptr)
        return nullptr;
    auto* const block = static_cast<char*>(mem->Alloc(size, file, line, kind));
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

void TrackedFree(const void* block, const char* file, int line)
{
    if (block != nullptr && g_posmem != nullptr)
        g_posmem->Free(block, file, line);
}

} // namespace vtxfile
