// The private block of the device-event object.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/dev_cdevdeviceevent_dispatch.h"
#include "os_cosusb.h"
#include "os_types.h"

class COsFile;

// Field widths of the block, terminator included.
inline constexpr size_t kDevEventName = 64;
inline constexpr size_t kDevEventText = 256;
inline constexpr size_t kDevEventPath = 512;
inline constexpr size_t kDevEventPin = 16;
inline constexpr size_t kDevEventContent = 8192;
inline constexpr int kDevEventButtons = 31;
inline constexpr int kDevEventArguments = 8;

struct CDevDeviceEventButton
{
    int32_t iNumber = 0;
    std::string szText;
    std::string szPaperSource;
    std::string szFileName;
    std::string szGraphicLocation;
    std::string szOwner;
    std::string szProgram;
    std::array<std::string, kDevEventArguments> aszArgument;
};

struct CDevDeviceEventCallback
{
    std::string szName;
    OsUsbMonitorCallback pfn = nullptr;
    void* pvArg = nullptr;
};

enum EDEVEVENTWATCH : int
{
    DEV_EVENTWATCH_FILTERS = 0,
    DEV_EVENTWATCH_FILTERSROAMING = 1,
    DEV_EVENTWATCH_NET = 2,
    DEV_EVENTWATCH_NETLOCAL = 3,
    DEV_EVENTWATCH_COUNT = 4,
};

struct CDevDeviceEventBlock : DevEventBlockCommon
{
    COsUsb* posusb = nullptr;
    EOSUSBMONITORMODE eosusbmonitormode = OS_USBMONITORMODE_UNDEFINED;
    int32_t iChoice = 0;

    // configurenicsset
    std::string szNicFriendlyName;
    std::string szNicGuid;
    std::string szSsidName;
    std::string szSsidNameHex;
    std::string szSsidProfile;
    std::string szSsidAdhoc;
    bool blSave = false;

    // configureset
    struct
    {
        int32_t iAvailable = 0;
        uint16_t u16Vid = 0;
        uint16_t u16Pid = 0;
        std::string szSerialNumber;
        std::string szNicFriendlyName;
        std::string szNicGuid;
        OsUsbSsidName osusbssidname{};
        std::string szSsidAdhoc;
        std::string szIpdns;
        std::string szIpv4;
        std::string szContent;
        std::string szPairingId;
        bool blPairing = false;
        std::string szUseEdresDataOnly;
        std::string szDisplayImage;
        bool blDisplayImage = false;
        std::string szDisplayString;
        bool blDisplayString = false;
    } set;

    // configureping
    std::string szIpdns;
    uint32_t u32LockPortOut = 0;
    uint32_t u32LockPortIn = 0;
    int32_t i32Retries = 0;
    uint32_t u32RetryTimeout = 0;

    CDevDeviceEventCallback monitor;
    CDevDeviceEventCallback reg;
    bool blMonitorButtonEvents = false;

    // setocpbuttons and getocpbuttons
    char* szButtonFile = nullptr;
    std::string szSecurityPin;
    // A value that did not fit its field: the task is refused and the file left alone.
    std::string szTooLong;
    CDevDeviceEventButton button;
    std::array<CDevDeviceEventButton, kDevEventButtons> abutton;

    std::array<COsFile*, DEV_EVENTWATCH_COUNT> aposfile{};
};
