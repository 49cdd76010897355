// A thread-safe singly linked list of fixed-size items, copied in by value into slots carved from pools that
// grow one pool at a time. Most operations return with the list locked; release it with Unlock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsLnkImpl;

// Compares an item with a key over the item size: 0 when the item matches.
using OsLnkCompareFunction = int32_t (*)(const void* item, const void* key, uint32_t itemSize);
// Orders two items for Sort: greater than 0 when the first belongs after the second.
using OsLnkSortFunction = int32_t (*)(const void* first, const void* second);

// The default comparison: the item size's bytes as unsigned bytes, -1, 0 or 1; -999 for a null pointer.
extern "C" OS_EXPORT int32_t OsLnkCompareCallback(const void* item, const void* key, uint32_t itemSize);

// Any thread may use a list; its spin lock does not nest, so a holder calls only the forms that take no lock. Items
// are the list's own copies: a returned item pointer is valid while the caller holds the list. A member without an
// implementation returns null, false or 0.
class OS_EXPORT COsLnk
{
public:
    // A null compare function selects OsLnkCompareCallback.
    COsLnk(uint32_t itemSize, uint32_t itemsPerPool, OsLnkCompareFunction compare);
    ~COsLnk();
    COsLnk(const COsLnk&) = delete;
    COsLnk& operator=(const COsLnk&) = delete;

    // The new item inside its slot, or null. With an after item or the new-head flag the caller holds the list.
    void* AddAndLock(const void* item, const void* afterItem, bool lock, bool newHead, bool warn);
    // AddAndLock with the lock and warn flags; the lock is released whatever the result.
    bool Add(const void* item, const void* afterItem, bool newHead);
    // The first item (null when empty); with the lock flag the list stays locked either way.
    void* GetFirstAndLock(const char* function, const char* file, int line, bool lock, bool warn);
    // The next item in list order; the caller holds the list.
    void* GetNext(const void* item);
    // The first matching item with the list left locked, or null with the list unlocked.
    void* FindAndLock(const char* function, const char* file, int line, const void* key);
    // Removes the first item matching key, or every item with all; with lock it takes and releases the list itself.
    void Remove(const void* key, bool all, bool lock);
    // Releases the list, whoever took it.
    void Unlock();
    // Takes the list's lock for the look: never while holding the list.
    bool IsEmpty();
    // The number of items; a snapshot unless the caller holds the list.
    int32_t GetCount(bool lock);
    // A stable sort by item bytes; slots and links stay where they are.
    void Sort(OsLnkSortFunction compare, bool lock);

private:
    COsLnkImpl* m_poslnkimpl;
};
