// The producer of one camera side of the front-and-rear image manager.
#include <cstring>

#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevimagemanager_impl.h"
#include "os_costhread.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"

namespace {

// Waits for the producer's event; false when the event is gone and the loop must end.
bool WaitForWork(COsThread* a_posthread)
{
    const EOSSTS status = a_posthread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
    return status == OS_STS_SUCCESS || status == OS_STS_TIMEOUT;
}

// The state of one side's producer between passes.
struct DevSide
{
    EDEVIMAGETHREAD edevimagethread;
    COsThread* posthread;
    std::atomic<bool>& blPaperOnDemandWait;
    std::atomic<uint32_t>& uDocumentStart;
    std::atomic<bool>& blProducing;
    char* pszReportimage;
    const char* szCameraType;
    bool blNewDocument = false;
    // A reply that found no unfilled slot of its sheet waits for the next document.
    bool blCarry = false;
    EDEVSTS edevstsCarry = DEV_STS_SUCCESS;
    char szStatus[kDevImageStatusSize] = {};
};

} // namespace

void CDevImageManagerTwoImageEndpoint::Scan(EDEVIMAGETHREAD a_edevimagethread)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl == nullptr)
        return;
    const bool rear = a_edevimagethread == DEV_IMAGETHREAD_REAR;
    DevSide side{a_edevimagethread,
                 impl->Thread(a_edevimagethread),
                 rear ? impl->m_blPaperOnDemandWaitRear : impl->m_blPaperOnDemandWaitFront,
                 rear ? impl->m_uRearDocumentStart : impl->m_uFrontDocumentStart,
                 rear ? impl->m_blRearProducing : impl->m_blFrontProducing,
                 rear ? impl->m_pszReportimageRear : impl->m_pszReportimageFront,
                 rear ? "rear" : "front"};
    OS_LOG_TRACE(">>> CDevScan::ScanMultipleImageEndpoint(%d)", static_cast<int>(a_edevimagethread));
    OsUnique<COsXmlTask> request = OS_MAKE(COsXmlTask, nullptr, kDevImageRequestSize);
    if (!request || side.posthread == nullptr || side.pszReportimage == nullptr) {
        OS_LOG_ALWAYS("OsMemNew failed...");
        return;
    }
    CDevData* const devdata = impl->m_pdevdata;
    const auto advanceDocument = [&] {
        const uint32_t next = side.uDocumentStart + impl->m_uWindowCount;
        side.uDocumentStart = next >= impl->m_uSlotCount ? 0 : next;
        side.blNewDocument = true;
    };

    bool end = false;
    while (!end) {
        if (side.posthread->GetCommand() != OS_THREADCMD_NONE) {
            OS_LOG_DEBUG("ScanThread (%d): has been been asked to halt...", static_cast<int>(a_edevimagethread));
            break;
        }
        if (devdata != nullptr && devdata->GetNotificationOnly()) {
            if (!WaitForWork(side.posthread))
                break;
            continue;
        }
        if (side.blPaperOnDemandWait) {
            OS_LOG_DEBUG("ScanThread (%d): Wait for getoutput from driver on paperondemand mode",
                         static_cast<int>(a_edevimagethread));
            if (!WaitForWork(side.posthread))
                break;
            continue;
        }
        if (side.blNewDocument) {
            if (!IsDocumentBufferFree(a_edevimagethread)) {
                if (!WaitForWork(side.posthread))
                    break;
                continue;
            }
            // A new sheet: every slot of this side is unfilled again.
            const unsigned int start = side.uDocumentStart;
            for (unsigned int k = start; k < start + impl->m_uWindowCount && k < impl->m_uSlotCount; ++k) {
                if (CDevImage* const slot = impl->Slot(k);
                    slot != nullptr && (slot->GetCameraType() == DEV_CAMERATYPE_REAR) == rear)
                    slot->SetFilled(false);
            }
            side.blNewDocument = false;
        }

        EDEVSTS code = DEV_STS_SUCCESS;
        unsigned int index = kDevImageSlots;
        const char* reportimage = side.pszReportimage;
        bool withImage = false;
        if (side.blCarry) {
            side.blCarry = false;
            code = side.edevstsCarry;
            index = GetCurrentImageIndex(a_edevimagethread);
            withImage = false;
            reportimage = "";
        } else {
            CDevImage* const busy = SetDocumentBusy(a_edevimagethread);
            const char* const reply = SendDeviceManagerGetOutput(side.szCameraType, request.get());
            code = Dispatch(reply, side.szStatus, sizeof side.szStatus, side.pszReportimage);
            if (code != DEV_STS_FAIL && *side.pszReportimage != '\0') {
                const int match = FindImageMatchWindowId(a_edevimagethread, side.pszReportimage);
                if (match < 0) {
                    (void)OsCopyText(side.szStatus, sizeof side.szStatus, "fail");
                    side.pszReportimage[0] = '\0';
                    code = DEV_STS_FAIL;
                    index = GetCurrentImageIndex(a_edevimagethread);
                } else {
                    index = static_cast<unsigned int>(match);
                    withImage = true;
                }
            } else {
                side.pszReportimage[0] = '\0';
                index = GetCurrentImageIndex(a_edevimagethread);
            }
            // The slot that was set busy but received nothing is free for the sheet's next image.
            if (busy != nullptr && busy != impl->Slot(index) && busy->GetImageState() == DEV_IMAGESTATE_INFLIGHT)
                busy->SetImageState(DEV_IMAGESTATE_FREE);
            if (index >= kDevImageSlots) {
                // The sheet has no unfilled slot left: its end needs none, anything else waits for the next.
                if (code != DEV_STS_LASTCAMERAIMAGE) {
                    side.blCarry = true;
                    side.edevstsCarry = code;
                } else {
                    side.blPaperOnDemandWait = devdata != nullptr && devdata->GetPaperOnDemand();
                }
                advanceDocument();
                continue;
            }
        }

        CDevImage* const slot = impl->Slot(index);
        slot->SetFreeWhenHandedOut(false);
        if (withImage && !slot->SetImageInfo(reportimage)) {
            OS_LOG_ALWAYS("imagefilename too long...");
            (void)OsCopyText(side.szStatus, sizeof side.szStatus, "fail");
            reportimage = "";
            withImage = false;
            code = DEV_STS_FAIL;
        }
        if (!withImage)
            (void)slot->SetImageInfo(nullptr);
        slot->CreateReplyTask(side.szStatus, reportimage);
        if (*slot->GetImageFilename() == '\0')
            slot->SetFreeWhenHandedOut(true);
        // A user action without image stands in for an image still to come: its slot stays unfilled.
        const bool standIn = code == DEV_STS_USERACTION && !withImage;
        slot->SetFilled(!standIn);

        switch (code) {
        case DEV_STS_SUCCESS:
        case DEV_STS_USERACTION:
            break;
        case DEV_STS_ENDOFOUTPUT:
            OS_LOG_DEBUG("endofoutput...");
            end = true;
            break;
        case DEV_STS_LASTCAMERAIMAGE:
            SetImageStateReadyNoImage(a_edevimagethread, index);
            side.blPaperOnDemandWait = devdata != nullptr && devdata->GetPaperOnDemand();
            break;
        default:
            OS_LOG_ERROR("Failed from <getoutput> %d", static_cast<int>(code));
            end = true;
            break;
        }

        if (end)
            side.blProducing = false;
        slot->SetImageState(DEV_IMAGESTATE_READY);
        OS_LOG_DEBUG("buftst> %s ImageState[%d]= %d; status = %s (%d)", slot->GetWindowId(), static_cast<int>(index),
                     static_cast<int>(DEV_IMAGESTATE_READY), side.szStatus, static_cast<int>(code));
        SendNotifyImageAvailable();
        if (code == DEV_STS_LASTCAMERAIMAGE)
            advanceDocument();
        // The stand-in must reach the caller before the slot takes the image.
        while (!end && standIn && slot->GetImageState() == DEV_IMAGESTATE_READY &&
               side.posthread->GetCommand() == OS_THREADCMD_NONE) {
            if (!WaitForWork(side.posthread))
                end = true;
        }
    }
    side.blProducing = false;
}
