// pnp.list: opening, the full-file and slot locks, reading with the stale-slot sweep, registering and removing
// this object's entry, events, look-ups and the watch.
#include "os_cosusbpnplist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "discovery/os_cosusbpnplist_impl.h"
#include "os_coscfg.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosfile_walk.h"
#include "xml/os_cosxml_element.h"

namespace {
// ReadHeader's buffer is one byte longer than this and zero-filled, so the text read always ends
// in a zero.
constexpr uint32_t kHeaderProbe = 511;
constexpr uint32_t kLockRetryMs = 10;

std::string HeaderText(uint32_t version, uint32_t slotSize, uint32_t lockSize)
{
    // The fixed text has 78 characters and three numbers add at most ten digits each, so 108
    // characters and the zero fit.
    char text[160];
    (void)std::snprintf(text, sizeof text,
                        "<header><version>%u</version><slotsize>%u</slotsize><locksize>%u</locksize></header>", version,
                        slotSize, lockSize);
    return text;
}

uint32_t HeaderNumber(const std::string& header, const char* name)
{
    const std::string value = OsXmlElement(header, name);
    // Text without digits reads as 0. The parse is 64 bits wide so that 4294967808 is seen as too
    // large; cut to 32 bits it would pass for 512.
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
    // A value past 32 bits must not wrap into a plausible size.
    return number > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(number);
}

bool IsEntry(std::string_view data)
{
    // Only the first slot of an entry begins this way. Data shorter than eight characters, empty
    // data included, never matches.
    return data.substr(0, 8) == "<device>";
}
} // namespace

std::string_view COsUsbPnpListImpl::SlotData(const std::vector<char>& copy, uint32_t count, uint32_t slot) const
{
    // The count and the copy's size are both checked, so a slot past the end yields an empty view
    // instead of a read outside the copy. The view points into the copy and is void once that
    // vector is reassigned or resized.
    if (slot >= count || static_cast<size_t>(slot + 1) * u32SlotSize > copy.size())
        return {};
    return {copy.data() + static_cast<size_t>(slot) * u32SlotSize, u32SlotSize};
}

std::string_view COsUsbPnpListImpl::EntryAt(const std::vector<char>& copy, uint32_t count, uint32_t slot) const
{
    // A slot that merely continues an entry gives an empty view, so a loop over all slots meets an
    // entry of several slots once, at its first slot.
    const std::string_view data = SlotData(copy, count, slot);
    if (!IsEntry(data))
        return {};
    // The copy's slots lie end to end, so an entry running on into the next slots reads as one text.
    const size_t start = static_cast<size_t>(slot) * u32SlotSize;
    const size_t limit = static_cast<size_t>(count) * u32SlotSize;
    // With slots of 1000 bytes, an entry of 1300 characters in slot 2 starts at 2000, has its zero
    // at 3300 and comes back as 1300 characters. Without a zero the view ends at the last counted
    // slot.
    const void* const zero = std::memchr(copy.data() + start, '\0', limit - start);
    const size_t end = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - copy.data()) : limit;
    return {copy.data() + start, end - start};
}

bool COsUsbPnpListImpl::LockRange(uint64_t offset, bool wait, int32_t waitMs, EOSSTS& status)
{
    // Zero-filled because the open-file-description lock calls used here demand that l_pid be 0.
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    // Without waiting the deadline is 0, but the lock is still tried once, because the deadline is
    // looked at only after a refused attempt.
    const OsDeadline deadline(wait ? static_cast<uint32_t>(waitMs) : 0);
    for (;;) {
        // The lock belongs to the open file description, not to the process: two list objects in
        // one process exclude each other, and closing another descriptor of the same file does not
        // drop it. Taking a range this object already holds succeeds again and is not counted, so
        // a single unlock ends it.
        if (fcntl(fd.Get(), F_OFD_SETLK, &lock) == 0) {
            status = OS_STS_SUCCESS;
            return true;
        }
        // These two codes mean that somebody else holds the byte, which is worth a retry. Other
        // errors would not go away by waiting and fail at once.
        if (errno != EAGAIN && errno != EACCES) {
            status = OS_STS_FAIL;
            return false;
        }
        if (!wait || deadline.Expired()) {
            status = OS_STS_BUSY;
            return false;
        }
        COsTime::Sleep(kLockRetryMs, __FILE__, __LINE__);
    }
}

bool COsUsbPnpListImpl::UnlockRange(uint64_t offset)
{
    struct flock lock
    {
    };
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    // Unlocking a byte that is not locked succeeds too, so a second unlock on a failure path does
    // no harm.
    return fcntl(fd.Get(), F_OFD_SETLK, &lock) == 0;
}

bool COsUsbPnpListImpl::WriteAt(uint64_t offset, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may store less than asked, hence the loop. It takes its own offset and leaves the
        // descriptor's file position alone. On failure the first part may already be written.
        const ssize_t written = pwrite(fd.Get(), bytes, size, static_cast<off_t>(offset));
        if (written <= 0)
            return false;
        bytes += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The object's own descriptor stays open after a write, so the file is opened for writing once
// more and closed at once to give watchers a close to notice. Nothing is written, and a failed
// open is ignored. The locks survive this close because they belong to the other open file
// description.
void COsUsbPnpListImpl::TouchForWatchers() const
{
    // Through the walk and without waiting: whatever stands at the name now may be another user's link or pipe.
    const OsFd touch(vtxwalk::Open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0));
    (void)touch;
}

namespace {
// Writes a text over consecutive slots, each written in full and padded with zeros. It allocates nothing, so that
// slot locks just taken cannot be left behind by a failed allocation.
bool WriteSlots(COsUsbPnpListImpl& impl, uint32_t first, uint32_t count, std::string_view text)
{
    // Padding is written from this block in pieces: a slot of 10000 bytes with 1000 used gets
    // 4096, 4096 and 808 zeros.
    static constexpr char kZeros[4096] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = (first + i) * impl.Stride() + impl.u32LockSize;
        const size_t from = static_cast<size_t>(i) * impl.u32SlotSize;
        // Slots past the end of the text use 0 bytes and become all zeros. With slots of 1000
        // bytes, 1300 characters over two slots fill the first and put 300 in the second, followed
        // by 700 zeros. An empty text therefore erases slots.
        const size_t used = from < text.size() ? std::min<size_t>(impl.u32SlotSize, text.size() - from) : 0;
        bool ok = used == 0 || impl.WriteAt(offset, text.data() + from, used);
        for (size_t done = used; ok && done < impl.u32SlotSize;) {
            const size_t chunk = std::min<size_t>(sizeof kZeros, impl.u32SlotSize - done);
            ok = impl.WriteAt(offset + done, kZeros, chunk);
            done += chunk;
        }
        if (!ok) {
            OS_LOG_ERROR("usbpnp>>> Write failed...%u", first + i);
            return false;
        }
    }
    return true;
}

// Gives up this object's slots: their locks and their data.
void ReleaseOwn(COsUsbPnpListImpl& impl)
{
    // The caller must hold the full-file lock. Without it another process could take a slot
    // between the unlock and the wipe below, and its fresh entry would be erased.
    if (impl.u32OwnCount == 0)
        return;
    const std::string none;
    for (uint32_t i = 0; i < impl.u32OwnCount; ++i)
        (void)impl.UnlockRange((impl.u32OwnFirst + i) * impl.Stride());
    (void)WriteSlots(impl, impl.u32OwnFirst, impl.u32OwnCount, none);
    // A count of 0 is the sign that this object has no entry, and makes a repeated release or
    // Remove a no-op.
    impl.u32OwnFirst = 0;
    impl.u32OwnCount = 0;
}

EOSSTS ReadHeader(COsUsbPnpListImpl& impl, uint64_t size)
{
    if (size == 0) {
        impl.u32SlotSize = COsUsbPnpListImpl::kDefaultSlotSize;
        impl.u32LockSize = COsUsbPnpListImpl::kDefaultLockSize;
        // The version stays 0 in the object that created the file, although the header it writes
        // says 1. FileReadCopies uses that 0 to write the header again while no entry is present.
        impl.u32Version = 0;
        // One slot plus one byte is the size that FileReadCopies counts as exactly one slot, the
        // one that holds the header.
        if (ftruncate(impl.fd.Get(), impl.u32SlotSize + 1) != 0) {
            OS_LOG_ERROR("usbpnp>>> SetEndOfFile failed...");
            return OS_STS_FAIL;
        }
        const std::string header = HeaderText(1, impl.u32SlotSize, impl.u32LockSize);
        if (!impl.WriteAt(impl.u32LockSize, header.c_str(), header.size() + 1)) {
            OS_LOG_ERROR("usbpnp>>> SlotSetPointer failed...");
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }
    char probe[kHeaderProbe + 1] = {};
    // The file's real lock size is known only from the header itself, so the header is looked for
    // behind the default one.
    const ssize_t got = pread(impl.fd.Get(), probe, kHeaderProbe, COsUsbPnpListImpl::kDefaultLockSize);
    const std::string header = got > 0 ? std::string(probe) : std::string();
    if (header.empty()) {
        OS_LOG_ERROR("usbpnp>>> Can't find the header...");
        return OS_STS_FAIL;
    }
    const uint32_t version = HeaderNumber(header, "version");
    const uint32_t slotSize = HeaderNumber(header, "slotsize");
    const uint32_t lockSize = HeaderNumber(header, "locksize");
    if (version == 0) {
        OS_LOG_ERROR("usbpnp>>> Bad version...<%s>", header.c_str());
        return OS_STS_FAIL;
    }
    // Slot size and lock size become factors in offsets and buffer sizes, so both are bounded
    // before anything is computed from them. A missing number read as 0 is refused here as well.
    if (slotSize < 512 || slotSize > COsUsbPnpListImpl::kMaxSlotSize) {
        OS_LOG_ERROR("usbpnp>>> Bad slotsize...<%s>", header.c_str());
        return OS_STS_FAIL;
    }
    if (lockSize < 8 || lockSize > COsUsbPnpListImpl::kMaxLockSize) {
        OS_LOG_ERROR("usbpnp>>> Bad locksize...<%s>", header.c_str());
        return OS_STS_FAIL;
    }
    // Stored only after all three numbers have passed, so a refused header never leaves a mix of
    // old and new sizes.
    impl.u32Version = version;
    impl.u32SlotSize = slotSize;
    impl.u32LockSize = lockSize;
    return OS_STS_SUCCESS;
}

uint64_t FileSize(const COsUsbPnpListImpl& impl, bool& ok)
{
    struct stat info
    {
    };
    // The flag tells a failed query from an empty file; both return 0, and an empty file is the
    // signal to create the header.
    ok = fstat(impl.fd.Get(), &info) == 0;
    return ok ? static_cast<uint64_t>(info.st_size) : 0;
}

uint64_t Modified(const COsUsbPnpListImpl& impl, bool& ok)
{
    struct stat info
    {
    };
    ok = fstat(impl.fd.Get(), &info) == 0;
    // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005 and two changes
    // within a second can still differ.
    return ok ? static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(info.st_mtim.tv_nsec)
              : 0;
}
} // namespace

COsUsbPnpList::COsUsbPnpList(COsUsb* a_posusb, const char* a_szEntry)
{
    // A constructor cannot return a failure, so each early return leaves the created flag false
    // and Create then discards the object.
    m_posusbpnplistimpl = OS_NEW(COsUsbPnpListImpl);
    if (m_posusbpnplistimpl == nullptr)
        return;
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    impl.posusb = a_posusb;
    OS_LOG_DEBUG("usbpnp>>> COsUsbPnpList timeout...%u", static_cast<unsigned>(impl.i32Wait));
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_PNPLIST);
    impl.path = path;
    // The folder is made first because opening the file with O_CREAT does not create missing
    // folders.
    if (const size_t slash = impl.path.rfind('/'); slash != std::string::npos && slash > 0)
        (void)COsFile::Create(impl.path.substr(0, slash).c_str());
    // Close-on-exec: a child must not carry the slot locks on. The folder is shared: no link is followed.
    impl.fd.Reset(vtxwalk::Open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!impl.fd) {
        OS_LOG_ERROR("usbpnp>>> Open failed...<%s>", path);
        return;
    }
    if (a_szEntry == nullptr || a_szEntry[0] == '\0') {
        if (FileLock() != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usbpnp>>> Lock failed...");
            return;
        }
        // Read as a baseline, so the previous copy equals the current one from the start. FileRead
        // gives up the lock itself when it fails, which is why the return below has no unlock.
        if (FileRead(true) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usbpnp>>> FileRead failed...");
            return;
        }
        (void)FileUnlock();
    } else {
        OS_LOG_DEBUG("registering the flatbed in pnp.list...<%s>", a_szEntry);
        if (Add(a_szEntry, nullptr, false) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usbpnp>>> mdns add failed...");
            return;
        }
    }
    impl.created = true;
}

COsUsbPnpList::~COsUsbPnpList()
{
    if (m_posusbpnplistimpl == nullptr)
        return;
    // Must come before the delete: closing the descriptor would drop the slot locks but leave the
    // entry's text in the file until another reader sweeps it.
    Remove();
    MonitorStop();
    OS_DELETE(m_posusbpnplistimpl);
}

COsUsbPnpList* COsUsbPnpList::Create(COsUsb* a_posusb, const char* a_szEntry)
{
    COsUsbPnpList* list = OS_NEW(COsUsbPnpList, a_posusb, a_szEntry);
    // An object whose constructor stopped early is never handed out. The return below relies on
    // OS_DELETE setting the pointer to null.
    if (list != nullptr && !list->IsCreated())
        OS_DELETE(list);
    return list;
}

bool COsUsbPnpList::IsCreated() const
{
    return m_posusbpnplistimpl != nullptr && m_posusbpnplistimpl->created;
}

EOSSTS COsUsbPnpList::FileLock()
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    EOSSTS status = OS_STS_FAIL;
    // Byte 0 is the lock for the whole file. It excludes other list objects, but not two threads
    // using this same object, since both share one open file description.
    if (!m_posusbpnplistimpl->fd || !m_posusbpnplistimpl->LockRange(0, true, m_posusbpnplistimpl->i32Wait, status)) {
        OS_LOG_ERROR("usbpnp>>> filelock pnplist.full     failed...");
        return status == OS_STS_SUCCESS ? OS_STS_FAIL : status;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbPnpList::FileUnlock()
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    return m_posusbpnplistimpl->UnlockRange(0) ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsUsbPnpList::SlotLock(uint32_t a_u32Slot, uint32_t a_u32Byte)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    EOSSTS status = OS_STS_FAIL;
    // A busy slot is an ordinary answer that tells the caller the slot has an owner, so it is
    // returned without being logged. Slot 0 with byte 0 would be the full-file lock itself.
    if (!impl.LockRange(a_u32Slot * impl.Stride() + a_u32Byte, false, 0, status) && status != OS_STS_BUSY)
        OS_LOG_ERROR("usbpnp>>> filelock pnplist.slotlock failed...");
    return status;
}

EOSSTS COsUsbPnpList::SlotUnlock(uint32_t a_u32Slot, uint32_t a_u32Byte)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    return impl.UnlockRange(a_u32Slot * impl.Stride() + a_u32Byte) ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsUsbPnpList::SlotSetPointer(uint32_t a_u32Slot)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    // Only notes the position of the slot's data, past its lock bytes; the file offset does not
    // move.
    impl.u64Position = a_u32Slot * impl.Stride() + impl.u32LockSize;
    return OS_STS_SUCCESS;
}

namespace {

bool ReadSlots(COsUsbPnpListImpl& impl)
{
    for (uint32_t slot = 0; slot < impl.u32Count; ++slot) {
        // A short read is accepted: the copy was zero-filled beforehand, so what the file lacks
        // reads as empty. Slot data is packed without the lock bytes, which lets EntryAt read
        // across slots.
        if (pread(impl.fd.Get(), impl.current.data() + static_cast<size_t>(slot) * impl.u32SlotSize, impl.u32SlotSize,
                  static_cast<off_t>(slot * impl.Stride() + impl.u32LockSize)) < 0)
            return false;
    }
    return true;
}

// A slot whose lock can be taken has no owner any more: its process ended, and the slot is emptied. True when a
// slot still held by a process holds an entry.
bool ClearOrphanedSlots(COsUsbPnpListImpl& impl)
{
    bool anyEntry = false;
    const std::string none;
    // Starts at 1 because the lock byte of slot 0 is the full-file lock. Probing and unlocking it
    // here would give away the lock the caller relies on.
    for (uint32_t slot = 1; slot < impl.u32Count; ++slot) {
        // This object's own slots must be skipped: its lock attempt on them would succeed, and the
        // sweep would then release and erase its own live entry.
        if (impl.IsOwn(slot)) {
            anyEntry = anyEntry || IsEntry(impl.SlotData(impl.current, impl.u32Count, slot));
            continue;
        }
        EOSSTS status = OS_STS_FAIL;
        // Any failure to lock counts as held, so a slot is emptied only when the lock was really
        // obtained.
        if (!impl.LockRange(slot * impl.Stride(), false, 0, status)) {
            anyEntry = anyEntry || IsEntry(impl.SlotData(impl.current, impl.u32Count, slot));
            continue;
        }
        (void)impl.UnlockRange(slot * impl.Stride());
        char* const data = impl.current.data() + static_cast<size_t>(slot) * impl.u32SlotSize;
        // Only slots with something in them are written, so a sweep over empty slots does not
        // alter the file and its modification time.
        const bool holds = std::any_of(data, data + impl.u32SlotSize, [](char c) { return c != '\0'; });
        std::memset(data, 0, impl.u32SlotSize);
        if (holds && !WriteSlots(impl, slot, 1, none))
            OS_LOG_ERROR("usbpnp>>> Write failed...");
    }
    return anyEntry;
}

} // namespace

namespace {
EOSSTS FileReadCopies(COsUsbPnpList& self, COsUsbPnpListImpl& impl, bool a_blBaseline);
} // namespace

// The caller must hold the full-file lock, since the sweep probes and erases slots. On success the
// lock is still held, and on every failure past the null check it has been released.
EOSSTS COsUsbPnpList::FileRead(bool a_blBaseline)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    try {
        return FileReadCopies(*this, impl, a_blBaseline);
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...<%u>", impl.u32Count);
    }
    // The copies are left consistent with a file of no slots, and the lock goes with the failure.
    impl.u32Count = 0;
    // With both counts at 0 SlotData and EntryAt return empty views, so whatever the vectors still
    // hold is not read as entries.
    impl.u32CountPrevious = 0;
    (void)FileUnlock();
    return OS_STS_LOWMEMORY;
}

namespace {
EOSSTS FileReadCopies(COsUsbPnpList& self, COsUsbPnpListImpl& impl, bool a_blBaseline)
{
    // Saved before the new read, so that previous and current always describe two successive
    // reads.
    impl.previous = impl.current;
    impl.u32CountPrevious = impl.u32Count;
    bool ok = false;
    uint64_t size = FileSize(impl, ok);
    if (!ok) {
        OS_LOG_ERROR("usbpnp>>> Size failed...");
        (void)self.FileUnlock();
        return OS_STS_FAIL;
    }
    // A slot size of 0 means the header has not been read yet. It is read once per object; later
    // reads keep the sizes found then.
    if (impl.u32SlotSize == 0) {
        if (ReadHeader(impl, size) != OS_STS_SUCCESS) {
            // ReadHeader may have set default sizes before failing, so this makes the next read
            // start with the header again.
            impl.u32SlotSize = 0;
            (void)self.FileUnlock();
            return OS_STS_FAIL;
        }
        // ReadHeader may just have given an empty file its first slot, so the size taken before is
        // out of date.
        size = FileSize(impl, ok);
    }
    // The 64-bit 1 keeps the sum from wrapping. With slots of 1000 bytes, 3003 bytes make 3 slots
    // and 3500 bytes still 3, as an incomplete slot at the end is not counted.
    const uint64_t count = size / (impl.u32SlotSize + 1ull);
    // The header is anyone's to write: the slots it makes of the file are bounded as a whole, not one by one.
    if (count > COsUsbPnpListImpl::kMaxSlots || count * impl.u32SlotSize > COsUsbPnpListImpl::kMaxDataBytes) {
        OS_LOG_ERROR("usbpnp>>> Bad slot count...%llu", static_cast<unsigned long long>(count));
        (void)self.FileUnlock();
        return OS_STS_FAIL;
    }
    impl.u32Count = static_cast<uint32_t>(count);
    // The whole buffer is zeroed, which ReadSlots relies on for short reads, and 65536 zero bytes
    // follow the last slot.
    impl.current.assign(static_cast<size_t>(impl.u32Count) * impl.u32SlotSize + 65536, '\0');
    if (!ReadSlots(impl)) {
        OS_LOG_ERROR("usbpnp>>> Read failed...");
        (void)self.FileUnlock();
        return OS_STS_FAIL;
    }
    const bool anyEntry = ClearOrphanedSlots(impl);
    if (impl.u32Version == 0 && !anyEntry) {
        const std::string header = HeaderText(1, impl.u32SlotSize, impl.u32LockSize);
        (void)impl.WriteAt(impl.u32LockSize, header.c_str(), header.size() + 1);
    }
    // Done after the sweep, so entries of ended processes appear in neither copy.
    if (a_blBaseline) {
        impl.previous = impl.current;
        impl.u32CountPrevious = impl.u32Count;
    }
    return OS_STS_SUCCESS;
}

} // namespace

namespace {
EOSSTS FileAddEntry(COsUsbPnpList& self, COsUsbPnpListImpl& impl, const char* entry, uint32_t* slotOut, bool keep)
{
    // The terminating zero is part of what the slots hold.
    const size_t length = std::strlen(entry) + 1;
    // Rounds up. With slots of 1000 bytes, 999 characters and the zero fill one slot, while 1000
    // characters need two.
    const auto needed = static_cast<uint32_t>((length + impl.u32SlotSize - 1) / impl.u32SlotSize);
    // An object has at most one entry, so the old one goes first and its slot can be used again.
    // If a later step fails, the object is left with no entry.
    ReleaseOwn(impl);
    uint32_t first = 0;
    // Only an entry of one slot reuses a free one. A longer entry needs neighbouring slots and is
    // always appended at the end.
    if (needed == 1) {
        for (uint32_t slot = 1; slot < impl.u32Count && slot < COsUsbPnpListImpl::kAnnounced; ++slot) {
            // The lock is kept, since holding it is what marks the slot as owned for other
            // processes. The FileRead before this call has emptied the slots nobody held.
            if (self.SlotLock(slot, 0) == OS_STS_SUCCESS) {
                first = slot;
                break;
            }
        }
    }
    if (first == 0) {
        // At least 1, because slot 0 holds the header; for the same reason 0 can stand for
        // "nothing found" above.
        first = std::max<uint32_t>(impl.u32Count, 1);
        if (first + needed > COsUsbPnpListImpl::kAnnounced) {
            OS_LOG_ERROR("usbpnp>>> FileAddEntry: no room for %u more slots...", needed);
            return OS_STS_FAIL;
        }
        // The copy grows first: a failed allocation leaves the file and the locks as they were.
        impl.current.resize(static_cast<size_t>(first + needed) * impl.u32SlotSize + 65536, '\0');
        // Uses the same formula as the count in FileReadCopies: appending 2 slots of 1000 bytes at
        // slot 3 gives 5005 bytes, which the next read counts as 5 slots.
        if (ftruncate(impl.fd.Get(), static_cast<off_t>((first + needed) * (impl.u32SlotSize + 1ull))) != 0) {
            OS_LOG_ERROR("usbpnp>>> SetEndOfFile failed...");
            return OS_STS_FAIL;
        }
        impl.u32Count = first + needed;
        for (uint32_t i = 0; i < needed; ++i) {
            if (self.SlotLock(first + i, 0) != OS_STS_SUCCESS) {
                OS_LOG_ERROR("usbpnp>>> SlotLock failed...");
                // Gives back the locks already taken. The file stays longer, but its new slots are
                // unowned and open to a later entry.
                for (uint32_t j = 0; j < i; ++j)
                    (void)self.SlotUnlock(first + j, 0);
                return OS_STS_FAIL;
            }
        }
    }
    OS_LOG_DEBUG("FileAddEntry: using slot %u of %u", first, first + needed);
    // The zero is left out of the text but was counted in the length, so the padding always
    // supplies at least one zero behind the entry.
    if (!WriteSlots(impl, first, needed, std::string_view(entry, length - 1))) {
        for (uint32_t j = 0; j < needed; ++j)
            (void)self.SlotUnlock(first + j, 0);
        return OS_STS_FAIL;
    }
    char* const copy = impl.current.data() + static_cast<size_t>(first) * impl.u32SlotSize;
    std::memset(copy, 0, static_cast<size_t>(needed) * impl.u32SlotSize);
    // Without keep the entry is missing from the current copy, so the next FileRead leaves it out
    // of the previous copy and finds it as new in the current one. With keep it stands in both.
    if (keep)
        std::memcpy(copy, entry, length);
    // Ownership is recorded only once the locks are held and the text is written, as IsOwn and
    // ReleaseOwn depend on it.
    impl.u32OwnFirst = first;
    impl.u32OwnCount = needed;
    if (slotOut != nullptr)
        *slotOut = first;
    return OS_STS_SUCCESS;
}
} // namespace

EOSSTS COsUsbPnpList::Add(const char* a_szEntry, uint32_t* a_pu32Slot, bool a_blKeep)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    if (a_szEntry == nullptr || a_szEntry[0] == '\0')
        return OS_STS_BADARG;
    if (const EOSSTS sts = FileLock(); sts != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Lock failed...");
        return sts;
    }
    EOSSTS sts = OS_STS_FAIL;
    {
        // Made only after FileLock has succeeded. Its scope closes before the touch below, so that
        // watchers are woken after the work under the lock is done.
        const OsPnpListFullLock held(*this);
        if (sts = FileRead(false); sts != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usbpnp>>> FileRead failed...");
            return sts;
        }
        try {
            sts = FileAddEntry(*this, *m_posusbpnplistimpl, a_szEntry, a_pu32Slot, a_blKeep);
        } catch (const std::bad_alloc&) {
            OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...");
            sts = OS_STS_LOWMEMORY;
        }
        if (sts != OS_STS_SUCCESS)
            OS_LOG_ERROR("usbpnp>>> FileAddEntry failed...");
    }
    // Also reached when adding failed, because the old entry may already have been removed from
    // the file by then.
    m_posusbpnplistimpl->TouchForWatchers();
    return sts;
}

void COsUsbPnpList::Remove()
{
    if (m_posusbpnplistimpl == nullptr || m_posusbpnplistimpl->u32OwnCount == 0)
        return;
    // When the lock cannot be had, the ownership fields stay as they are, so a later call can try
    // again.
    if (FileLock() != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Lock failed...");
        return;
    }
    {
        const OsPnpListFullLock held(*this);
        ReleaseOwn(*m_posusbpnplistimpl);
    }
    m_posusbpnplistimpl->TouchForWatchers();
}

EOSSTS COsUsbPnpList::Poll(char* a_szText, size_t a_sizetText, bool a_blAll, bool a_blQuiet)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    if (a_szText == nullptr || a_sizetText == 0) {
        OS_LOG_ERROR("usbpnp>>> bad argument...");
        return OS_STS_FAIL;
    }
    // Success with an empty text means no change, so the buffer is cleared before any of the early
    // returns below.
    a_szText[0] = '\0';
    bool ok = false;
    if (!a_blAll) {
        const uint64_t modified = Modified(impl, ok);
        if (!ok) {
            OS_LOG_ERROR("usbpnp>>> GetFileTimes failed...");
            return OS_STS_FAIL;
        }
        // This test needs no lock, which keeps polling an unchanged file cheap. Asking for all
        // entries skips it.
        if (modified == impl.u64ModifiedAtCompare)
            return OS_STS_SUCCESS;
    }
    if (!a_blQuiet)
        OS_LOG_DEBUG("usbpnp>>> pnp.list update detected, trying to get a lock...");
    if (const EOSSTS sts = FileLock(); sts != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Lock failed...");
        return sts;
    }
    const OsPnpListFullLock held(*this);
    if (!a_blQuiet)
        OS_LOG_DEBUG("usbpnp>>> lock succeeded...");
    // Stays in force only if the call below throws for lack of memory.
    EOSSTS sts = OS_STS_LOWMEMORY;
    try {
        sts = FileCompare(a_szText, a_sizetText, a_blAll);
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...");
    }
    if (sts != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> FileCompare failed...");
    } else {
        // Taken after the comparison and before the guard's scope ends, so writes made up to here
        // do not look like news at the next poll. A failed comparison leaves the old time, so the
        // next poll tries again.
        impl.u64ModifiedAtCompare = Modified(impl, ok);
        if (!ok) {
            OS_LOG_ERROR("usbpnp>>> GetFileTimes failed...");
            sts = OS_STS_FAIL;
        }
    }
    return sts;
}

EOSSTS COsUsbPnpList::IsResourceAvailable(const char* a_szDeviceFileName)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_BUSY);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    OS_LOG_DEBUG("usbpnp>>> IsResourceAvailable: enter...");
    if (FileLock() != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usbpnp>>> IsResourceAvailable: exit (FileLock failed)...");
        return OS_STS_BUSY;
    }
    // The two facts may come from different entries: one lists the device under its file name, and
    // another may name the same file as its resource. The scan therefore goes through all slots.
    bool listed = false;
    bool claimed = false;
    {
        const OsPnpListFullLock held(*this);
        if (FileRead(false) != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("usbpnp>>> IsResourceAvailable: exit (FileRead failed)...");
            return OS_STS_BUSY;
        }
        // A null name is treated as empty, since a string view must not be built from a null
        // pointer.
        const std::string_view name = a_szDeviceFileName != nullptr ? a_szDeviceFileName : "";
        for (uint32_t slot = 1; slot < impl.u32Count; ++slot) {
            const std::string_view entry = impl.EntryAt(impl.current, impl.u32Count, slot);
            if (entry.empty())
                continue;
            listed = listed || OsXmlElementView(entry, "devicefilename") == name;
            claimed = claimed || OsXmlElementView(entry, "resourcedevicefilename") == name;
        }
    }
    // Tested before the claim, so a name that is claimed but not listed is reported as not found,
    // not as busy.
    if (!listed) {
        OS_LOG_DEBUG("usbpnp>>> IsResourceAvailable: exit (not found)...");
        return OS_STS_FILE_NOTFOUND;
    }
    if (claimed) {
        OS_LOG_DEBUG("usbpnp>>> IsResourceAvailable: exit (busy)...");
        return OS_STS_BUSY;
    }
    OS_LOG_DEBUG("usbpnp>>> IsResourceAvailable: exit (success)...");
    return OS_STS_SUCCESS;
}

uint32_t COsUsbPnpList::GetSlot(const char* a_szEntry)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, 0);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    if (a_szEntry == nullptr || a_szEntry[0] == '\0')
        return 0;
    // The ids are compared as numbers and the serial number as exact text.
    const uint32_t vid = COsString::StrToFastHex(OsXmlElement(a_szEntry, "vid").c_str());
    const uint32_t pid = COsString::StrToFastHex(OsXmlElement(a_szEntry, "pid").c_str());
    const std::string serial = OsXmlElement(a_szEntry, "serialnumber");
    if (FileLock() != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usbpnp>>> COsUsbPnpList::GetSlot: exit (FileLock failed)...");
        return 0;
    }
    const OsPnpListFullLock held(*this);
    if (FileRead(false) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usbpnp>>> COsUsbPnpList::GetSlot: exit (FileRead failed)...");
        return 0;
    }
    // 0 can mean "not found" because slot 0 holds the header and never an entry. The loop ends at
    // the first match, so the lowest slot wins.
    uint32_t found = 0;
    for (uint32_t slot = 1; slot < impl.u32Count && found == 0; ++slot) {
        const std::string_view entry = impl.EntryAt(impl.current, impl.u32Count, slot);
        if (entry.empty())
            continue;
        // Both ids, and the serial numbers when both have one: a vendor id alone is another scanner's slot.
        const std::string other = OsXmlElement(entry, "serialnumber");
        // With equal ids, a wanted serial "A1" matches an entry "A1" or one without a serial, but
        // not "B2".
        if (COsString::StrToFastHex(OsXmlElement(entry, "vid").c_str()) == vid &&
            COsString::StrToFastHex(OsXmlElement(entry, "pid").c_str()) == pid &&
            (serial.empty() || other.empty() || serial == other))
            found = slot;
    }
    if (found != 0)
        OS_LOG_DEBUG("usbpnp>>> COsUsbPnpList::GetSlot: exit (success)...%u", found);
    else
        OS_LOG_DEBUG("usbpnp>>> COsUsbPnpList::GetSlot: exit (fail)...");
    return found;
}

namespace {
EOSSTS UpdateEventsLocked(COsUsbPnpList& self, COsUsbPnpListImpl& impl, uint32_t a_u32Slot, const char* a_szEvents);
} // namespace

EOSSTS COsUsbPnpList::UpdateEvents(uint32_t a_u32Slot, const char* a_szEvents)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    if (a_u32Slot == 0) {
        OS_LOG_ERROR("usbpnp>>> Trying to update slot 0...");
        return OS_STS_FAIL;
    }
    if (FileLock() != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    // The guard lives inside the called function, so the touch that follows comes after its scope
    // has closed. It is made on failure too.
    EOSSTS sts = UpdateEventsLocked(*this, impl, a_u32Slot, a_szEvents);
    impl.TouchForWatchers();
    return sts;
}

namespace {
EOSSTS UpdateEventsLocked(COsUsbPnpList& self, COsUsbPnpListImpl& impl, uint32_t a_u32Slot, const char* a_szEvents)
{
    const OsPnpListFullLock held(self);
    if (self.FileRead(false) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    EOSSTS sts = OS_STS_SUCCESS;
    // A copy, not a view, because the new text is put together from it. For a slot out of range,
    // or one that does not begin an entry, it is empty and no cut is found.
    const std::string entry(impl.EntryAt(impl.current, impl.u32Count, a_u32Slot));
    // Everything from the events element on is replaced, so that element has to be the last one in
    // the entry. The new text must bring its own events tags, or the next update would not find it
    // and would append behind it.
    size_t cut = entry.find("<events>");
    if (cut == std::string::npos)
        cut = entry.find("</device>");
    if (a_u32Slot >= impl.u32Count) {
        OS_LOG_ERROR("usbpnp>>> SlotSetPointer failed...%u", a_u32Slot);
        sts = OS_STS_FAIL;
    } else if (cut != std::string::npos) {
        // A null argument simply removes the events. The current copy is not changed here; the
        // next FileRead picks the new text up from the file.
        const std::string text = entry.substr(0, cut) + (a_szEvents != nullptr ? a_szEvents : "") + "</device>";
        // The entry keeps its slots: the slots it runs on into, or this object's own.
        uint32_t slots = 1;
        // Counts up to the end of the own range: first slot 5 with 3 owned slots gives 8 - 5 = 3.
        // This includes slots that a shorter text has left empty.
        if (impl.IsOwn(a_u32Slot))
            slots = impl.u32OwnFirst + impl.u32OwnCount - a_u32Slot;
        else
            while (a_u32Slot + slots < impl.u32Count) {
                // For another object's entry the extent is read from the data: it ends before a
                // slot that is empty or begins an entry, or at the last counted slot.
                const std::string_view next = impl.SlotData(impl.current, impl.u32Count, a_u32Slot + slots);
                if (next.empty() || next[0] == '\0' || IsEntry(next))
                    break;
                ++slots;
            }
        // The added 1 is the closing zero: two slots of 1000 bytes take 1999 characters but not
        // 2000. A text that is too long leaves the old entry untouched.
        if (text.size() + 1 > static_cast<size_t>(slots) * impl.u32SlotSize) {
            OS_LOG_ERROR("usbpnp>>> Write failed...%u", a_u32Slot);
            sts = OS_STS_FAIL;
        } else if (!WriteSlots(impl, a_u32Slot, slots, text)) {
            sts = OS_STS_FAIL;
        }
    }
    return sts;
}
} // namespace

void COsUsbPnpList::PnpGetSerialNumbers(char* a_szText, size_t a_sizetText)
{
    if (a_szText == nullptr || a_sizetText == 0 || m_posusbpnplistimpl == nullptr)
        return;
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    // Works on the copy of the last FileRead, without lock or new read. The zeros written here
    // also supply the empty text that ends the list.
    std::memset(a_szText, 0, a_sizetText);
    size_t at = 0;
    for (uint32_t slot = 1; slot < impl.u32Count; ++slot) {
        const std::string_view entry = impl.EntryAt(impl.current, impl.u32Count, slot);
        if (entry.empty())
            continue;
        const std::string serial = OsXmlElement(entry, "serialnumber");
        // Room for this one, its zero and the empty text that ends the list.
        if (at + serial.size() + 2 > a_sizetText)
            break;
        std::memcpy(a_szText + at, serial.c_str(), serial.size() + 1);
        at += serial.size() + 1;
    }
}

EOSSTS COsUsbPnpList::MonitorStart(OsFileMonitorCallback a_pfnCallback, void* a_pvArg)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    if (!impl.fd) {
        OS_LOG_ERROR("usbpnp>>> no pnp.list file object...");
        return OS_STS_FAIL;
    }
    // A set pointer means a monitor is running, so each failure below has to leave it null or a
    // later start would be refused.
    if (impl.posfileMonitor != nullptr) {
        OS_LOG_ERROR("usbpnp>>> pnp.list file monitor is already running...");
        return OS_STS_FAIL;
    }
    impl.posfileMonitor = OS_NEW(COsFile);
    if (impl.posfileMonitor == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return OS_STS_FAIL;
    }
    if (impl.posfileMonitor->MonitorStart("COsUsbPnpList::MonitorStart(pnp.list)", impl.path.c_str(), a_pfnCallback,
                                          a_pvArg, 9) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> MonitorStart failed...");
        OS_DELETE(impl.posfileMonitor);
        return OS_STS_FAIL;
    }
    // Called once at once, on the calling thread, so the present contents are handled without
    // waiting for a change. The callback must therefore cope with running before this method has
    // returned.
    if (a_pfnCallback != nullptr)
        (void)a_pfnCallback(impl.posfileMonitor);
    return OS_STS_SUCCESS;
}

void COsUsbPnpList::MonitorStop()
{
    if (m_posusbpnplistimpl == nullptr || m_posusbpnplistimpl->posfileMonitor == nullptr)
        return;
    // The monitor is stopped before it is deleted, since it was started with a callback that
    // receives this very object.
    m_posusbpnplistimpl->posfileMonitor->MonitorStop();
    OS_DELETE(m_posusbpnplistimpl->posfileMonitor);
}
