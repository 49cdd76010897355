// The tracker: records of held blocks, ordinary allocation and release, host blocks and dumps.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/os_coscfg_number.h"
#include "os_costime.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_faults.h"
#include "runtime/os_cosmem_impl.h"

namespace {

// Room added behind each heap block. The record and the byte counters hold the grown size, so a
// request for 100 bytes shows up as 164.
constexpr uint64_t kHeapExtra = 64;
// Compared with the grown size, not the requested one: a request of 131008 bytes plus the extra 64
// reaches 131072 and takes the calloc path.
constexpr size_t kCallocFrom = 128 * 1024;

// The type value is the index into the letters, so their order must follow the type constants. A
// value past the table gives '.', as the undefined type does.
char TypeLetter(uint32_t type)
{
    static constexpr char letters[] = {'.', 'm', 'g', 'v', 'f', 'e', 'd', '.'};
    return type < sizeof letters ? letters[type] : '.';
}

// Taking the array by reference keeps its length of 16 known to sizeof. An unknown value still
// fits: "?" and the longest int need 12 characters.
void TypeName(uint32_t type, char (&name)[16])
{
    static constexpr const char* names[] = {"undefined", "malloc",   "globalalloc", "virtual",
                                            "memorymap", "external", "dsm",         "last"};
    if (type < std::size(names))
        (void)std::snprintf(name, sizeof name, "%s", names[type]);
    else
        (void)std::snprintf(name, sizeof name, "?%d", int(type));
}

} // namespace

// --- pending lines --------------------------------------------------------------------------------------------------

void OsMemAddLine(std::vector<OsMemPendingLine>& lines, const char* file, int line, uint32_t flag, const char* format,
                  ...)
{
    // Lines are gathered while the lock is held and written after it is let go. Text longer than
    // the field is cut by vsnprintf.
    OsMemPendingLine& pending = lines.emplace_back();
    pending.flag = flag;
    pending.file = file;
    pending.line = line;
    va_list args;
    va_start(args, format);
    (void)std::vsnprintf(pending.text, sizeof pending.text, format, args);
    va_end(args);
}

// Must run without the tracker lock, because writing a log line can come back into the tracker.
void OsMemFlushLines(std::vector<OsMemPendingLine>& lines)
{
    for (const OsMemPendingLine& pending : lines) {
        // Errors and "always" lines go out even when logging is off; the other flags need it on.
        const bool levelled = pending.flag != OS_LOG_FLAG_ERROR && pending.flag != OS_LOG_FLAG_ALWAYS;
        if (levelled && !OsLogIsOn())
            continue;
        // The text is already formatted. It goes through "%s" because a block name in it may hold
        // a percent sign.
        OS_LOG_AT(pending.file, pending.line, pending.flag, "%s", pending.text);
    }
    lines.clear();
}

// --- address index --------------------------------------------------------------------------------------------------

void OsMemAddressIndex::Grow()
{
    // The size must stay a power of two, since the mask stands in for a modulo: 4096 cells give
    // mask 4095. Key 0 marks an empty cell, so a null address can never be stored.
    std::vector<uintptr_t> keys(m_keys.empty() ? 4096 : m_keys.size() * 2, 0);
    std::vector<uint32_t> slots(keys.size(), 0);
    const size_t mask = keys.size() - 1;
    // Each key is placed anew, as its home cell depends on the mask and the mask has changed.
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] == 0)
            continue;
        size_t at = Hash(m_keys[i]) & mask;
        while (keys[at] != 0)
            at = (at + 1) & mask;
        keys[at] = m_keys[i];
        slots[at] = m_slots[i];
    }
    // Swapped in only when both new vectors are filled, so a failed allocation above leaves the
    // old index whole.
    m_keys.swap(keys);
    m_slots.swap(slots);
}

// Returns true when the key was there already. AddRecord uses that to count records that share an
// address; m_count counts distinct keys.
bool OsMemAddressIndex::Insert(uintptr_t key, uint32_t slot)
{
    // Keeps the table at most half full: 4096 cells take 2048 keys, and the next insert doubles
    // them. The probe loops here, in Find and in Erase have no other bound than an empty cell, so
    // one must always exist.
    if ((m_count + 1) * 2 > m_keys.size())
        Grow();
    const size_t mask = m_keys.size() - 1;
    size_t at = Hash(key) & mask;
    while (m_keys[at] != 0) {
        if (m_keys[at] == key) {
            // The first record in index order wins, as a linear search would find it.
            m_slots[at] = std::min(m_slots[at], slot);
            return true;
        }
        at = (at + 1) & mask;
    }
    m_keys[at] = key;
    m_slots[at] = slot;
    ++m_count;
    return false;
}

int64_t OsMemAddressIndex::Find(uintptr_t key) const
{
    // An empty table has no cell to probe and would give a mask of all ones. Key 0 would be
    // mistaken for an empty cell.
    if (m_keys.empty() || key == 0)
        return -1;
    const size_t mask = m_keys.size() - 1;
    // A probe may stop at the first empty cell only because Erase never leaves a gap inside a
    // chain.
    for (size_t at = Hash(key) & mask; m_keys[at] != 0; at = (at + 1) & mask) {
        if (m_keys[at] == key)
            return m_slots[at];
    }
    return -1;
}

void OsMemAddressIndex::Erase(uintptr_t key)
{
    // Erasing a key that is not there is harmless: this test and the empty cell in the probe below
    // both return without a change.
    if (m_keys.empty() || key == 0)
        return;
    const size_t mask = m_keys.size() - 1;
    size_t at = Hash(key) & mask;
    while (m_keys[at] != key) {
        if (m_keys[at] == 0)
            return;
        at = (at + 1) & mask;
    }
    // Backward-shift deletion keeps every probe chain unbroken.
    size_t hole = at;
    for (size_t next = (hole + 1) & mask; m_keys[next] != 0; next = (next + 1) & mask) {
        const size_t home = Hash(m_keys[next]) & mask;
        // An entry may move back into the hole only if its home does not lie between the hole and
        // its present cell. With the hole at 5 and an entry at 6, home 5 moves and home 6 stays.
        // The second form is for a chain that wraps: with the hole at 4095 and an entry at 0, home
        // 4095 moves and home 0 stays.
        const bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable) {
            m_keys[hole] = m_keys[next];
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    // Only the last hole is emptied. Its slot value may stay, since nothing reads it while the key
    // is 0.
    m_keys[hole] = 0;
    --m_count;
}

// --- the table ------------------------------------------------------------------------------------------------------

COsMemImpl::COsMemImpl(EOSMEMMETHOD method, int owning) : m_u32Method(method), m_u32Owning(uint32_t(owning))
{
    // A failure here is not final: the slot count is left as it was, and AddRecord tries to grow
    // the table again.
    if (!GrowTable())
        OS_LOG_ALWAYS("Well this ain't good...");
}

// Adds one chunk of records. Existing chunks are not moved, so pointers to records stay valid
// while the table grows.
bool COsMemImpl::GrowTable()
{
    try {
        auto chunk = std::make_unique<OsMemInfo[]>(kSlotsPerChunk); // value-initialised: zeroed
        // The steps that can throw come before the slot count moves. After a failure the longer
        // vectors do no harm, because a retry resizes them to the same length.
        m_keys.resize(size_t(m_u32Slots) + kSlotsPerChunk, 0);
        m_used.resize((size_t(m_u32Slots) + kSlotsPerChunk) / 64, 0);
        m_chunks.push_back(std::move(chunk));
        m_u32Slots += kSlotsPerChunk;
        return true;
    }
    OS_CATCH_ALL
    {
        return false;
    }
}

// The reverse of Record(): the fifth record after the start of chunk 2 is slot 2 * kSlotsPerChunk
// + 5. A pointer into no chunk gives the slot count, which callers treat as "not found".
uint32_t COsMemImpl::SlotOf(const OsMemInfo* record) const
{
    for (size_t chunk = 0; chunk < m_chunks.size(); ++chunk) {
        const OsMemInfo* const first = m_chunks[chunk].get();
        if (record >= first && record < first + kSlotsPerChunk)
            return uint32_t(chunk * kSlotsPerChunk + size_t(record - first));
    }
    return m_u32Slots;
}

// Returns a slot to the state of a fresh one, which AddRecord relies on: it sets nothing but the
// address. The lock must be held.
void COsMemImpl::ClearRecord(uint32_t slot)
{
    OsMemInfo& record = *Record(slot);
    // Read before the slot is wiped, as the index entry is looked up by it further down.
    const uintptr_t key = m_keys[slot];
    record.pvAddress = nullptr;
    record.szName[0] = '\0';
    record.eosmemtype = OS_MEMTYPE_UNDEFINED;
    record.u64Size = record.u64Offset = record.u64View = 0;
    record.u32Flags = 0;
    record.pfile = nullptr;
    m_keys[slot] = 0;
    m_used[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    // Keeps the rule that no slot below m_u32LowestFree is free, so AddRecord can start its search
    // there.
    m_u32LowestFree = std::min(m_u32LowestFree, slot);
    if (key == 0)
        return;
    m_index.Erase(key);
    // The full scan is paid for only while some address is held twice. With one address in slots 3
    // and 9, clearing slot 3 points the index at 9 and the duplicate count falls from 1 to 0.
    if (m_u64Duplicates > 0) {
        // Another record may hold the same address; the index must name it again.
        for (uint32_t other = 0; other < m_u32Slots; ++other) {
            if (m_keys[other] == key) {
                m_index.Insert(key, other);
                --m_u64Duplicates;
                // The first match is the lowest slot, the same choice Insert makes between
                // duplicates.
                break;
            }
        }
    }
}

namespace {

// A failure of a tracker operation is logged by the caller once the lock is let go.
OsMemInfo* PendFailure(OsMemPendingLine* failure, int line, const char* text)
{
    // A null failure means that the caller reports the error in its own words, as AllocCore and
    // AddExternal do.
    if (failure != nullptr) {
        failure->flag = OS_LOG_FLAG_ALWAYS;
        failure->file = __FILE__;
        failure->line = line;
        (void)std::snprintf(failure->text, sizeof failure->text, "%s", text);
    }
    // Always null, so that an operation can report and fail in a single return statement.
    return nullptr;
}

} // namespace

// Takes the lowest free slot and enters the address in both m_keys and the index. The caller holds
// the lock and fills in type, size and name itself.
OsMemInfo* COsMemImpl::AddRecord(const void* address, OsMemPendingLine* failure)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(address);
    if (key == 0)
        return nullptr;
    // The slot count stands for "none free" until the search finds something lower.
    uint32_t slot = m_u32Slots;
    for (size_t word = m_u32LowestFree / 64; word < m_used.size(); ++word) {
        if (m_used[word] != ~uint64_t{0}) {
            // The lowest zero bit is the lowest free slot of the word. If word 1 has its low four
            // bits set, the inverted word has 4 trailing zeros and the slot is 64 + 4 = 68.
            slot = uint32_t(word * 64 + size_t(__builtin_ctzll(~m_used[word])));
            break;
        }
    }
    // The table grows instead of leaving blocks that could never be found again.
    if (slot >= m_u32Slots && !GrowTable())
        return PendFailure(failure, __LINE__, "mem>>> No free slots...");
    // After growth the slot still holds the old slot count, which is now the first slot of the new
    // chunk.
    m_used[slot / 64] |= uint64_t{1} << (slot % 64);
    // The search took the lowest free slot, so everything up to it is in use.
    m_u32LowestFree = slot + 1;
    m_keys[slot] = key;
    if (m_index.Insert(key, slot))
        ++m_u64Duplicates;
    OsMemInfo* const added = Record(slot);
    added->pvAddress = const_cast<void*>(address);
    return added;
}

// The slot of the given record, or else of the address; SlotCount() when neither is tracked.
uint32_t COsMemImpl::SlotOfRecordOrAddress(const OsMemInfo* record, const void* address) const
{
    // A given record wins and the address is ignored. AllocCore depends on this when it passes a
    // null address with the record.
    if (record != nullptr)
        return SlotOf(record);
    // The index answers -1 for a miss; turning that into the slot count leaves callers one test
    // for both ways of searching.
    const int64_t found = m_index.Find(reinterpret_cast<uintptr_t>(address));
    return found < 0 ? m_u32Slots : uint32_t(found);
}

OsMemInfo* COsMemImpl::RemoveRecord(const void* address, const OsMemInfo* record, OsMemPendingLine* failure)
{
    const uint32_t slot = SlotOfRecordOrAddress(record, address);
    if (slot >= m_u32Slots)
        return PendFailure(failure, __LINE__, "mem>>> Failed to find address...");
    OsMemInfo* const removed = Record(slot);
    ClearRecord(slot);
    // The record has been wiped by now. The pointer tells success from failure, and its fields
    // must not be read for the old block.
    return removed;
}

OsMemInfo* COsMemImpl::FindByAddress(const void* address)
{
    const int64_t found = m_index.Find(reinterpret_cast<uintptr_t>(address));
    if (found < 0)
        return nullptr;
    OsMemInfo* const hit = Record(uint32_t(found));
    // m_keys is the authority for the address. The copy in the record is renewed at each hit, so a
    // change made to it elsewhere does not last.
    hit->pvAddress = reinterpret_cast<void*>(m_keys[size_t(found)]);
    return hit;
}

OsMemInfo* COsMemImpl::FindByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // Names are not indexed: this compares slot by slot, so the cost grows with the table, and the
    // lowest matching slot wins.
    for (uint32_t slot = 0; slot < m_u32Slots; ++slot) {
        OsMemInfo* const hit = Record(slot);
        if (std::strcmp(hit->szName, name) == 0) {
            hit->pvAddress = reinterpret_cast<void*>(m_keys[slot]);
            return hit;
        }
    }
    return nullptr;
}

// Walks on from the cursor to the next record whose name holds the part; the cursor is left on it.
OsMemInfo* COsMemImpl::FindByNamePart(const char* name, uint32_t* pu32Cursor)
{
    // Without a cursor each call starts at slot 0 and gives the first match again.
    uint32_t slot = pu32Cursor != nullptr ? *pu32Cursor : 0;
    for (; name != nullptr && slot < m_u32Slots; ++slot) {
        OsMemInfo* const hit = Record(slot);
        if (m_keys[slot] != 0 && std::strstr(hit->szName, name) != nullptr) {
            // To go on, the caller must add one to the cursor first, or the same record comes
            // back.
            if (pu32Cursor != nullptr)
                *pu32Cursor = slot;
            hit->pvAddress = reinterpret_cast<void*>(m_keys[slot]);
            return hit;
        }
    }
    // The slot count marks the end of the walk. A null name ends here at once, because the loop
    // does not run for it.
    if (pu32Cursor != nullptr)
        *pu32Cursor = m_u32Slots;
    return nullptr;
}

OsMemInfo* COsMemImpl::Readdress(const void* address, const OsMemInfo* record, const void* newAddress)
{
    const uint32_t slot = SlotOfRecordOrAddress(record, address);
    if (slot >= m_u32Slots)
        return nullptr;
    // The old key must leave the index while m_keys still holds it. After the next line it would
    // be lost, and the old address would go on finding this slot.
    m_index.Erase(m_keys[slot]);
    m_keys[slot] = reinterpret_cast<uintptr_t>(newAddress);
    m_index.Insert(m_keys[slot], slot);
    OsMemInfo* const moved = Record(slot);
    moved->pvAddress = const_cast<void*>(newAddress);
    return moved;
}

// The one entry to the table operations. Each reads only the arguments it needs, and callers pass
// null for the rest. It takes no lock, so the caller must hold it for as long as the returned
// record is used.
OsMemInfo* COsMemImpl::Manage(EOSMEMTRACKER operation, const void* address, OsMemInfo* record, const char* name,
                              uint32_t* pu32Cursor, const void* newAddress, OsMemPendingLine* failure)
{
    switch (operation) {
    case OS_MEMTRACKER_ADD:
        return AddRecord(address, failure);
    case OS_MEMTRACKER_REMOVE:
        return RemoveRecord(address, record, failure);
    case OS_MEMTRACKER_FINDBYADDRESS:
        return FindByAddress(address);
    case OS_MEMTRACKER_FINDBYNAME:
        return FindByName(name);
    case OS_MEMTRACKER_FINDBYNAMEPART:
        return FindByNamePart(name, pu32Cursor);
    case OS_MEMTRACKER_READDRESS:
        return Readdress(address, record, newAddress);
    }
    // Every case returns, so only an operation that is not listed gets here.
    char text[64];
    (void)std::snprintf(text, sizeof text, "mem>>> Unrecognized a_eosmemtracker...%d", int(operation));
    return PendFailure(failure, __LINE__, text);
}

// --- allocation -----------------------------------------------------------------------------------------------------

size_t COsMemImpl::GetPageSize()
{
    // Asked of the system once; a static local is initialised safely even when several threads
    // arrive together.
    static const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    return pageSize;
}

// Picks one of three sources: the host, shared pages or the C heap. A null return is failure. On
// success grown, type and zeroed tell AllocCore what to record, how the block is released later
// and whether it still needs clearing.
void* COsMemImpl::AllocBlock(size_t size, uint32_t kind, bool host, uint64_t& grown, uint32_t& type, bool& methodBad,
                             bool& zeroed)
{
    if (host && m_pfnHostAlloc != nullptr) {
        // The host takes 32 bits: a larger request must fail rather than come back short.
        if (size > UINT32_MAX)
            return nullptr;
        // Neither padded nor rounded, and zeroed stays false, so AllocCore clears exactly the
        // bytes that were asked for.
        grown = size;
        type = m_u32Method;
        return m_pfnHostAlloc(uint32_t(size));
    }
    // A host-kind block without a host allocator is a heap block, so that the host path's free() fits it.
    if (!host && kind == OS_LOG_FLAG_MEMSHARED) {
        const size_t page = GetPageSize();
        // Without this the rounding below could wrap round to a small block for a huge request.
        if (size > SIZE_MAX - (page - 1))
            return nullptr;
        // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192. Size 0 rounds to 0
        // and is lifted to one page, because mmap refuses a length of 0.
        grown = std::max<size_t>(page, (size + page - 1) / page * page);
        // This type makes FreeCore use munmap, and it is the one type whose protection SetAccess
        // will change.
        type = OS_MEMTYPE_VIRTUAL;
        void* const block = mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        zeroed = true; // fresh anonymous pages
        return block == MAP_FAILED ? nullptr : block;
    }
    // Leaves room for the extra bytes and for alignment, so the addition below cannot wrap.
    if (size > SIZE_MAX - kHeapExtra - 15)
        return nullptr;
    if (m_u32Method != OS_MEMMETHOD_MALLOC && m_u32Method != OS_MEMMETHOD_GLOBALALLOC) {
        // Kept apart from a plain lack of memory, so that AllocCore can add a line naming the
        // method.
        methodBad = true;
        return nullptr;
    }
    grown = size + kHeapExtra;
    type = m_u32Method;
    // The C heap already aligns to 16 bytes here; its per-thread cache makes malloc cheaper than calloc for small
    // blocks. A large one comes as fresh zero pages from calloc: it is neither cleared nor touched where unused.
    const bool large = grown >= kCallocFrom;
    void* block = large ? std::calloc(1, grown) : std::malloc(grown);
    zeroed = large && block != nullptr;
    // For a C library that aligns to less than 16 bytes. The replacement from posix_memalign is
    // not cleared, even when calloc had supplied the first block, so zeroed goes back to false.
    if (block != nullptr && reinterpret_cast<uintptr_t>(block) % 16 != 0) {
        zeroed = false;
        std::free(block);
        block = nullptr;
        if (posix_memalign(&block, 16, grown) != 0)
            return nullptr;
    }
    return block;
}

// Makes, clears, records and counts one block. It writes no log itself: lines and the failed flag
// go back to Alloc, which acts on them after the lock is let go.
void* COsMemImpl::AllocCore(size_t size, const char* file, int line, uint32_t kind, const char* name,
                            std::vector<OsMemPendingLine>& lines, bool& failed)
{
    const bool host = (kind & OS_MEMKIND_HOST) != 0;
    const bool logging = OsLogIsOn();
    // The low 16 bits of kind carry the log flag.
    const uint32_t flag = kind & 0xFFFF;
    bool methodBad = false;
    // Counts attempts: a failed allocation stays in this number, and only the current count is
    // taken back.
    ++m_u32AllocCount;
    ++m_u32CurrentCount;
    uint64_t grown = 0;
    uint32_t type = OS_MEMTYPE_UNDEFINED;
    bool zeroed = false;
    // A fault that is due skips the allocation and then follows the same path as a real lack of
    // memory.
    void* const block =
        OS_MEM_FAULT_DUE(file, line) ? nullptr : AllocBlock(size, kind, host, grown, type, methodBad, zeroed);
    if (methodBad)
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> Unrecognized method...%d",
                     int(m_u32Method));
    if (block == nullptr) {
        --m_u32CurrentCount; // nothing is held
        failed = true;
        OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        return nullptr;
    }
    // Callers can count on zeroed memory, the extra bytes included. Blocks that came as fresh zero
    // pages are not written, which leaves their unused pages untouched.
    if (!zeroed)
        std::memset(block, 0, grown);
    OsMemInfo* const record = Manage(OS_MEMTRACKER_ADD, block, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (record != nullptr) {
        record->eosmemtype = type;
        // The grown size is stored because munmap, mprotect and the byte counter need it later,
        // not the requested size.
        record->u64Size = record->u64View = grown;
        record->u64Offset = 0;
    } else {
        // The block is non-null here: only a table that could not grow refuses it.
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> No free slots...");
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> memory manager failed to allocate...");
    }
    m_u64CurrentBytes += grown;
    m_u64PeakBytes = std::max(m_u64PeakBytes, m_u64CurrentBytes);
    // A '.' in the log marks a block that got no record. The letter is kept in a local because the
    // host path wipes the record before its second line.
    const char letter = record != nullptr ? TypeLetter(type) : '.';
    if (logging)
        OsMemAddLine(lines, file, line, flag,
                     "mem>>> %c+   AD:%p   SZ:%-9d  AC:%-6d  FC:%-6d  CC:%-6d  CB:%-9llu  PB:%-9llu  FN:%s", letter,
                     block, int(grown), int(m_u32AllocCount), int(m_u32FreeCount), int(m_u32CurrentCount),
                     (unsigned long long)m_u64CurrentBytes, (unsigned long long)m_u64PeakBytes,
                     name != nullptr ? name : "");
    // The current count and bytes return to their former values, while the peak keeps the moment
    // when the block was held.
    if (host) {
        // Handed over at once: the receiver owns it, and the tracker never lists it.
        ++m_u32FreeCount;
        --m_u32CurrentCount;
        m_u64CurrentBytes -= grown;
        // Removal by record takes exactly this slot and needs no search by address.
        if (record != nullptr)
            Manage(OS_MEMTRACKER_REMOVE, nullptr, record, nullptr, nullptr, nullptr, nullptr);
        if (logging)
            OsMemAddLine(lines, file, line, flag,
                         "mem>>> %c-*  AD:%p   SZ:%-9d  AC:%-6d  FC:%-6d  CC:%-6d  CB:%-9llu  PB:%-9llu  FN:%s", letter,
                         block, int(grown), int(m_u32AllocCount), int(m_u32FreeCount), int(m_u32CurrentCount),
                         (unsigned long long)m_u64CurrentBytes, (unsigned long long)m_u64PeakBytes,
                         name != nullptr ? name : "");
    }
    return block;
}

// Call it only after the lock is let go. The pending lines come first, so the log shows the error
// before the dumps that follow from it.
void COsMemImpl::FinishAlloc(std::vector<OsMemPendingLine>& lines, bool failed)
{
    // Logging, dumps and files only now: the log and the file services use the tracker themselves.
    OsMemFlushLines(lines);
    if (failed) {
        Dump(nullptr);
        DumpSystem("VtxMemCrash.txt");
    }
}

void* COsMemImpl::Alloc(size_t size, const char* file, int line, uint32_t kind, bool lock, const char* name)
{
    // A size of 0 is reported but still served: the heap path gives 64 bytes and the shared path
    // one page.
    if (size == 0) {
        OS_LOG_ERROR("mem>>> a_sizetBytes is 0...");
        OS_LOG_AT(file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here (we're going to keep going)...");
    }
    std::vector<OsMemPendingLine> lines;
    // Two is the count for a host block, one line for taking it and one for handing it over.
    // Reserving here keeps that allocation out of the locked part.
    if (OsLogIsOn())
        lines.reserve(2);
    bool failed = false;
    void* block = nullptr;
    {
        OsMemLockScope guard(*this, lock);
        block = AllocCore(size, file, line, kind, name, lines, failed);
    }
    if (!lines.empty() || failed)
        FinishAlloc(lines, failed);
    return block;
}

// Drops the record and releases what must be released under the lock. A heap block is only passed
// back in heapBlock, and Free gives it to the C library afterwards.
void COsMemImpl::FreeCore(const void* pointer, const char* file, int line, uint32_t kind,
                          std::vector<OsMemPendingLine>& lines, void*& heapBlock)
{
    const bool host = (kind & OS_MEMKIND_HOST) != 0;
    try {
        // The slot is kept from the lookup, so that the release needs no second search.
        const int64_t slot = m_index.Find(reinterpret_cast<uintptr_t>(pointer));
        OsMemInfo* const record = slot >= 0 ? Record(uint32_t(slot)) : nullptr;
        // An address that is not tracked is reported and left alone: no counter changes and
        // nothing is freed.
        if (record == nullptr) {
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> Can't find managed item...%p", pointer);
            OsMemAddLine(lines, file, line, OS_LOG_FLAG_ERROR, "mem>>> The error occurred here...");
            return;
        }
        ++m_u32FreeCount;
        --m_u32CurrentCount;
        m_u64CurrentBytes -= record->u64Size;
        // Built before the record is cleared, since the size, type and name are read from it.
        if (OsLogIsOn())
            OsMemAddLine(lines, file, line, kind & 0xFFF,
                         "mem>>> %c-%s AD:%p   SZ:%-llu  AC:%-6d  FC:%-6d  CC:%-6d  CB:%-9llu  PB:%-9llu  FN:%s",
                         TypeLetter(record->eosmemtype), host ? "**" : "  ", pointer,
                         (unsigned long long)record->u64Size, int(m_u32AllocCount), int(m_u32FreeCount),
                         int(m_u32CurrentCount), (unsigned long long)m_u64CurrentBytes,
                         (unsigned long long)m_u64PeakBytes, record->szName);
        // A host-kind block belongs to the host, which releases it: only the record goes.
        const uint32_t type = host ? OS_MEMTYPE_EXTERNAL : record->eosmemtype;
        switch (type) {
        case OS_MEMTYPE_MALLOC:
        case OS_MEMTYPE_GLOBALALLOC:
            heapBlock = const_cast<void*>(pointer);
            break;
        case OS_MEMTYPE_VIRTUAL:
            // The recorded size is the rounded one that mmap was given, so the whole mapping goes.
            munmap(const_cast<void*>(pointer), record->u64Size);
            break;
        case OS_MEMTYPE_MEMORYMAP:
            ReleaseMapping(*record, lines);
            break;
        case OS_MEMTYPE_EXTERNAL:
            // The tracker does not own such memory; forgetting the record is all there is to do.
            break;
        default:
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> Unrecognized eosmemtype...%d",
                         int(record->eosmemtype));
            OsMemAddLine(lines, file, line, OS_LOG_FLAG_ERROR, "mem>>> The error occurred here...");
            break;
        }
        // Whoever kept a per-thread block must fetch it again.
        if (record->szName[0] == ':')
            OsMemThreadBlockReleased();
        // Must come last: the release, the log line and the name test above all read the record.
        ClearRecord(uint32_t(slot));
    }
    OS_CATCH_ALL
    {
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> Exception thrown during free...");
        OsMemAddLine(lines, file, line, OS_LOG_FLAG_ERROR, "mem>>> The error occurred here...");
    }
}

void COsMemImpl::Free(const void* pointer, const char* file, int line, uint32_t kind, bool lock)
{
    if (pointer == nullptr) {
        OS_LOG_ALWAYS("mem>>> Attempt to free a NULL value...");
        OS_LOG_AT(file, line, OS_LOG_FLAG_ERROR, "mem>>> The error occurred here...");
        return;
    }
    // Without a host allocator a host-kind block came from the C heap, and AllocCore dropped its
    // record at once. A lookup would fail, so it is freed directly and no counter moves.
    if ((kind & OS_MEMKIND_HOST) != 0 && m_pfnHostFree == nullptr) {
        OS_LOG_DEBUG("mem>>> freeing value given to us by another DLL...%p", pointer);
        std::free(const_cast<void*>(pointer));
        return;
    }
    std::vector<OsMemPendingLine> lines;
    void* heapBlock = nullptr;
    {
        OsMemLockScope guard(*this, lock);
        FreeCore(pointer, file, line, kind, lines, heapBlock);
    }
    // Outside the lock to keep the locked part short. The record is gone by now, so if the heap
    // hands the address to another thread, that thread can register it without a clash. A null
    // heapBlock does nothing.
    std::free(heapBlock);
    if (!lines.empty())
        OsMemFlushLines(lines);
}

// For memory that the tracker does not list: there is no lookup and no counter changes.
void COsMemImpl::FreeNotOwner(const void* pointer, const char* file, int line, uint32_t kind, bool lock)
{
    if (pointer == nullptr) {
        OS_LOG_ALWAYS("mem>>> Attempt to free a NULL value...");
        OS_LOG_AT(file, line, OS_LOG_FLAG_ERROR, "mem>>> The error occurred here...");
        return;
    }
    if (OsLogIsOn())
        OS_LOG_AT(file, line, kind & 0xFFF, "mem>>> x   AD:%p ", pointer);
    // Only noted under the lock and logged after it, as logging may use the tracker.
    bool failed = false;
    {
        OsMemLockScope guard(*this, lock);
        try {
            if (m_pfnHostFree != nullptr)
                m_pfnHostFree(const_cast<void*>(pointer));
            else
                std::free(const_cast<void*>(pointer));
        }
        OS_CATCH_ALL
        {
            failed = true;
        }
    }
    if (failed) {
        OS_LOG_ALWAYS("mem>>> Exception thrown during free...");
        OS_LOG_AT(file, line, OS_LOG_FLAG_ERROR, "mem>>> The error occurred here...");
    }
}

EOSSTS COsMemImpl::RegisterNotOwnerFunctions(OsMemHostAllocFunction allocate, OsMemHostFreeFunction free,
                                             OsMemHostLockFunction lock, OsMemHostUnlockFunction unlock)
{
    // The four functions work as a set, so one missing pointer refuses them all and leaves the
    // earlier ones in place.
    if (allocate == nullptr || free == nullptr || lock == nullptr || unlock == nullptr) {
        OS_LOG_ERROR("mem>>> null argument...");
        return OS_STS_FAIL;
    }
    const long useGlobal = OsCfgNumber(OS_MEMCFG_FORCEUSEGLOBALALLOC, 0);
    // Only the values 1 and 2 switch the host functions on. With another value the call still
    // succeeds, but clears any that were set before.
    const bool use = useGlobal == 1 || useGlobal == 2;
    {
        // All four change under one lock, so Lock and Unlock cannot meet half of a new set.
        OsMemLockScope guard(*this, true);
        m_pfnHostAlloc = use ? allocate : nullptr;
        m_pfnHostFree = use ? free : nullptr;
        m_pfnHostLock = use ? lock : nullptr;
        m_pfnHostUnlock = use ? unlock : nullptr;
    }
    if (use)
        OS_LOG_DEBUG("mem>>> using DSM...");
    else
        OS_LOG_DEBUG("mem>>> not using DSM (using GlobalAlloc)...");
    return OS_STS_SUCCESS;
}

void* COsMemImpl::Lock(void* handle)
{
    if (handle == nullptr) {
        OS_LOG_ERROR("mem>>> a_handle is null...");
        return nullptr;
    }
    OsMemLockScope guard(*this, true);
    // Without a host function the handle is itself the address of the block.
    return m_pfnHostLock != nullptr ? m_pfnHostLock(handle) : handle;
}

void COsMemImpl::Unlock(void* handle)
{
    if (handle == nullptr) {
        OS_LOG_ERROR("mem>>> a_handle is null...");
        return;
    }
    OsMemLockScope guard(*this, true);
    if (m_pfnHostUnlock != nullptr)
        m_pfnHostUnlock(handle);
}

// Lists a block that someone else owns. A null pointer is refused by AddRecord and ends in the
// failure branch.
EOSSTS COsMemImpl::AddExternal(const void* pointer, uint64_t size)
{
    // An empty line later means there is nothing to log, either because logging is off or because
    // no record was made.
    char line[768] = {};
    bool added = false;
    {
        OsMemLockScope guard(*this, true);
        ++m_u32AllocCount;
        ++m_u32CurrentCount;
        OsMemInfo* const record = Manage(OS_MEMTRACKER_ADD, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (record != nullptr) {
            added = true;
            // With this type FreeCore drops the record and leaves the memory to its owner.
            record->eosmemtype = OS_MEMTYPE_EXTERNAL;
            record->u64Size = record->u64View = size;
            m_u64CurrentBytes += size;
            if (OsLogIsOn())
                (void)std::snprintf(
                    line, sizeof line, "mem>>> e+   AD:%p   SZ:%-9llu  AC:%-6d  FC:%-6d  CC:%-6d  CB:%-9llu  PB:%-9llu",
                    pointer, (unsigned long long)size, int(m_u32AllocCount), int(m_u32FreeCount),
                    int(m_u32CurrentCount), (unsigned long long)m_u64CurrentBytes, (unsigned long long)m_u64PeakBytes);
        } else {
            // The allocation count stays raised, as it does for a failed allocation in AllocCore.
            --m_u32CurrentCount;
        }
    }
    if (!added) {
        OS_LOG_ERROR("mem>>> Manage failed...<%p>", pointer);
        return OS_STS_FAIL;
    }
    if (line[0] != '\0')
        OS_LOG_KIND(OS_LOG_FLAG_MEMSHARED, "%s", line);
    return OS_STS_SUCCESS;
}

EOSSTS COsMemImpl::GetSettings(const char* name, const void* pointer, OsMemSettings* settings, bool quiet)
{
    // A pointer takes precedence; the name is used only when there is none.
    const bool byName = pointer == nullptr;
    if (byName && name == nullptr) {
        OS_LOG_ERROR("mem>>> a_szFile is NULL...");
        return OS_STS_FAIL;
    }
    if (settings == nullptr) {
        OS_LOG_ERROR("mem>>> a_posmemsettings is NULL...");
        return OS_STS_FAIL;
    }
    // A lookup that finds nothing therefore leaves the settings all zero, not holding old values.
    std::memset(settings, 0, sizeof *settings);
    bool found = false;
    {
        // The fields are copied under the lock, because another thread may clear or reuse the
        // record as soon as it is let go.
        OsMemLockScope guard(*this, true);
        OsMemInfo* const record =
            byName ? Manage(OS_MEMTRACKER_FINDBYNAME, nullptr, nullptr, name, nullptr, nullptr, nullptr)
                   : Manage(OS_MEMTRACKER_FINDBYADDRESS, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (record != nullptr) {
            found = true;
            settings->u32Slot = SlotOf(record);
            settings->pvAddress = record->pvAddress;
            settings->eosmemtype = record->eosmemtype;
            settings->u64Size = record->u64Size;
            settings->u64Offset = record->u64Offset;
            settings->u64View = record->u64View;
            // Copies as many bytes as the settings' name field holds, so the record's field must
            // be at least as long.
            std::memcpy(settings->szName, record->szName, sizeof settings->szName);
        }
    }
    if (found)
        return OS_STS_SUCCESS;
    // The result is a failure either way; quiet only lowers the line to a debug one for callers
    // that expect a miss.
    if (quiet) {
        if (byName)
            OS_LOG_DEBUG("mem>>> Manage didn't find mapping (this is okay)...<%s>", name);
        else
            OS_LOG_DEBUG("mem>>> Manage didn't find mapping (this is okay)...%p", pointer);
    } else {
        if (byName)
            OS_LOG_ALWAYS("mem>>> Manage didn't find mapping...<%s>", name);
        else
            OS_LOG_ALWAYS("mem>>> Manage didn't find mapping...%p", pointer);
    }
    return OS_STS_FAIL;
}

EOSSTS COsMemImpl::SetAccess(const void* pointer, EOSMEMACCESS access)
{
    (void)OsMemCfgValue(89); // ForceMemSetAccess is read, and changes nothing
    // The result is carried out of the locked part in this value, so that no line is logged while
    // the lock is held.
    enum class Outcome
    {
        ok,
        unmanaged,
        type,
        badaccess,
        mprotect
    } outcome = Outcome::ok;
    int detail = 0;
    {
        OsMemLockScope guard(*this, true);
        OsMemInfo* const record =
            Manage(OS_MEMTRACKER_FINDBYADDRESS, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (record == nullptr) {
            outcome = Outcome::unmanaged;
        } else if (record->eosmemtype != OS_MEMTYPE_VIRTUAL) {
            // Only blocks made of whole pages qualify. mprotect works on pages, and a heap block
            // shares its pages with its neighbours.
            outcome = Outcome::type;
            detail = int(record->eosmemtype);
        } else if (access != OS_MEMACCESS_READONLY && access != OS_MEMACCESS_READWRITE) {
            outcome = Outcome::badaccess;
            detail = int(access);
        } else {
            const int protection = access == OS_MEMACCESS_READONLY ? PROT_READ : PROT_READ | PROT_WRITE;
            // The recorded size covers all pages of the block, so its protection changes as a
            // whole.
            if (mprotect(record->pvAddress, record->u64Size, protection) != 0)
                outcome = Outcome::mprotect;
        }
    }
    switch (outcome) {
    case Outcome::ok:
        return OS_STS_SUCCESS;
    case Outcome::unmanaged:
        OS_LOG_ERROR("mem>>> SetAccess on unmanaged handle...");
        break;
    case Outcome::type:
        OS_LOG_ERROR("mem>>> Unrecognized memtype...%d", detail);
        break;
    case Outcome::badaccess:
        OS_LOG_ERROR("mem>>> Unrecognized a_eosmemaccess...%d", detail);
        break;
    case Outcome::mprotect:
        OS_LOG_ERROR("mem>>> mprotect failed...");
        break;
    }
    return OS_STS_FAIL;
}

void COsMemImpl::Dump(const void* address)
{
    if (!OsLogIsOn())
        return;
    OS_LOG_DEBUG("mem>>> OsMemDump begin...");
    // The end is tested inside, under the lock, since the table may grow during the walk. The lock
    // is taken anew for each slot, so the listing is not one snapshot: blocks may come and go
    // between two lines.
    for (uint32_t slot = 0;; ++slot) {
        OsMemInfo copy;
        uintptr_t key = 0;
        {
            // Only to copy the record safely against a growing table; the line is written outside.
            OsMemLockScope guard(*this, true);
            if (slot >= m_u32Slots)
                break;
            copy = *Record(slot);
            key = m_keys[slot];
        }
        if (address != nullptr && key != reinterpret_cast<uintptr_t>(address))
            continue;
        // A slot is skipped only when it is wholly empty. One without a key but with some field
        // still set is listed too.
        const bool any = key != 0 || copy.eosmemtype != 0 || copy.pvAddress != nullptr || copy.u64Size != 0 ||
                         copy.u64Offset != 0 || copy.u64View != 0 || copy.szName[0] != '\0' || copy.pfile != nullptr;
        if (!any)
            continue;
        char type[16];
        TypeName(copy.eosmemtype, type);
        // Prints the record's own address and, in brackets, the key from the table, so that a
        // difference between the two can be seen.
        OS_LOG_DEBUG("mem>>> %04d %12s %p(%p) s:%llu o:%llu v:%u f:%p <%s>", int(slot), type, copy.pvAddress,
                     reinterpret_cast<void*>(key), (unsigned long long)copy.u64Size, (unsigned long long)copy.u64Offset,
                     unsigned(copy.u64View), static_cast<void*>(copy.pfile), copy.szName);
    }
    OS_LOG_DEBUG("mem>>> OsMemDump end...");
}

// Writes the memory map of this process, as pmap prints it, to a new file in the log folder. It
// waits for the child to end, so the caller is held up until then.
void COsMemImpl::DumpSystem(const char* name)
{
    OS_LOG_DEBUG("mem>>> DumpSystem running...");
    OsTimeRecord now{};
    COsTime::GetLocalTime(&now);
    // Local time down to the millisecond keeps successive dumps apart: 14:05:09 and 7 ms gives
    // "_140509007".
    char suffix[32];
    (void)std::snprintf(suffix, sizeof suffix, "_%02d%02d%02d%03d", now.u16Hour, now.u16Minute, now.u16Second,
                        now.u16Millisecond);
    const char* const folder = OsMemCfgValue(OS_MEMCFG_LOGDIRECTORY);
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    if (name == nullptr || name[0] == '\0') {
        path += std::string("VtxMem") + suffix + ".txt";
    } else {
        const std::string file = name;
        const size_t dot = file.rfind('.');
        // The time goes before the last dot, so "VtxMemCrash.txt" becomes
        // "VtxMemCrash_140509007.txt". A name without a dot just gets it at the end.
        path += dot == std::string::npos ? file + suffix : file.substr(0, dot) + suffix + file.substr(dot);
    }
    // A path of 512 characters or more is refused, not shortened, so no file appears under a cut
    // name.
    if (path.size() >= 512) {
        OS_LOG_ERROR("mem>>> error creating...<%s>", path.c_str());
        return;
    }
    // No link is followed: the log folder may be writeable by every user.
    OsFd fd(vtxwalk::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        OS_LOG_ERROR("mem>>> error creating...<%s>", path.c_str());
        return;
    }
    // Like every file the services create: the configured user's, and open to the other users of the stack.
    uid_t uid = 0;
    gid_t gid = 0;
    // Owner and mode are set through the descriptor, so they apply to the file just opened
    // whatever happens to its path. The mode needs setting again because the umask may have
    // reduced the one given to open.
    if (OsMemUserIds(&uid, &gid))
        (void)!fchown(fd.Get(), uid, gid);
    (void)!fchmod(fd.Get(), 0666);
    char pid[32];
    (void)std::snprintf(pid, sizeof pid, "%d", int(getpid()));
    char program[] = "pmap";
    char* argv[] = {program, pid, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard output stays open in the child, while the original descriptor
    // closes there on exec because of O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, fd.Get(), STDOUT_FILENO);
    pid_t child = -1;
    int started = 0;
    {
        const OsEnvScope environment;
        // The program is searched for in PATH. posix_spawnp returns an error number directly; if
        // the start fails the file simply stays empty.
        started = posix_spawnp(&child, program, &actions, nullptr, argv, environment.Entries());
    }
    if (started == 0) {
        int status = 0;
        // A signal can break off the wait, so it is repeated on EINTR. Without the wait the ended
        // child would remain as a zombie.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}
