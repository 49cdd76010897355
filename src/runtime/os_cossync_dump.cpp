// Text dumps of the object file: its layout, and the contents of one object's mapped file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_cossync_impl.h"

namespace {

// Shared by all objects of the process and atomic, so dumps made at the same time get different
// numbers. It starts at 1 in each process, so a later run can overwrite the files of an earlier
// one.
std::atomic<int> s_iDumpShareCounter{1};

// Creates a dump file in the log folder without following a planted link.
FILE* CreateDumpFile(const char* name)
{
    char folder[kOsSyncPathSize];
    OsSyncLogFolder(folder, sizeof folder);
    if (folder[0] == '\0')
        return nullptr;
    char path[kOsSyncPathSize + 64];
    // snprintf returns the length it needed, so a result of sizeof path or more means that the
    // path was cut. It is refused, since a shortened path would name another file.
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder, name);
    if (length < 0 || size_t(length) >= sizeof path)
        return nullptr;
    // O_TRUNC discards an earlier dump of the same name. The umask can take bits from the mode
    // given here, so fchmod sets it again on the open file.
    const int fd = vtxwalk::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    ::fchmod(fd, 0666);
    OsSyncGiveToUser(fd);
    FILE* file = ::fdopen(fd, "w");
    // When fdopen fails the descriptor still belongs to this function and must be closed here.
    // After success the stream owns it, and the caller's fclose closes both.
    if (file == nullptr)
        ::close(fd);
    return file;
}

// One row of a layout table. For an array, size is that of the whole array and count the number of
// elements; a count of 0 marks a plain member.
struct Field
{
    const char* name;
    size_t offset;
    size_t size;
    int count = 0;
};

// The heading (record name and size) is written by the caller.
void DumpRecord(FILE* file, std::initializer_list<Field> fields)
{
    (void)std::fprintf(file, "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n");
    for (const Field& field : fields) {
        char padded[40];
        (void)std::snprintf(padded, sizeof padded, "%s", field.name);
        // Names are filled with points up to column 24, so "u64Pid" gets 18 of them. A longer name
        // is cut there by the NUL below, which keeps the number columns aligned.
        for (size_t at = std::strlen(padded); at < 24; ++at)
            padded[at] = '.';
        padded[24] = '\0';
        // The columns are offset and size, and for arrays also element count and element size: 320
        // bytes with a count of 32 would end in [32][10].
        if (field.count > 0)
            (void)std::fprintf(file, "%s%5d %5d [%d][%d]\r\n", padded, int(field.offset), int(field.size), field.count,
                               int(field.size / size_t(field.count)));
        else
            (void)std::fprintf(file, "%s%5d %5d\r\n", padded, int(field.offset), int(field.size));
    }
    (void)std::fprintf(file, "\r\n");
}

} // namespace

// The value can come straight from the mapped table, so one out of range gives "Last" and not a
// read beyond the array. The order of the names must match the numeric values.
const char* OsSyncTypeName(uint64_t type)
{
    static const char* const names[] = {"Undefined", "Event", "Mutex", "Last"};
    return type < 4 ? names[type] : "Last";
}

// Has one name more than the other two tables, hence the limit of 5; the limit must change
// together with the list.
const char* OsSyncStructName(uint64_t structure)
{
    static const char* const names[] = {"Undefined", "Unnamed", "Named", "Group", "Last"};
    return structure < 5 ? names[structure] : "Last";
}

const char* OsSyncModeName(uint64_t mode)
{
    static const char* const names[] = {"Undefined", "Create", "Open", "Last"};
    return mode < 4 ? names[mode] : "Last";
}

// Uses no member of the object, only sizes and offsets fixed at compile time, so it works without
// an open object. The file name is constant and each call replaces the previous dump.
EOSSTS COsSync::Dump()
{
    FILE* file = CreateDumpFile("ossync.txt");
    if (file == nullptr) {
        OS_LOG_ERROR("sync>>> unable to dump ossync.txt file...");
        return OS_STS_FAIL;
    }
    (void)std::fprintf(file, "OsSyncObject(%d)\r\n", int(sizeof(OsSyncObject)));
    // The rows are kept by hand. A member added to a structure does not appear until it gets a
    // row, and the sizes written as 8 must follow any change of type.
    DumpRecord(file, {{"u64OsSyncMode", offsetof(OsSyncObject, u64OsSyncMode), 8},
                      {"u64Pid", offsetof(OsSyncObject, u64Pid), 8},
                      {"u64Tid", offsetof(OsSyncObject, u64Tid), 8},
                      {"u64Object", offsetof(OsSyncObject, u64Object), 8},
                      {"u64FlagIndex", offsetof(OsSyncObject, u64FlagIndex), 8}});
    (void)std::fprintf(file, "OsSyncFlag(%d)\r\n", int(sizeof(OsSyncFlag)));
    DumpRecord(file, {{"u64OsSyncType", offsetof(OsSyncFlag, u64OsSyncType), 8},
                      {"szName", offsetof(OsSyncFlag, szName), kOsSyncNameSize},
                      {"u64ReferenceCount", offsetof(OsSyncFlag, u64ReferenceCount), 8},
                      {"vi64Condition", offsetof(OsSyncFlag, vi64Condition), 8},
                      {"vi64ManualReset", offsetof(OsSyncFlag, vi64ManualReset), 8},
                      {"vu64Mutex", offsetof(OsSyncFlag, vu64Mutex), 8}});
    (void)std::fprintf(file, "OsSyncPublic(%d)\r\n", int(sizeof(OsSyncPublic)));
    // The two arrays pass their element count as the fourth value, which makes DumpRecord add the
    // bracketed columns.
    DumpRecord(
        file,
        {{"u64Size", offsetof(OsSyncPublic, u64Size), 8},
         {"u64OsSyncStruct", offsetof(OsSyncPublic, u64OsSyncStruct), 8},
         {"aossyncobject", offsetof(OsSyncPublic, aossyncobject), sizeof(OsSyncPublic::aossyncobject), kOsSyncObjects},
         {"aossyncflag", offsetof(OsSyncPublic, aossyncflag), sizeof(OsSyncPublic::aossyncflag), kOsSyncFlags}});
    (void)std::fprintf(file, "OsSyncPrivate(%d)\r\n", int(sizeof(OsSyncPrivate)));
    DumpRecord(file, {{"pthreadmutext", offsetof(OsSyncPrivate, pthreadmutext), sizeof(pthread_mutex_t)},
                      {"pthreadcondt", offsetof(OsSyncPrivate, pthreadcondt), sizeof(pthread_cond_t)}});
    (void)std::fprintf(file, "OsSyncGroup(%d)\r\n", int(sizeof(OsSyncGroup)));
    DumpRecord(file, {{"ossyncpublic", offsetof(OsSyncGroup, ossyncpublic), sizeof(OsSyncPublic)},
                      {"ossyncprivate", offsetof(OsSyncGroup, ossyncprivate), sizeof(OsSyncPrivate)}});
    (void)std::fclose(file);
    return OS_STS_SUCCESS;
}

EOSSTS COsSyncImpl::DumpShare(const char* tag)
{
    char name[128];
    // The number is taken before the file is created, so a failed dump uses one up and leaves a
    // gap in the sequence.
    const int number = s_iDumpShareCounter.fetch_add(1);
    // A slash would make the tag part of a path, so such a tag is dropped and the plain numbered
    // name used. Otherwise number 3 with tag "boot" gives "ossync003_boot.txt". At most 64 bytes
    // of the tag are kept, so the name fits its buffer.
    if (tag != nullptr && tag[0] != '\0' && std::strchr(tag, '/') == nullptr)
        (void)std::snprintf(name, sizeof name, "ossync%03d_%.64s.txt", number, tag);
    else
        (void)std::snprintf(name, sizeof name, "ossync%03d.txt", number);
    FILE* file = CreateDumpFile(name);
    if (file == nullptr) {
        OS_LOG_ERROR("unable to dump ossync.txt file...");
        return OS_STS_FAIL;
    }
    OsSyncUse use(*this);
    // The mapped group may be read only after this check. An object without one is not an error:
    // the file then holds a single line saying so, and the call succeeds.
    if (!use.Ok()) {
        (void)std::fprintf(file, "We don't have a pointer to a group object...\r\n");
        (void)std::fclose(file);
        return OS_STS_SUCCESS;
    }
    // Held until the function returns, so holders of the same lock cannot change the table halfway
    // through the dump. Being declared after `use`, it is released first, while the use is still
    // in force.
    OsSyncFileLock lock(*this);
    const OsSyncPublic& table = m_possyncgroup->ossyncpublic;
    (void)std::fprintf(file, "OsSyncPublic(%s)\r\n", m_szPath);
    (void)std::fprintf(file, "u64Size...........%llu\r\n", static_cast<unsigned long long>(table.u64Size));
    (void)std::fprintf(file, "u64OsSyncStruct...%s\r\n", OsSyncStructName(table.u64OsSyncStruct));
    for (int i = 0; i < kOsSyncObjects; ++i) {
        const OsSyncObject& entry = table.aossyncobject[i];
        // A slot counts as free only if both values are 0. One with just a mode or just a process
        // id is still printed, so half-filled entries are visible.
        if (entry.u64OsSyncMode == 0 && entry.u64Pid == 0)
            continue;
        (void)std::fprintf(file, "%02d u64OsSyncMode.......%s\r\n", i, OsSyncModeName(entry.u64OsSyncMode));
        (void)std::fprintf(file, "%02d u64Pid..............%llu\r\n", i, static_cast<unsigned long long>(entry.u64Pid));
        (void)std::fprintf(file, "%02d u64Tid..............%llu\r\n", i, static_cast<unsigned long long>(entry.u64Tid));
        (void)std::fprintf(file, "%02d u64Object...........0x%llx\r\n", i,
                           static_cast<unsigned long long>(entry.u64Object));
        (void)std::fprintf(file, "%02d u64FlagIndex........%llu\r\n", i,
                           static_cast<unsigned long long>(entry.u64FlagIndex));
    }
    // The index printed first is the one that u64FlagIndex of the objects above refers to. The
    // name is printed with a precision of kOsSyncNameSize - 1, so a missing terminator in the
    // table cannot carry the output into the next member.
    for (int f = 0; f < kOsSyncFlags; ++f) {
        const OsSyncFlag& flag = table.aossyncflag[f];
        // Type 0 is "Undefined" and marks an unused flag.
        if (flag.u64OsSyncType == 0)
            continue;
        (void)std::fprintf(file, "%02d u64OsSyncType.......%s\r\n", f, OsSyncTypeName(flag.u64OsSyncType));
        (void)std::fprintf(file, "%02d szName..............%.*s\r\n", f, int(kOsSyncNameSize - 1), flag.szName);
        (void)std::fprintf(file, "%02d u64ReferenceCount...%llu\r\n", f,
                           static_cast<unsigned long long>(flag.u64ReferenceCount));
        (void)std::fprintf(file, "%02d vi64Condition.......%lld\r\n", f, static_cast<long long>(flag.vi64Condition));
        (void)std::fprintf(file, "%02d vi64ManualReset.....%lld\r\n", f, static_cast<long long>(flag.vi64ManualReset));
        (void)std::fprintf(file, "%02d vu64Mutex...........%llu\r\n", f,
                           static_cast<unsigned long long>(flag.vu64Mutex));
    }
    (void)std::fprintf(file, "OsSyncPrivate\r\n");
    // The mutex and the condition variable have no portable readable form, so their raw bytes are
    // written in hex, one line for each.
    for (const unsigned char byte : m_possyncgroup->ossyncprivate.pthreadmutext.bytes)
        (void)std::fprintf(file, "%02x ", byte);
    (void)std::fprintf(file, "\r\n");
    for (const unsigned char byte : m_possyncgroup->ossyncprivate.pthreadcondt.bytes)
        (void)std::fprintf(file, "%02x ", byte);
    (void)std::fprintf(file, "\r\n");
    (void)std::fclose(file);
    return OS_STS_SUCCESS;
}
