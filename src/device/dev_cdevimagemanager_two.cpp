// The front-and-rear image manager: the slots are laid out by sheet in window order, each side's producer fills
// its own slots of a sheet, and the caller takes them in slot order with an "endofsheet" after each sheet.
#include <algorithm>

#include "device/dev_cdevimage_text.h"
#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevimagemanager_impl.h"
#include "os_costhread.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"

namespace {
bool IsSide(const CDevImage* a_pdevimage, EDEVIMAGETHREAD a_edevimagethread)
{
    const bool rear = a_pdevimage->GetCameraType() == DEV_CAMERATYPE_REAR;
    return a_edevimagethread == DEV_IMAGETHREAD_REAR ? rear : !rear;
}
} // namespace

CDevImageManagerTwoImageEndpoint::CDevImageManagerTwoImageEndpoint(CDevIO* a_pdevio) : CDevImageManager(a_pdevio)
{
    if (m_pdevimagemanagerimpl != nullptr)
        m_pdevimagemanagerimpl->m_blTwoEndpoints = true;
}

CDevImageManagerTwoImageEndpoint::~CDevImageManagerTwoImageEndpoint() = default;

EOSSTS CDevImageManagerTwoImageEndpoint::Start()
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, OS_STS_FAIL);
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (!BeginScan())
        return OS_STS_SUCCESS;

    CDevData* const devdata = impl->m_pdevdata;
    const bool paperOnDemand = devdata != nullptr && devdata->GetPaperOnDemand();
    impl->m_uFrontDocumentStart = 0;
    impl->m_uRearDocumentStart = 0;
    impl->m_blPaperOnDemandWaitFront = paperOnDemand;
    impl->m_blPaperOnDemandWaitRear = paperOnDemand;

    const unsigned int windows = impl->WalkWindowOrder();
    // Without a front or rear window no producer would run, and every getoutput would wait for ever.
    if (!impl->m_blHasFrontWindow && !impl->m_blHasRearWindow) {
        OS_LOG_ERROR("DevScanTwoImageEndpoint has no front or rear window...");
        Cleanup(false);
        return OS_STS_FAIL;
    }
    // Whole documents only, at least one: a part of a sheet without slots would lose its images.
    uint64_t documents = std::max<uint32_t>(devdata != nullptr ? devdata->GetImageBufferCount() : 0, 1);
    if (impl->m_blHasFrontWindow && impl->m_blHasRearWindow)
        documents = (documents + 1) / 2;
    const unsigned int slots = CDevImageManagerImpl::ClampSlotCount(documents * windows, windows);
    impl->m_uSlotCount = slots;

    const DevWindow* const order = devdata != nullptr ? devdata->GetWindowOrder() : nullptr;
    for (unsigned int k = 0; k < slots; ++k) {
        if (CDevImage* const slot = impl->Slot(k))
            slot->Init(devdata, order + k % windows, k / windows, k / windows * windows, false);
    }

    impl->m_blFrontProducing = impl->m_blHasFrontWindow.load();
    impl->m_blRearProducing = impl->m_blHasRearWindow.load();
    const auto start = [&](COsThread* thread, const char* name) {
        return thread != nullptr && thread->Start(name, &CDevImageManager::OsThreadProcImage, this) == OS_STS_SUCCESS;
    };
    if ((impl->m_blHasFrontWindow && !start(impl->m_posthreadFront, "DevScanTwoImageEndpointFront")) ||
        (impl->m_blHasRearWindow && !start(impl->m_posthreadRear, "DevScanTwoImageEndpointRear"))) {
        OS_LOG_ERROR("DevScanTwoImageEndpoint did not start...");
        Cleanup(false);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

const char* CDevImageManagerTwoImageEndpoint::GetImageTaskBuffer()
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, COsXmlTask::ReportStatusFail());
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl->m_blEndOfSheetPending.exchange(false))
        return impl->BuildOwnReply("endofsheet");

    // Slots without image at the index are skipped first; crossing into the next sheet answers its end now.
    (void)ValidateGetOuputIndex();
    if (impl->m_blEndOfSheetPending.exchange(false))
        return impl->BuildOwnReply("endofsheet");

    const unsigned int index = impl->m_uGetOutputIndex;
    const CDevImage* const slot = impl->Slot(index);
    if (slot != nullptr && slot->GetImageState() != DEV_IMAGESTATE_READY) {
        const bool rear = slot->GetCameraType() == DEV_CAMERATYPE_REAR;
        if (!rear && impl->m_blPaperOnDemandWaitFront.exchange(false))
            CDevImageManagerImpl::Wake(impl->m_posthreadFront);
        else if (rear && impl->m_blPaperOnDemandWaitRear.exchange(false))
            CDevImageManagerImpl::Wake(impl->m_posthreadRear);
    }

    CDevImage* handedOut = nullptr;
    bool filled = false;
    const char* const reply = impl->CommonGetImageTaskBuffer(&handedOut, &filled);
    if (handedOut == nullptr)
        return reply;
    // An answer without image that stands in the slot of a later image (a user action) leaves the index there.
    if (!filled) {
        impl->m_uGetOutputIndex = index;
        impl->m_blEndOfSheetPending = false;
        return reply;
    }
    const unsigned int document = handedOut->GetStartDocumentIndex();
    (void)ValidateGetOuputIndex();
    const CDevImage* const next = impl->Slot(impl->m_uGetOutputIndex);
    if (next != nullptr && next->GetStartDocumentIndex() != document)
        impl->m_blEndOfSheetPending = true;
    return reply;
}

EOSSTS CDevImageManagerTwoImageEndpoint::ImageEnd(const char* a_szFilename)
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, OS_STS_FAIL);
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (const unsigned int k = impl->EndImageOf(a_szFilename); k < kDevImageSlots) {
        SetImageStateFreeForDocument(k, impl->Slot(k)->GetCameraType());
        return OS_STS_SUCCESS;
    }
    OS_LOG_DEBUG(">>> CDevScan::ImageEnd() image not found %s...", a_szFilename != nullptr ? a_szFilename : "");
    return OS_STS_FAIL;
}

// --- documents -----------------------------------------------------------------------------------------------------

unsigned int CDevImageManagerTwoImageEndpoint::GetCurrentImageIndex(EDEVIMAGETHREAD a_edevimagethread)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    const unsigned int start = impl->DocumentStart(a_edevimagethread);
    const unsigned int end = impl->DocumentEnd(start);
    for (unsigned int k = start; k < end; ++k) {
        const CDevImage* const slot = impl->Slot(k);
        if (slot == nullptr || !IsSide(slot, a_edevimagethread) || slot->IsFilled())
            continue;
        const EDEVIMAGESTATE state = slot->GetImageState();
        if (state == DEV_IMAGESTATE_FREE || state == DEV_IMAGESTATE_INFLIGHT)
            return k;
    }
    return kDevImageSlots;
}

CDevImage* CDevImageManagerTwoImageEndpoint::SetDocumentBusy(EDEVIMAGETHREAD a_edevimagethread)
{
    const unsigned int index = GetCurrentImageIndex(a_edevimagethread);
    CDevImage* const slot = m_pdevimagemanagerimpl->Slot(index);
    if (slot == nullptr) {
        OS_LOG_ALWAYS("Couldn't find a document to set to busy...");
        return nullptr;
    }
    slot->SetImageState(DEV_IMAGESTATE_INFLIGHT);
    return slot;
}

int CDevImageManagerTwoImageEndpoint::FindImageMatchWindowId(EDEVIMAGETHREAD a_edevimagethread,
                                                             const char* a_szReportimage)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    char windowId[kDevText] = {};
    const std::string_view content = vtxdevimage::ElementContent(a_szReportimage, "windowid");
    const bool found = content.data() != nullptr && content.size() < sizeof windowId;
    if (found)
        content.copy(windowId, content.size());
    const unsigned int start = impl->DocumentStart(a_edevimagethread);
    const unsigned int end = impl->DocumentEnd(start);
    for (unsigned int k = start; found && k < end; ++k) {
        const CDevImage* const slot = impl->Slot(k);
        if (slot == nullptr || !IsSide(slot, a_edevimagethread) || !slot->IsWindowIdMatch(windowId))
            continue;
        // A window that already holds this sheet's image would lose it.
        if (slot->IsFilled())
            break;
        return static_cast<int>(k);
    }
    OS_LOG_ALWAYS("Invalid windowid from <reportimage> %s...", a_szReportimage != nullptr ? a_szReportimage : "");
    return -1;
}

void CDevImageManagerTwoImageEndpoint::SetImageStateReadyNoImage(EDEVIMAGETHREAD a_edevimagethread,
                                                                 unsigned int a_uIndex)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    OS_LOG_DEBUG("buftst> SetImageStateReadyNoImage(%d,%d)", static_cast<int>(a_edevimagethread),
                 static_cast<int>(a_uIndex));
    const unsigned int start = impl->DocumentStart(a_edevimagethread);
    const unsigned int end = impl->DocumentEnd(start);
    for (unsigned int k = start; k < end; ++k) {
        CDevImage* const slot = impl->Slot(k);
        if (k == a_uIndex || slot == nullptr || !IsSide(slot, a_edevimagethread) || slot->IsFilled())
            continue;
        const EDEVIMAGESTATE state = slot->GetImageState();
        if (state == DEV_IMAGESTATE_FREE || state == DEV_IMAGESTATE_INFLIGHT)
            slot->SetImageState(DEV_IMAGESTATE_READYNOIMAGE);
    }
}

bool CDevImageManagerTwoImageEndpoint::IsDocumentBufferFree(EDEVIMAGETHREAD a_edevimagethread)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    const unsigned int start = impl->DocumentStart(a_edevimagethread);
    const unsigned int end = impl->DocumentEnd(start);
    // Only free slots count: an imageless one is freed by the caller's skip, which keeps the caller in step.
    for (unsigned int k = start; k < end; ++k) {
        const CDevImage* const slot = impl->Slot(k);
        if (slot == nullptr || !IsSide(slot, a_edevimagethread) || slot->GetImageState() == DEV_IMAGESTATE_FREE)
            continue;
        OS_LOG_DEBUG("buftst> %s %d %u %u %u %u==%u %u!=%u %u!=%u (wait for next document to be freed)",
                     slot->GetWindowId(), static_cast<int>(a_edevimagethread), k, start, end,
                     static_cast<unsigned int>(slot->GetImageState()), static_cast<unsigned int>(DEV_IMAGESTATE_FREE),
                     static_cast<unsigned int>(slot->GetCameraType()),
                     static_cast<unsigned int>(a_edevimagethread == DEV_IMAGETHREAD_REAR ? DEV_CAMERATYPE_REAR
                                                                                         : DEV_CAMERATYPE_FRONT),
                     slot->GetStartDocumentIndex(), start);
        return false;
    }
    return true;
}

bool CDevImageManagerTwoImageEndpoint::IsDocumentBufferReadyToFree(unsigned int a_uStart,
                                                                   EDEVCAMERATYPE a_edevcameratype)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    const EDEVIMAGETHREAD side = a_edevcameratype == DEV_CAMERATYPE_REAR ? DEV_IMAGETHREAD_REAR : DEV_IMAGETHREAD_FRONT;
    const unsigned int end = impl->DocumentEnd(a_uStart);
    for (unsigned int k = a_uStart; k < end; ++k) {
        const CDevImage* const slot = impl->Slot(k);
        if (slot == nullptr || !IsSide(slot, side))
            continue;
        const EDEVIMAGESTATE state = slot->GetImageState();
        if (state != DEV_IMAGESTATE_FREE && state != DEV_IMAGESTATE_READYNOIMAGE)
            return false;
    }
    return true;
}

void CDevImageManagerTwoImageEndpoint::SetImageStateFreeForDocument(unsigned int a_uSlot,
                                                                    EDEVCAMERATYPE a_edevcameratype)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    const CDevImage* const slot = impl->Slot(a_uSlot);
    if (slot == nullptr)
        return;
    // Slots are freed one by one (imageend, the skip of imageless ones); the producer checks the document
    // itself, so every free wakes it.
    if (IsDocumentBufferReadyToFree(slot->GetStartDocumentIndex(), a_edevcameratype))
        OS_LOG_DEBUG("buftst> document %u released for %d", slot->GetStartDocumentIndex(),
                     static_cast<int>(a_edevcameratype));
    CDevImageManagerImpl::Wake(a_edevcameratype == DEV_CAMERATYPE_REAR ? impl->m_posthreadRear
                                                                       : impl->m_posthreadFront);
}

EDEVIMAGESTATE CDevImageManagerTwoImageEndpoint::ValidateGetOuputIndex()
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    const unsigned int slots = impl->m_uSlotCount;
    unsigned int index = impl->m_uGetOutputIndex;
    CDevImage* slot = impl->Slot(index);
    if (slot == nullptr)
        return DEV_IMAGESTATE_NOTBOUND;
    unsigned int document = slot->GetStartDocumentIndex();
    for (unsigned int step = 0; step < slots && slot->GetImageState() == DEV_IMAGESTATE_READYNOIMAGE; ++step) {
        slot->SetImageState(DEV_IMAGESTATE_FREE);
        SetImageStateFreeForDocument(index, slot->GetCameraType());
        ++index;
        bool wrapped = false;
        if (index >= slots) {
            if (index >= kDevImageSlots)
                OS_LOG_ALWAYS("m_apdevimage overrun...");
            index = 0;
            wrapped = true;
        }
        impl->m_uGetOutputIndex = index;
        OS_LOG_DEBUG("buftst> val oi=%d", static_cast<int>(index));
        slot = impl->Slot(index);
        if (slot == nullptr)
            return DEV_IMAGESTATE_NOTBOUND;
        // Leaving a sheet, also by a wrap within a single document, ends it for the caller.
        if (wrapped || slot->GetStartDocumentIndex() != document) {
            impl->m_blEndOfSheetPending = true;
            document = slot->GetStartDocumentIndex();
        }
    }
    return slot->GetImageState();
}
