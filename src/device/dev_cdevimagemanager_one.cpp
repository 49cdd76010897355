// The single-endpoint image manager: one producer fills the slots in turn for every window, and the caller takes
// them in the same order.
#include <algorithm>

#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevimagemanager_impl.h"
#include "os_costhread.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"

CDevImageManagerOneImageEndpoint::CDevImageManagerOneImageEndpoint(CDevIO* a_pdevio) : CDevImageManager(a_pdevio) {}

CDevImageManagerOneImageEndpoint::~CDevImageManagerOneImageEndpoint() = default;

EOSSTS CDevImageManagerOneImageEndpoint::Start()
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, OS_STS_FAIL);
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (!BeginScan())
        return OS_STS_SUCCESS;

    CDevData* const devdata = impl->m_pdevdata;
    impl->m_blPaperOnDemandWaitFront = devdata != nullptr && devdata->GetPaperOnDemand();

    const unsigned int windows = impl->WalkWindowOrder();
    // Without a buffer count, or with one buffer for both sides, there would be no slot at all.
    uint64_t n = std::max<uint32_t>(devdata != nullptr ? devdata->GetImageBufferCount() : 0, 1);
    if (impl->m_blHasFrontWindow && impl->m_blHasRearWindow)
        n = std::max<uint64_t>(n / 2, 1);
    const unsigned int slots = CDevImageManagerImpl::ClampSlotCount(n * windows + n, windows);
    impl->m_uSlotCount = slots;

    const DevWindow* const first = devdata != nullptr ? devdata->GetWindowOrder() : nullptr;
    for (unsigned int k = 0; k < slots; ++k) {
        if (CDevImage* const slot = impl->Slot(k))
            slot->Init(devdata, first, 0, 0, false);
    }

    impl->m_blFrontProducing = true;
    if (impl->m_posthreadFront == nullptr ||
        impl->m_posthreadFront->Start("DevScanOneImageEndpoint", &CDevImageManager::OsThreadProcImage, this) !=
            OS_STS_SUCCESS) {
        OS_LOG_ERROR("DevScanOneImageEndpoint did not start...");
        Cleanup(false);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

const char* CDevImageManagerOneImageEndpoint::GetImageTaskBuffer()
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, COsXmlTask::ReportStatusFail());
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    // Paper on demand: the producer asks for the next sheet only once the caller has caught up.
    const CDevImage* const slot = impl->Slot(impl->m_uGetOutputIndex);
    if (impl->m_blPaperOnDemandWaitFront && (slot == nullptr || slot->GetImageState() != DEV_IMAGESTATE_READY)) {
        impl->m_blPaperOnDemandWaitFront = false;
        CDevImageManagerImpl::Wake(impl->m_posthreadFront);
    }
    return impl->CommonGetImageTaskBuffer();
}

EOSSTS CDevImageManagerOneImageEndpoint::ImageEnd(const char* a_szFilename)
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, OS_STS_FAIL);
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl->EndImageOf(a_szFilename) < kDevImageSlots) {
        CDevImageManagerImpl::Wake(impl->m_posthreadFront);
        return OS_STS_SUCCESS;
    }
    OS_LOG_DEBUG(">>> CDevScan::ImageEnd() memory not found %s...", a_szFilename != nullptr ? a_szFilename : "");
    return OS_STS_FAIL;
}

namespace {
// Waits for the producer's event; false when the event is gone and the loop must end.
bool WaitForWork(COsThread* a_posthread)
{
    const EOSSTS status = a_posthread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
    return status == OS_STS_SUCCESS || status == OS_STS_TIMEOUT;
}
// Reads the reply into the slot; true when the producer ends after this slot.
bool StoreReply(CDevImageManager& a_manager, CDevImageManagerImpl& a_impl, CDevImage& a_slot, const char* a_szReply,
                char (&a_szStatus)[kDevImageStatusSize], char* a_szReportimage)
{
    a_slot.SetFreeWhenHandedOut(false);
    EDEVSTS code = a_manager.Dispatch(a_szReply, a_szStatus, sizeof a_szStatus, a_szReportimage);
    if (code != DEV_STS_FAIL && !a_slot.SetImageInfo(a_szReportimage)) {
        // A file name that cannot be kept could never be freed by imageend.
        OS_LOG_ALWAYS("imagefilename too long...");
        (void)OsCopyText(a_szStatus, sizeof a_szStatus, "fail");
        a_szReportimage[0] = '\0';
        code = DEV_STS_FAIL;
    }
    if (code == DEV_STS_FAIL) {
        (void)a_slot.SetImageInfo(nullptr);
        a_slot.CreateReplyTask(a_szStatus, a_szReportimage);
        OS_LOG_ERROR("Failed from <getoutput> %d", static_cast<int>(code));
        return true;
    }
    a_slot.CreateReplyTask(a_szStatus, a_szReportimage);
    // Without an image file no imageend will come for the slot.
    if (*a_slot.GetImageFilename() == '\0')
        a_slot.SetFreeWhenHandedOut(true);
    switch (code) {
    case DEV_STS_SUCCESS:
    case DEV_STS_LASTCAMERAIMAGE:
    case DEV_STS_USERACTION:
        return false;
    case DEV_STS_ENDOFOUTPUT:
        OS_LOG_DEBUG("endofoutput...");
        return true;
    case DEV_STS_ENDOFSHEET: {
        CDevData* const devdata = a_impl.m_pdevdata;
        a_slot.SetFreeWhenHandedOut(true);
        a_impl.m_blPaperOnDemandWaitFront = devdata != nullptr && devdata->GetPaperOnDemand();
        return false;
    }
    default:
        OS_LOG_ERROR("Failed from <getoutput> %d", static_cast<int>(code));
        return true;
    }
}

} // namespace

void CDevImageManagerOneImageEndpoint::Scan(COsThread* a_posthread)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl == nullptr || a_posthread == nullptr)
        return;
    // Without its request task the producer still runs once: its getoutput is answered fail, which ends the scan
    // for the caller as a failed page would, instead of leaving it waiting for ever.
    OsUnique<COsXmlTask> request = OS_MAKE(COsXmlTask, nullptr, kDevImageRequestSize);
    if (!request)
        OS_LOG_ALWAYS("OsMemNew failed...");
    CDevData* const devdata = impl->m_pdevdata;
    char* const reportimage = impl->m_pszReportimageFront;
    char status[kDevImageStatusSize];
    unsigned int producer = 0;
    bool end = false;
    while (!end) {
        if (a_posthread->GetCommand() != OS_THREADCMD_NONE) {
            OS_LOG_DEBUG("ScanThread: has been been asked to halt...");
            break;
        }
        if (devdata != nullptr && devdata->GetNotificationOnly()) {
            if (!WaitForWork(a_posthread))
                break;
            continue;
        }
        if (impl->m_blPaperOnDemandWaitFront) {
            OS_LOG_DEBUG("Wait for getoutput from driver on paperondemand mode");
            if (!WaitForWork(a_posthread))
                break;
            continue;
        }
        CDevImage* const slot = impl->Slot(producer);
        if (slot == nullptr || slot->GetImageState() != DEV_IMAGESTATE_FREE) {
            if (!WaitForWork(a_posthread))
                break;
            continue;
        }

        slot->SetImageState(DEV_IMAGESTATE_INFLIGHT);
        const char* const reply = SendDeviceManagerGetOutput(nullptr, request.get());
        end = StoreReply(*this, *impl, *slot, reply, status, reportimage);
        producer = producer + 1 >= impl->m_uSlotCount ? 0 : producer + 1;
        if (end)
            impl->m_blFrontProducing = false;
        slot->SetImageState(DEV_IMAGESTATE_READY);
        SendNotifyImageAvailable();
    }
    impl->m_blFrontProducing = false;
}
