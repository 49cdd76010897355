// The private block of the dispatcher.
#pragma once

#include <cstdint>

#include "device/dev_cdevdata.h"

class COsXml;
class CDevCommandFSM;
class CDevProcessCommands;

inline constexpr int32_t kDevCameras = 4;

struct CDevDispatchBlock
{
    COsXml* posxml = nullptr;
    const char* szTemplate = nullptr;
    CDevData* pdevdata = nullptr;
    CDevCommandFSM* pdevcommandfsm = nullptr;
    CDevProcessCommands* pdevprocesscommands = nullptr;
    DevWindow adevwindow[kDevWindows] = {};
    DevWindow adevcamera[kDevCameras] = {};
    // Zero until the first setupbegin, as the block starts zeroed.
    int32_t lCameraIndex = 0;
    int32_t lWindowIndex = 0;
    int32_t lWindowOrderCount = 0;
    bool blCleanedUp = false;
};
