// How a scanner connection opens one found scanner, and the reader of the <osusbopen> text that fills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosusb_codes.h"
#include "os_cosusbfind.h"
#include "os_cosxml.h"
#include "os_types.h"

inline constexpr size_t OS_USBOPEN_PIPES = 14;
// Readers stop at the first entry whose kind is not a pipe, so one entry always stays free.
inline constexpr size_t OS_USBOPEN_PIPES_USED = 13;

struct OsUsbOpenPipe
{
    int32_t eosusbpipe; // EOSUSBPIPE; the list ends at the first kind outside 1 to 12
    uint8_t u8Endpoint; // without direction
    uint32_t u32Flags;  // EOSUSBPIPEFLAGS bits
    char szSocketPort[16];
};

struct OsUsbOpen
{
    void* pvHandle;           // the found scanner's transport record
    uint8_t u8Models;         // 1 main unit ("models"), 0 flatbed accessory
    uint8_t u8MonitorButtons; // the session watches the operator-panel buttons
    uint8_t u8NoDeviceLock;   // open without the device lock
    uint32_t u32RetryTimeout; // ms, for the device lock
    uint8_t u8Configuration;
    uint8_t u8Interface;
    uint8_t u8Alternate;
    OsUsbOpenPipe aosusbopenpipe[OS_USBOPEN_PIPES];
    uint8_t u8Session; // opened for a session: close keeps the settings
    char szSessionModel[64];
    char szSessionDeviceType[64];
    char szSessionDeviceFile[512];
    char szSessionDeviceFileCopy[512];
    char szSessionDeviceFileShort[256];
    OsUsbFind osusbfind;
};

// The reader of <osusbopen>; the dispatcher finds its handlers by symbol name under the class name
// "COsUsbOpenLoader". Every handler returns 0, so a bad value never stops the walk. A loader serves one walk on
// one thread; it owns nothing.
class OS_EXPORT COsUsbOpenLoader
{
public:
    // The template that goes with the handlers below: a static text, not to be freed.
    static const char* Template();

    COsUsbOpenLoader();
    ~COsUsbOpenLoader() = default;
    COsUsbOpenLoader(const COsUsbOpenLoader&) = delete;
    COsUsbOpenLoader& operator=(const COsUsbOpenLoader&) = delete;

    // The settings that the handlers fill; they stay the caller's and must outlive the walk. Without them the
    // handlers change nothing.
    void SetOsUsbOpen(OsUsbOpen* a_posusbopen);

    EOSSTS EnterOsusbopen(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOsusbopen(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenConfiguration(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenInterface(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenAlternate(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenPipe(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOsusbopenPipe(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenPipeEosusbpipe(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenPipeEndpoint(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenPipeFlag(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOsusbopenPipeSocketport(OsXmlCallback* a_posxmlcallback);

    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopen)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, ExitOsusbopen)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenConfiguration)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenInterface)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenAlternate)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenPipe)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, ExitOsusbopenPipe)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenPipeEosusbpipe)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenPipeEndpoint)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenPipeFlag)
    OS_XML_DISPATCH_ENTRY(COsUsbOpenLoader, EnterOsusbopenPipeSocketport)

private:
    OsUsbOpen* m_posusbopen;
    uint64_t m_u64Pipe;
    uint64_t m_u64Kind;
    uint64_t m_u64Flags;
    uint8_t m_u8Endpoint;
    char m_szSocketPort[16];
};
