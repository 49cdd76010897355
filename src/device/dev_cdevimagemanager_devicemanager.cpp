// The image manager's traffic with the device manager: the getoutput request, the reading of its reply and the
// caller's "imageavailable" callback.
#include <cstring>
#include <string_view>

#include "device/dev_cdevimage_text.h"
#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevimagemanager_impl.h"
#include "device/dev_cdevio.h"
#include "os_cosstring.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_text.h"

namespace {

// The words a producer passes on as they stand; any other is "fail".
constexpr std::string_view kDevImageKnownStatus[] = {
    "endofsheet",          "endofoutput",   "lampswarming",        "multifeed",         "paperjam",
    "coveropen",           "fail",          "calibrationrequired", "cleanguides",       "criticalerror",
    "ecdocustomlearnfail", "nofeederfound", "noprintheadfound",    "nowhitepatchfound", "disconnected",
    "noimageready",        "useraction",
};

bool IsKnownStatus(std::string_view a_svStatus)
{
    for (const std::string_view known : kDevImageKnownStatus) {
        if (known == a_svStatus)
            return true;
    }
    return false;
}

// The function the caller registered, as the text of its address.
using DevImageCallback = int (*)(const char* a_szCallback, void* a_pvRecord);

} // namespace

const char* CDevImageManager::SendDeviceManagerGetOutput(const char* a_szCameraType, COsXmlTask* a_posxmltaskRequest)
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, COsXmlTask::ReportStatusFail());
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    CDevData* const devdata = impl->m_pdevdata;
    if (a_posxmltaskRequest == nullptr || devdata == nullptr)
        return COsXmlTask::ReportStatusFail();
    a_posxmltaskRequest->Clear();
    // The counter is shared with the relay on the task thread: read and advanced in one step.
    a_posxmltaskRequest->StartTask(devdata->NextDeviceManagerTaskId(), 0u, nullptr, nullptr);
    a_posxmltaskRequest->StartCommand("getoutput", 1);
    if (a_szCameraType != nullptr && *a_szCameraType != '\0')
        a_posxmltaskRequest->AddArgument("cameratype", a_szCameraType);
    a_posxmltaskRequest->FinalizeCommand("getoutput");
    a_posxmltaskRequest->FinalizeTask(false, false);

    const char* const request = a_posxmltaskRequest->GetTaskBuffer();
    // A request without its buffer is not sent: the device manager would answer it as a page without an image.
    if (request == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed");
        return COsXmlTask::ReportStatusFail();
    }
    OS_LOG_PROGRESS("<DEV2DEVMGR>%s</DEV2DEVMGR>", request);
    const DevDeviceManagerEntry entry = impl->m_pfnDeviceManagerEntry;
    const char* reply = nullptr;
    try {
        reply = entry != nullptr ? entry(request) : nullptr;
        OS_LOG_PROGRESS("<DEVMGR2DEV>%s</DEVMGR2DEV>", reply != nullptr ? reply : "");
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("DeviceManager crashed...");
        reply = COsXmlTask::ReportStatusFail();
        OS_LOG_PROGRESS("<DEVMGR2DEV>%s</DEVMGR2DEV>", reply);
    }
    return reply;
}

EDEVSTS CDevImageManager::Dispatch(const char* a_szReply, char* a_szStatus, int a_iStatusSize, char* a_szReportimage)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl == nullptr || a_szStatus == nullptr || a_iStatusSize <= 0)
        return DEV_STS_FAIL;
    const auto statusSize = static_cast<size_t>(a_iStatusSize);
    if (a_szReply == nullptr || *a_szReply == '\0') {
        OS_LOG_ALWAYS("null or empty task...");
        a_szReply = "";
    }
    a_szStatus[0] = '\0';
    if (a_szReportimage != nullptr)
        a_szReportimage[0] = '\0';

    const std::string_view word = vtxdevimage::ElementContent(a_szReply, "status");
    if (word.data() != nullptr)
        (void)OsCopyText(a_szStatus, statusSize, word);
    EDEVSTS code = CDevData::GetDeviceStatus(a_szStatus);

    if (std::strcmp(a_szStatus, "lastcameraimage") == 0)
        (void)OsCopyText(a_szStatus, statusSize, "success");
    if (std::strcmp(a_szStatus, "fail") == 0 && impl->m_pdevio != nullptr && !impl->m_pdevio->IsDeviceOnline())
        (void)OsCopyText(a_szStatus, statusSize, "disconnected");
    if (std::strcmp(a_szStatus, "success") != 0 && !IsKnownStatus(a_szStatus)) {
        OS_LOG_ALWAYS("Unrecognized or invalid status...<%s> <%s>", a_szStatus, a_szReply);
        (void)OsCopyText(a_szStatus, statusSize, "fail");
    }

    if (a_szReportimage != nullptr) {
        const std::string_view reportimage = vtxdevimage::ElementContent(a_szReply, "reportimage");
        if (reportimage.data() != nullptr && !OsCopyText(a_szReportimage, impl->m_uReportimageSize, reportimage)) {
            // An image whose description cannot be kept is not passed on as a success.
            OS_LOG_ALWAYS("reportimage too long...%d", static_cast<int>(reportimage.size()));
            a_szReportimage[0] = '\0';
            (void)OsCopyText(a_szStatus, statusSize, "fail");
            code = DEV_STS_FAIL;
        }
    }

    if (std::strcmp(a_szStatus, "useraction") == 0) {
        const std::string_view content = vtxdevimage::ElementContent(a_szReply, "reportstatus");
        if (content.data() != nullptr)
            (void)OsCopyText(a_szStatus, statusSize, content);
    }
    return code;
}

void CDevImageManager::SendNotifyImageAvailable()
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl == nullptr)
        return;
    char name[kDevText];
    char function[kDevText];
    char argument[kDevText];
    {
        OsSpinGuard guard(impl->m_spinCallback);
        std::memcpy(name, impl->m_szCallbackName, sizeof name);
        std::memcpy(function, impl->m_szCallbackFunction, sizeof function);
        std::memcpy(argument, impl->m_szCallbackUserArgument, sizeof argument);
    }
    const uintptr_t address = COsString::StrToFastHexIntPtr(function);
    if (address == 0) {
        OS_LOG_ALWAYS("devcallback is null...");
        return;
    }
    char text[256];
    (void)COsString::SStrPrintf(text, sizeof text,
                                "<callback>\n\t\t<callbackname>%s</callbackname>\n\t\t<userargumentptr>%s"
                                "</userargumentptr>\n\t</callback>\n",
                                name, argument);
    OS_LOG_DEBUG("Sending imageavailable callback");
    const auto callback = reinterpret_cast<DevImageCallback>(address); // NOLINT(performance-no-int-to-ptr)
    (void)callback(text, nullptr);
}
