// The scanner's own resource lock: the reply of a lock request read into values, and the exchange steps that
// the device lock calls with its spin-lock word held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os_cosusb_codes.h"
#include "os_types.h"

class COsUsbImpl;
struct OsUsbState;

// What a lock reply says. Numbers are the leading decimal digits (0 when absent); ids are hexadecimal.
struct OsUsbLockReply
{
    bool blHasVid = false;
    uint32_t u32Vid = 0;
    uint32_t u32Pid = 0;
    std::string strStatus;
    std::string strWakingCount;
    std::string strWakingMax;
    uint32_t u32LockId = 0;
    bool blInquiry = false;
    // By pipe kind; the interrupt entry holds <interrupt>, the bulk-interrupt entry <bulkinterrupt>.
    uint32_t au32Ports[OS_USBPIPE_LAST + 1] = {};
    uint32_t u32ReadTimeoutFloorMs = 0;
    std::string strLockMode;
    // Data pipes in the order their elements stand in the reply; 0 ends it.
    EOSUSBPIPE aeosusbpipeOrder[OS_USBPIPE_LAST + 1] = {};
};

// A TCP port from a scanner or a list file: its leading decimal digits, or 0 (no port) outside 1 to 65535.
uint32_t OsUsbPortNumber(std::string_view text);
// The content between the first <tag> and the next </tag>, or empty.
std::string OsUsbLockElement(std::string_view reply, const char* tag);
OsUsbLockReply OsUsbParseLockReply(std::string_view reply);
// The reply kept for later: the content of <reportinquiry> emptied and the empty element removed.
std::string OsUsbLockSavedReply(std::string_view reply);
// The request text without its <getinquiry> line, for scanners on USB.
std::string OsUsbLockWithoutInquiry(std::string_view request);
// The lock file's name for a scanner; path separators in the serial number become "_".
std::string OsUsbLockFileName(int32_t vid, int32_t pid, const char* serialNumber);

// The scanner-lock step of the device lock, on a network or a USB wire, and its release.
EOSSTS OsUsbScannerLock(COsUsbImpl& impl, OsUsbState& state, uint16_t* vid, uint16_t* pid);
EOSSTS OsUsbScannerUnlock(COsUsbImpl& impl, OsUsbState& state);
// The echo switch of the device lock, read once a process by the first lock.
void OsUsbLockReadEchoSwitch();
