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

// What one pass fetched and where it goes.
struct DevFetched
{
    EDEVSTS code = DEV_STS_SUCCESS;
    unsigned int index = kDevImageSlots;
    const char* szReportimage = "";
    bool blWithImage = false;
};

enum class DevTurn
{
    Go,    // fetch the next reply
    Again, // woken: look again
    Leave, // stop producing
};

// One side's producer loop in named steps.
class DevSideProducer
{
public:
    DevSideProducer(CDevImageManagerTwoImageEndpoint& a_manager, CDevImageManagerImpl& a_impl, DevSide& a_side)
        : m_manager(a_manager), m_impl(a_impl), m_side(a_side), m_pdevdata(a_impl.m_pdevdata)
    {
    }

    // Steps 2 to 5: halt, notification only, paper on demand, and the next document being free.
    DevTurn WaitForTurn()
    {
        if (m_side.posthread->GetCommand() != OS_THREADCMD_NONE) {
            OS_LOG_DEBUG("ScanThread (%d): has been been asked to halt...", static_cast<int>(m_side.edevimagethread));
            return DevTurn::Leave;
        }
        if (m_pdevdata != nullptr && m_pdevdata->GetNotificationOnly())
            return Wait();
        if (m_side.blPaperOnDemandWait) {
            OS_LOG_DEBUG("ScanThread (%d): Wait for getoutput from driver on paperondemand mode",
                         static_cast<int>(m_side.edevimagethread));
            return Wait();
        }
        if (m_side.blNewDocument) {
            if (!m_manager.IsDocumentBufferFree(m_side.edevimagethread))
                return Wait();
            EnterDocument();
        }
        return DevTurn::Go;
    }

    // Asks for the next reply, or takes the one carried over; false when it moved on to the next sheet instead.
    bool Fetch(DevFetched& a_fetched, COsXmlTask* a_posxmltaskRequest)
    {
        const EDEVIMAGETHREAD thread = m_side.edevimagethread;
        if (m_side.blCarry) {
            m_side.blCarry = false;
            a_fetched.code = m_side.edevstsCarry;
            a_fetched.index = m_manager.GetCurrentImageIndex(thread);
            return true;
        }
        CDevImage* const busy = m_manager.SetDocumentBusy(thread);
        const char* const reply = m_manager.SendDeviceManagerGetOutput(m_side.szCameraType, a_posxmltaskRequest);
        a_fetched.code = m_manager.Dispatch(reply, m_side.szStatus, sizeof m_side.szStatus, m_side.pszReportimage);
        a_fetched.szReportimage = m_side.pszReportimage;
        if (a_fetched.code != DEV_STS_FAIL && *m_side.pszReportimage != '\0') {
            const int match = m_manager.FindImageMatchWindowId(thread, m_side.pszReportimage);
            if (match >= 0) {
                a_fetched.index = static_cast<unsigned int>(match);
                a_fetched.blWithImage = true;
            } else {
                (void)OsCopyText(m_side.szStatus, sizeof m_side.szStatus, "fail");
                a_fetched.code = DEV_STS_FAIL;
            }
        }
        if (!a_fetched.blWithImage) {
            m_side.pszReportimage[0] = '\0';
            a_fetched.index = m_manager.GetCurrentImageIndex(thread);
        }
        // The slot that was set busy but received nothing is free for the sheet's next image.
        if (busy != nullptr && busy != m_impl.Slot(a_fetched.index) && busy->GetImageState() == DEV_IMAGESTATE_INFLIGHT)
            busy->SetImageState(DEV_IMAGESTATE_FREE);
        if (a_fetched.index < kDevImageSlots)
            return true;
        // The sheet has no unfilled slot left: its end needs none, anything else waits for the next.
        if (a_fetched.code != DEV_STS_LASTCAMERAIMAGE) {
            m_side.blCarry = true;
            m_side.edevstsCarry = a_fetched.code;
        } else {
            ReloadPaperOnDemand();
        }
        AdvanceDocument();
        return false;
    }

    // Steps 7 to 10: the slot's reply, the code's consequence, ready and the callback; true when the loop ends.
    bool Store(DevFetched& a_fetched)
    {
        CDevImage* const slot = m_impl.Slot(a_fetched.index);
        slot->SetFreeWhenHandedOut(false);
        if (a_fetched.blWithImage && !slot->SetImageInfo(a_fetched.szReportimage)) {
            OS_LOG_ALWAYS("imagefilename too long...");
            (void)OsCopyText(m_side.szStatus, sizeof m_side.szStatus, "fail");
            a_fetched = DevFetched{DEV_STS_FAIL, a_fetched.index, "", false};
        }
        if (!a_fetched.blWithImage)
            (void)slot->SetImageInfo(nullptr);
        slot->CreateReplyTask(m_side.szStatus, a_fetched.szReportimage);
        if (*slot->GetImageFilename() == '\0')
            slot->SetFreeWhenHandedOut(true);
        // A user action without image stands in for an image still to come: its slot stays unfilled.
        const bool standIn = a_fetched.code == DEV_STS_USERACTION && !a_fetched.blWithImage;
        slot->SetFilled(!standIn);

        bool end = false;
        switch (a_fetched.code) {
        case DEV_STS_SUCCESS:
        case DEV_STS_USERACTION:
            break;
        case DEV_STS_ENDOFOUTPUT:
            OS_LOG_DEBUG("endofoutput...");
            end = true;
            break;
        case DEV_STS_LASTCAMERAIMAGE:
            m_manager.SetImageStateReadyNoImage(m_side.edevimagethread, a_fetched.index);
            ReloadPaperOnDemand();
            break;
        default:
            OS_LOG_ERROR("Failed from <getoutput> %d", static_cast<int>(a_fetched.code));
            end = true;
            break;
        }
        if (end)
            m_side.blProducing = false;
        slot->SetImageState(DEV_IMAGESTATE_READY);
        OS_LOG_DEBUG("buftst> %s ImageState[%d]= %d; status = %s (%d)", slot->GetWindowId(),
                     static_cast<int>(a_fetched.index), static_cast<int>(DEV_IMAGESTATE_READY), m_side.szStatus,
                     static_cast<int>(a_fetched.code));
        m_manager.SendNotifyImageAvailable();
        if (a_fetched.code == DEV_STS_LASTCAMERAIMAGE)
            AdvanceDocument();
        return end || (standIn && !AwaitHandOut(*slot));
    }

private:
    DevTurn Wait()
    {
        const EOSSTS status = m_side.posthread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
        return status == OS_STS_SUCCESS || status == OS_STS_TIMEOUT ? DevTurn::Again : DevTurn::Leave;
    }

    // A new sheet: every slot of this side is unfilled again.
    void EnterDocument()
    {
        const bool rear = m_side.edevimagethread == DEV_IMAGETHREAD_REAR;
        const unsigned int start = m_side.uDocumentStart;
        for (unsigned int k = start; k < m_impl.DocumentEnd(start); ++k) {
            if (CDevImage* const slot = m_impl.Slot(k);
                slot != nullptr && (slot->GetCameraType() == DEV_CAMERATYPE_REAR) == rear)
                slot->SetFilled(false);
        }
        m_side.blNewDocument = false;
    }

    void AdvanceDocument()
    {
        const uint32_t next = m_side.uDocumentStart + m_impl.m_uWindowCount;
        m_side.uDocumentStart = next >= m_impl.m_uSlotCount ? 0 : next;
        m_side.blNewDocument = true;
    }

    void ReloadPaperOnDemand() { m_side.blPaperOnDemandWait = m_pdevdata != nullptr && m_pdevdata->GetPaperOnDemand(); }

    // The stand-in must reach the caller before the slot takes the image; false when the producer must stop.
    bool AwaitHandOut(const CDevImage& a_slot)
    {
        while (a_slot.GetImageState() == DEV_IMAGESTATE_READY && m_side.posthread->GetCommand() == OS_THREADCMD_NONE) {
            if (Wait() == DevTurn::Leave)
                return false;
        }
        return true;
    }

    CDevImageManagerTwoImageEndpoint& m_manager;
    CDevImageManagerImpl& m_impl;
    DevSide& m_side;
    CDevData* m_pdevdata;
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
    if (side.posthread == nullptr || side.pszReportimage == nullptr) {
        OS_LOG_ALWAYS("OsMemNew failed...");
        side.blProducing = false;
        return;
    }
    // Without its request task the side still runs once: its getoutput is answered fail, which ends the scan
    // for the caller as a failed page would, instead of leaving it waiting for ever.
    OsUnique<COsXmlTask> request = OS_MAKE(COsXmlTask, nullptr, kDevImageRequestSize);
    if (!request)
        OS_LOG_ALWAYS("OsMemNew failed...");
    DevSideProducer producer(*this, *impl, side);
    for (;;) {
        const DevTurn turn = producer.WaitForTurn();
        if (turn == DevTurn::Leave)
            break;
        if (turn == DevTurn::Again)
            continue;
        DevFetched fetched;
        if (producer.Fetch(fetched, request.get()) && producer.Store(fetched))
            break;
    }
    side.blProducing = false;
}
