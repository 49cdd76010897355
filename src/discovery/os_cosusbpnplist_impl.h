// The private side of pnp.list: one descriptor of its own, whose open-file-description locks belong to this
// object alone (record locks would belong to the whole process and fall with any close), and the slot copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os_cosfile.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_fd.h"

class COsUsb;

class COsUsbPnpListImpl
{
public:
    static constexpr uint32_t kAnnounced = 528;
    static constexpr uint32_t kDefaultSlotSize = 4096;
    static constexpr uint32_t kDefaultLockSize = 8;
    // A header asking for more is not a file of ours.
    static constexpr uint32_t kMaxSlotSize = 1u << 20;
    static constexpr uint32_t kMaxLockSize = 4096;
    static constexpr uint32_t kMaxSlots = 65536;
    // All slots' data together: well above the most slots a writer claims at the default size (about 2 MiB).
    static constexpr uint64_t kMaxDataBytes = 16ull << 20;

    COsUsb* posusb = nullptr;
    std::string path;
    OsFd fd;
    COsFile* posfileMonitor = nullptr;
    std::vector<char> current;
    std::vector<char> previous;
    std::array<bool, kAnnounced> announced{};
    uint64_t u64ModifiedAtCompare = 0;
    uint32_t u32Count = 0;
    uint32_t u32CountPrevious = 0;
    uint32_t u32Version = 0;
    uint32_t u32SlotSize = 0;
    uint32_t u32LockSize = 0;
    uint32_t u32OwnFirst = 0;
    uint32_t u32OwnCount = 0;
    int32_t i32Wait = 60000;
    uint64_t u64Position = 0;
    bool created = false;

    uint64_t Stride() const { return static_cast<uint64_t>(u32SlotSize) + u32LockSize; }
    bool IsOwn(uint32_t slot) const
    {
        return u32OwnCount != 0 && slot >= u32OwnFirst && slot < u32OwnFirst + u32OwnCount;
    }

    // The entry text that starts in a slot of a copy (it may run on into the following slots), or "".
    std::string_view EntryAt(const std::vector<char>& copy, uint32_t count, uint32_t slot) const;
    std::string_view SlotData(const std::vector<char>& copy, uint32_t count, uint32_t slot) const;

    bool LockRange(uint64_t offset, bool wait, int32_t waitMs, EOSSTS& status);
    bool UnlockRange(uint64_t offset);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Wakes the watchers of the file, which see only a written file being closed.
    void TouchForWatchers() const;
};

// "pnplist.full", taken, is let go when the scope ends, whichever way it ends.
class OsPnpListFullLock
{
public:
    explicit OsPnpListFullLock(COsUsbPnpList& a_list) : m_list(a_list) {}
    ~OsPnpListFullLock() { (void)m_list.FileUnlock(); }
    OsPnpListFullLock(const OsPnpListFullLock&) = delete;
    OsPnpListFullLock& operator=(const OsPnpListFullLock&) = delete;

private:
    COsUsbPnpList& m_list;
};
