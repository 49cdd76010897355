// The dispatcher's sub-element handlers: values copied into the device data, and the window and camera set-up.
#include <cstdlib>
#include <cstring>

#include "device/dev_cdevdata.h"
#include "device/dev_cdevimage.h"
#include "device/dev_cdevdispatch.h"
#include "device/dev_cdevdispatch_block.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"

namespace {

const char* Content(const OsXmlCallback* a_posxmlcallback)
{
    return a_posxmlcallback->szData != nullptr ? a_posxmlcallback->szData : "";
}

bool IsTrue(const OsXmlCallback* a_posxmlcallback)
{
    return std::strcmp(Content(a_posxmlcallback), "true") == 0;
}

uint32_t Decimal(const OsXmlCallback* a_posxmlcallback)
{
    return uint32_t(std::strtoul(Content(a_posxmlcallback), nullptr, 10));
}

void CopyText(char (&a_szTarget)[kDevText], const char* a_szSource)
{
    COsString::SStrCpy(a_szTarget, sizeof a_szTarget, a_szSource);
}

} // namespace

// One handler that stores the element's content through a device-data setter.
#define DEV_DISPATCH_TEXT(Handler, Setter)                                                                             \
    EOSSTS CDevDispatch::Handler(OsXmlCallback* a_posxmlcallback)                                                      \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->pdevdata->Setter(Content(a_posxmlcallback));                                                         \
        return OS_STS_SUCCESS;                                                                                         \
    }

DEV_DISPATCH_TEXT(EnterImageendImagefilename, SetImageFilename)
DEV_DISPATCH_TEXT(EnterNotifydevicestatusDevicefilename, SetDeviceFilename)
DEV_DISPATCH_TEXT(EnterInterfaceopenDevicefilename, SetDeviceFilename)
DEV_DISPATCH_TEXT(EnterSessionbeginCallbackname, SetCallbackName)
DEV_DISPATCH_TEXT(EnterRegistercallbackCallbackname, SetCallbackName)
DEV_DISPATCH_TEXT(EnterSessionbeginFunctionptr, SetFunctionPtr)
DEV_DISPATCH_TEXT(EnterRegistercallbackFunctionptr, SetFunctionPtr)
DEV_DISPATCH_TEXT(EnterSessionbeginUserargumentptr, SetUserArgumentPtr)
DEV_DISPATCH_TEXT(EnterRegistercallbackUserargumentptr, SetUserArgumentPtr)
DEV_DISPATCH_TEXT(EnterSessionbeginEolmode, SetEolMode)
DEV_DISPATCH_TEXT(EnterSessionbeginLanguage, SetLanguage)
DEV_DISPATCH_TEXT(EnterSessionbeginResourceModelname, SetResourceModel)
DEV_DISPATCH_TEXT(EnterSessionbeginResourceDevicetype, SetResourceDeviceType)
DEV_DISPATCH_TEXT(EnterSessionbeginResourceDevicefilename, SetResourceDeviceFilename)
DEV_DISPATCH_TEXT(EnterSessionbeginResourceDevicefriendlyname, SetResourceFriendlyName)
DEV_DISPATCH_TEXT(EnterSessionbeginResourceSerialnumber, SetResourceSerialNumber)
DEV_DISPATCH_TEXT(EnterInterfaceopenSimulateSimulation, SetSimulation)
DEV_DISPATCH_TEXT(EnterInterfaceopenSimulateSimmodel, SetSimModel)
DEV_DISPATCH_TEXT(EnterInterfaceopenSimulateSimflatbed, SetSimFlatbed)
DEV_DISPATCH_TEXT(EnterGetconfigId, SetLexiconId)
#undef DEV_DISPATCH_TEXT

EOSSTS CDevDispatch::EnterNotifydevicestatusDeviceonline(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->pdevdata->SetDeviceConnection(IsTrue(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterScanbeginImagebuffercount(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->pdevdata->SetImageBufferCount(Decimal(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

// The element's presence is the switch, whatever it holds.
EOSSTS CDevDispatch::EnterScanbeginNotificationonly(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->pdevdata->SetNotificationOnly(true);
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterSessionbeginMonitorbuttonevents(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->pdevdata->SetMonitorButtonEvents(IsTrue(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

// The device object takes the standalone mark from the task text.
EOSSTS CDevDispatch::EnterInterfaceopenStandalone(OsXmlCallback* /*a_posxmlcallback*/)
{
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterSetconfigImagecount(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->pdevdata->SetImageCount(int32_t(std::strtol(Content(a_posxmlcallback), nullptr, 10)));
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterSetconfigPaperondemand(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->pdevdata->SetPaperOnDemand(IsTrue(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

// --- windows and cameras --------------------------------------------------------------------------------------------

EOSSTS CDevDispatch::EnterSetupbegin(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    std::memset(block.adevcamera, 0, sizeof block.adevcamera);
    std::memset(block.adevwindow, 0, sizeof block.adevwindow);
    std::memset(block.pdevdata->GetWindowOrder(), 0, sizeof(DevWindow) * kDevWindows);
    block.lCameraIndex = -1;
    block.lWindowIndex = -1;
    block.lWindowOrderCount = 0;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterCreatecamera(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (++block.lCameraIndex >= kDevCameras) {
        OS_LOG_ALWAYS("Failed too many <createcamera> %d", int(block.lCameraIndex));
        block.pdevdata->CreateReportStatus("fail");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterCreatecameraCameratype(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (block.lCameraIndex < 0 || block.lCameraIndex >= kDevCameras)
        return OS_STS_SUCCESS;
    const bool rear = std::strcmp(Content(a_posxmlcallback), "rear") == 0;
    block.adevcamera[block.lCameraIndex].u32CameraType = rear ? DEV_CAMERATYPE_REAR : DEV_CAMERATYPE_FRONT;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterCreatecameraCameraid(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (block.lCameraIndex >= 0 && block.lCameraIndex < kDevCameras)
        CopyText(block.adevcamera[block.lCameraIndex].szWindowId, Content(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterWindowadd(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (++block.lWindowIndex >= int32_t(kDevWindows)) {
        OS_LOG_ERROR("Failed too many <windowadd> %d", int(block.lWindowIndex));
        block.pdevdata->CreateReportStatus("fail");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterWindowaddWindowid(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (block.lWindowIndex >= 0 && block.lWindowIndex < int32_t(kDevWindows))
        CopyText(block.adevwindow[block.lWindowIndex].szWindowId, Content(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterWindowaddCameraid(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (block.lWindowIndex < 0 || block.lWindowIndex >= int32_t(kDevWindows))
        return OS_STS_SUCCESS;
    for (const DevWindow& camera : block.adevcamera) {
        if (std::strcmp(camera.szWindowId, Content(a_posxmlcallback)) == 0) {
            block.adevwindow[block.lWindowIndex].u32CameraType = camera.u32CameraType;
            break;
        }
    }
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterSetwindoworderWindowid(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (block.lWindowOrderCount >= int32_t(kDevWindows)) {
        OS_LOG_ERROR("Failed too many <windowid> for <setwindoworfer> %d", int(block.lWindowOrderCount));
        block.pdevdata->CreateReportStatus("fail");
        return OS_STS_FAIL;
    }
    DevWindow& slot = block.pdevdata->GetWindowOrder()[block.lWindowOrderCount];
    CopyText(slot.szWindowId, Content(a_posxmlcallback));
    slot.u32CameraType = DEV_CAMERATYPE_NONE;
    for (const DevWindow& window : block.adevwindow) {
        if (std::strcmp(window.szWindowId, Content(a_posxmlcallback)) == 0) {
            slot.u32CameraType = window.u32CameraType;
            break;
        }
    }
    ++block.lWindowOrderCount;
    return OS_STS_SUCCESS;
}
