// Steps of the device lock that the scanner lock's failure paths share.
#pragma once

#include <cstdint>

struct OsUsbLockState;
struct OsUsbState;

// The connection's lock word, unless the caller holds it already.
class OsUsbLockWord
{
public:
    OsUsbLockWord(OsUsbLockState& a_lock, bool a_blHeld);
    ~OsUsbLockWord();
    OsUsbLockWord(const OsUsbLockWord&) = delete;
    OsUsbLockWord& operator=(const OsUsbLockWord&) = delete;

private:
    OsUsbLockState& m_lock;
    const bool m_blTake;
};

// Undoes one lock call after an early failure of the scanner lock; at count 0 the file lock and the debug
// marker go too, so that no other process is kept out by a scanner nobody owns. The count after it.
uint32_t OsUsbDeviceLockDrop(OsUsbState& state);
// Closes the lock file and the debug marker for good; the connection's destructor calls it before deleting them.
void OsUsbDeviceLockClose(OsUsbState& state);
