// The private block of the command processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/dev_cdevdata.h"
#include "device/dev_cdevprocesscommands.h"

// Holds the state that the command processor's handlers share between calls, such as the last
// status a device manager gave and the values that an enter handler clears and later element
// handlers fill.
class COsXml;

inline constexpr size_t kDevContent = 131072; // one answer element
inline constexpr size_t kDevReportStatus = 512;
inline constexpr size_t kDevPortText = 16;

struct CDevProcessCommandsBlock
{
    COsXml* posxml = nullptr;
    CDevData* pdevdata = nullptr;
    CDevIO* pdevio = nullptr;
    CDevImageManager* pdevimagemanager = nullptr;
    DevDeviceManagerEntry pfnEntry = nullptr;
    std::atomic<uint32_t> u32LastStatus{DEV_STS_SUCCESS};
    char szName[kDevText] = {};
    // Must hold kDevContent bytes, because the relay and getversionuser pass that size when they
    // fill it.
    std::unique_ptr<char[]> pszContent;
    bool blScanning = false;
    uint32_t u32LockTimeout = 4000;
    bool blCleanedUp = false;
    bool blDisconnectWontUnlock = false;
    char szStaticAddress[kDevText] = {};
    char szLockPortOut[kDevPortText] = {};
    char szLockPortIn[kDevPortText] = {};
    char szEventPortIn[kDevPortText] = {};
};
