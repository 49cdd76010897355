// The image manager's life, registration, clean-up, the producer threads' procedure and the caller's getoutput.
#include "device/dev_cdevimagemanager.h"

#include <cstring>
#include <new>

#include "device/dev_cdevimage_text.h"
#include "device/dev_cdevimagemanager_impl.h"
#include "device/dev_cdevio.h"
#include "os_cosmem.h"
#include "os_costhread.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"
#include "runtime/os_cosmem_block.h"

namespace {
// Clean-ups of every manager are serialised by one word.
OsSpinWord s_devimagemanagerCleanupLock{0};
} // namespace

CDevImageManager::CDevImageManager(CDevIO* a_pdevio) : m_pdevimagemanagerimpl(new (std::nothrow) CDevImageManagerImpl)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl == nullptr) {
        OS_LOG_ALWAYS("Nope nope nope...");
        return;
    }
    impl->m_pdevio = a_pdevio;
    impl->m_posthreadFront = OS_NEW(COsThread);
    impl->m_posthreadRear = OS_NEW(COsThread);
    impl->m_posxmltask = OS_NEW(COsXmlTask, "DeviceImageManager", kDevImageRequestSize);
    const int32_t size = g_posmem != nullptr ? g_posmem->ReportimageSize() : 0;
    if (size > 0) {
        impl->m_uReportimageSize = static_cast<unsigned int>(size);
        impl->m_pszReportimageFront = static_cast<char*>(OS_MEM_ALLOC(impl->m_uReportimageSize));
        impl->m_pszReportimageRear = static_cast<char*>(OS_MEM_ALLOC(impl->m_uReportimageSize));
    }
    for (CDevImage*& slot : impl->m_apdevimage)
        slot = OS_NEW(CDevImage);
}

CDevImageManager::~CDevImageManager()
{
    Cleanup(true);
    delete m_pdevimagemanagerimpl;
    m_pdevimagemanagerimpl = nullptr;
}

EOSSTS CDevImageManager::Init(CDevData* a_pdevdata)
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, OS_STS_FAIL);
    // A manager without all of its parts would hand out empty replies or never an image.
    if (!m_pdevimagemanagerimpl->IsWhole()) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_LOWMEMORY;
    }
    m_pdevimagemanagerimpl->m_pdevdata = a_pdevdata;
    m_pdevimagemanagerimpl->m_pfnDeviceManagerEntry =
        a_pdevdata != nullptr ? a_pdevdata->GetDeviceManagerEntry() : nullptr;
    return OS_STS_SUCCESS;
}

EOSSTS CDevImageManager::RegisterCallback(const char* a_szName, const char* a_szFunction, const char* a_szUserArgument)
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, OS_STS_FAIL);
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    OsSpinGuard guard(impl->m_spinCallback);
    // A text that does not fit leaves its field as it was.
    if (a_szName != nullptr)
        (void)OsCopyText(impl->m_szCallbackName, sizeof impl->m_szCallbackName, a_szName);
    if (a_szFunction != nullptr)
        (void)OsCopyText(impl->m_szCallbackFunction, sizeof impl->m_szCallbackFunction, a_szFunction);
    if (a_szUserArgument != nullptr)
        (void)OsCopyText(impl->m_szCallbackUserArgument, sizeof impl->m_szCallbackUserArgument, a_szUserArgument);
    return OS_STS_SUCCESS;
}

EOSSTS CDevImageManager::Start()
{
    return OS_STS_SUCCESS;
}

bool CDevImageManager::BeginScan()
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    // A scanbegin during a scan must not rebind slots under running producers.
    if (impl->m_blScanning && impl->ProducersRunning())
        return false;
    Cleanup(false);
    impl->m_blScanning = true;
    impl->m_blEndOfSheetPending = false;
    impl->m_uGetOutputIndex = 0;
    return true;
}

const char* CDevImageManager::GetImageTaskBuffer()
{
    OS_REQUIRE_IMPL(m_pdevimagemanagerimpl, COsXmlTask::ReportStatusFail());
    return m_pdevimagemanagerimpl->CommonGetImageTaskBuffer();
}

EOSSTS CDevImageManager::ImageEnd(const char* a_szFilename)
{
    (void)a_szFilename;
    OS_LOG_ALWAYS("CDevImageManager::ImageEnd() must access through derived class");
    return OS_STS_FAIL;
}

void CDevImageManager::Cleanup(bool a_blFinal)
{
    CDevImageManagerImpl* const impl = m_pdevimagemanagerimpl;
    if (impl == nullptr)
        return;
    OsNoCancelScope noCancel;
    OsSpinGuard guard(s_devimagemanagerCleanupLock);
    if (!a_blFinal) {
        impl->m_blScanning = false;
        impl->m_blFrontProducing = false;
        impl->m_blRearProducing = false;
        if (impl->m_posthreadFront != nullptr)
            (void)impl->m_posthreadFront->Stop(false, kDevImageStopTimeoutMs);
        if (impl->m_posthreadRear != nullptr)
            (void)impl->m_posthreadRear->Stop(false, kDevImageStopTimeoutMs);
        for (CDevImage* slot : impl->m_apdevimage) {
            if (slot != nullptr)
                slot->Init(nullptr, nullptr, 0, 0, true);
        }
        return;
    }
    if (impl->m_blCleanedUp)
        return;
    impl->m_blCleanedUp = true;
    impl->m_blScanning = false;
    // Deleting a thread object stops its thread first.
    OS_DELETE(impl->m_posthreadFront);
    OS_DELETE(impl->m_posthreadRear);
    OS_DELETE(impl->m_posxmltask);
    for (CDevImage*& slot : impl->m_apdevimage)
        OS_DELETE(slot);
    OS_MEM_FREE(impl->m_pszReportimageFront);
    OS_MEM_FREE(impl->m_pszReportimageRear);
    impl->m_pszReportimageFront = nullptr;
    impl->m_pszReportimageRear = nullptr;
}

void* CDevImageManager::OsThreadProcImage(void* a_pvArg)
{
    auto* const thread = static_cast<COsThread*>(a_pvArg);
    if (thread == nullptr) {
        OS_LOG_ERROR("a_pvArg is NULL...");
        return nullptr;
    }
    auto* const manager = static_cast<CDevImageManager*>(thread->GetArg());
    if (manager == nullptr || manager->m_pdevimagemanagerimpl == nullptr) {
        OS_LOG_ERROR("Thread arg is NULL...");
        return nullptr;
    }
    CDevImageManagerImpl* const impl = manager->m_pdevimagemanagerimpl;
    if (!impl->m_blTwoEndpoints)
        static_cast<CDevImageManagerOneImageEndpoint*>(manager)->Scan(thread);
    else // told apart by the thread's id: the object a procedure is given is not the owner's own
        static_cast<CDevImageManagerTwoImageEndpoint*>(manager)->Scan(
            impl->m_posthreadFront != nullptr && thread->GetId() == impl->m_posthreadFront->GetId()
                ? DEV_IMAGETHREAD_FRONT
                : DEV_IMAGETHREAD_REAR);
    thread->Exit();
    return nullptr;
}

// --- the private record --------------------------------------------------------------------------------------------

void CDevImageManagerImpl::Wake(COsThread* a_posthread)
{
    if (a_posthread != nullptr)
        a_posthread->SetEvent(1);
}

const char* CDevImageManagerImpl::BuildOwnReply(const char* a_szStatus)
{
    if (m_posxmltask == nullptr)
        return COsXmlTask::ReportStatusFail();
    CDevData* const devdata = m_pdevdata;
    const uint32_t taskId = devdata != nullptr ? devdata->GetTaskId() : 0;
    const uint32_t replyId = devdata != nullptr ? devdata->GetReplyId() : 0;
    vtxdevimage::BuildReply(*m_posxmltask, taskId, replyId, a_szStatus, nullptr);
    return m_posxmltask->GetTaskBuffer();
}

const char* CDevImageManagerImpl::CommonGetImageTaskBuffer(CDevImage** a_ppdevimage, bool* a_pblFilled)
{
    if (a_ppdevimage != nullptr)
        *a_ppdevimage = nullptr;
    if (m_pdevio != nullptr && m_pdevio->IsConnectionLost()) {
        OS_LOG_ERROR("GetImageTaskBuffer disconnect...");
        return BuildOwnReply("disconnect");
    }
    if (!m_blScanning) {
        OS_LOG_ERROR("GetImageTaskBuffer not scanning...");
        return BuildOwnReply("fail");
    }
    const unsigned int index = m_uGetOutputIndex;
    CDevImage* const slot = Slot(index);
    const EDEVIMAGESTATE state = slot != nullptr ? slot->GetImageState() : DEV_IMAGESTATE_NOTBOUND;
    OS_LOG_DEBUG("buftst> %s Getoutput ImageState[%d]= %d", slot != nullptr ? slot->GetWindowId() : "",
                 static_cast<int>(index), static_cast<int>(state));
    if (state != DEV_IMAGESTATE_READY)
        return BuildOwnReply("noimageready");

    if (a_ppdevimage != nullptr)
        *a_ppdevimage = slot;
    // Read before the slot can be freed and refilled.
    if (a_pblFilled != nullptr)
        *a_pblFilled = slot->IsFilled();
    if (CDevData* const devdata = m_pdevdata; devdata != nullptr)
        slot->SetReplyIds(devdata->GetTaskId(), devdata->GetReplyId());
    const char* reply = slot->GetImageTaskBuffer();
    const bool freeNow = slot->GetFreeWhenHandedOut() || (std::strstr(reply, "<useraction>") != nullptr &&
                                                          std::strstr(reply, "<useraction>show") == nullptr);
    if (freeNow && m_posxmltask != nullptr) {
        // A freed slot can be refilled at once, so the caller gets a copy that stays.
        (void)m_posxmltask->SetTaskBuffer(reply);
        reply = m_posxmltask->GetTaskBuffer();
    }
    slot->SetImageState(DEV_IMAGESTATE_HANDEDOUT);
    if (freeNow) {
        slot->SetFreeWhenHandedOut(false);
        slot->SetImageState(DEV_IMAGESTATE_FREE);
        Wake(slot->GetCameraType() == DEV_CAMERATYPE_REAR && m_blTwoEndpoints ? m_posthreadRear : m_posthreadFront);
    }
    unsigned int next = index + 1;
    if (next >= m_uSlotCount) {
        next = 0;
        m_blEndOfSheetPending = true;
    }
    m_uGetOutputIndex = next;
    OS_LOG_DEBUG("buftst> get oi=%d", static_cast<int>(next));
    return reply;
}

unsigned int CDevImageManagerImpl::EndImageOf(const char* a_szFilename)
{
    const unsigned int slots = m_uSlotCount;
    for (unsigned int k = 0; k < slots; ++k) {
        CDevImage* const slot = Slot(k);
        if (slot != nullptr && slot->ImageEnd(a_szFilename) == OS_STS_SUCCESS)
            return k;
    }
    return kDevImageSlots;
}

unsigned int CDevImageManagerImpl::ClampSlotCount(uint64_t a_u64Wanted, unsigned int a_uWindowCount)
{
    if (a_u64Wanted <= kDevImageSlots)
        return static_cast<unsigned int>(a_u64Wanted);
    OS_LOG_ALWAYS("Number of the image buffer count is greater than maximum allows...%d",
                  static_cast<int>(a_u64Wanted > INT32_MAX ? INT32_MAX : a_u64Wanted));
    if (a_uWindowCount == 0)
        return kDevImageSlots;
    return kDevImageSlots / a_uWindowCount * a_uWindowCount;
}

unsigned int CDevImageManagerImpl::WalkWindowOrder()
{
    m_blHasFrontWindow = false;
    m_blHasRearWindow = false;
    CDevData* const devdata = m_pdevdata;
    const DevWindow* const windows = devdata != nullptr ? devdata->GetWindowOrder() : nullptr;
    unsigned int count = 0;
    while (windows != nullptr && count < kDevWindows && windows[count].u32CameraType != DEV_CAMERATYPE_NONE) {
        if (windows[count].u32CameraType == DEV_CAMERATYPE_REAR)
            m_blHasRearWindow = true;
        else
            m_blHasFrontWindow = true;
        ++count;
    }
    m_uWindowCount = count;
    return count;
}

bool CDevImageManagerImpl::IsWhole() const
{
    if (m_posthreadFront == nullptr || m_posthreadRear == nullptr || m_posxmltask == nullptr)
        return false;
    if (m_uReportimageSize > 0 && (m_pszReportimageFront == nullptr || m_pszReportimageRear == nullptr))
        return false;
    for (CDevImage* const slot : m_apdevimage) {
        if (slot == nullptr || !slot->IsWhole())
            return false;
    }
    return true;
}

bool CDevImageManagerImpl::ProducersRunning() const
{
    if (!m_blTwoEndpoints)
        return m_blFrontProducing;
    if (!m_blHasFrontWindow && !m_blHasRearWindow)
        return false;
    return (!m_blHasFrontWindow || m_blFrontProducing) && (!m_blHasRearWindow || m_blRearProducing);
}
