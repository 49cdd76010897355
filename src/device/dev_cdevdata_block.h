// The private block of the device data.
#pragma once

#include <atomic>

#include "device/dev_cdevdata.h"

// Holds the state behind one CDevData, zero, null or false until a setter or CDevData::Init fills
// it. The entry points, the ids and the online flag are atomic; the texts, counts and other flags
// are plain members, so a thread that reads them beside a writer needs some other ordering.
struct CDevDataBlock
{
    std::atomic<DevDeviceManagerEntry> pfnEntry{nullptr};
    std::atomic<DevDeviceManagerProcess> pfnProcess{nullptr};
    CDeviceConfig* pdeviceconfig = nullptr;
    bool blMonitorButtonEvents = false;
    char szModelName[kDevText] = {};
    char szWire[kDevText] = {};
    char szLexiconId[kDevText] = {};
    // Producers and connection threads read the ids beside the task thread.
    std::atomic<uint32_t> u32TaskId{0};
    std::atomic<uint32_t> u32ReplyId{0};
    std::atomic<bool> blDeviceOnline{false};
    char szCallbackName[kDevText] = {};
    char szFunctionPtr[kDevText] = {};
    char szUserArgumentPtr[kDevText] = {};
    uint32_t u32ImageBufferCount = 0;
    bool blNotificationOnly = false;
    char szEolMode[kDevText] = {};
    int32_t i32ImageCount = 0;
    // Zeroed slots have camera type 0, which ends the list, so a new block holds an empty order.
    DevWindow adevwindowOrder[kDevWindows] = {};
    std::atomic<uint32_t> u32DeviceManagerTaskId{0};
    char szImageFilename[kDevImageFilename] = {};
    char szSimModel[kDevText] = {};
    char szSimFlatbed[kDevText] = {};
    char szSimulation[kDevText] = {};
    char szDeviceFilename[kDevText] = {};
    char szLanguage[kDevText] = {};
    bool blPaperOnDemand = false;
    bool blStandalone = false;
    char szResourceModel[kDevText] = {};
    char szResourceDeviceType[kDevText] = {};
    char szResourceDeviceFilename[kDevText] = {};
    char szResourceFriendlyName[kDevText] = {};
    char szResourceSerialNumber[kDevText] = {};
    COsFile* posfile = nullptr;
    COsXmlTask* posxmltask = nullptr;
    // Set by the first CDevData::CleanUp; later calls return before releasing posfile and
    // pdeviceconfig again.
    bool blCleanedUp = false;
};
