// One image slot: its state word, the window it belongs to and the reply the caller's getoutput receives.
#include "device/dev_cdevimage.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "device/dev_cdevimage_text.h"
#include "os_cossync.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"

namespace {
// The deletion of every slot is serialised by one word.
OsSpinWord s_devimageDeleteLock{0};
constexpr uint32_t kReplyBuilderSize = 65536;
} // namespace

struct CDevImageRecord
{
    COsXmlTask* posxmltask = nullptr;
    std::atomic<CDevData*> pdevdata{nullptr};
    std::atomic<uint32_t> edevimagestate{DEV_IMAGESTATE_NOTBOUND};
    char szWindowId[kDevText] = {};
    uint32_t edevcameratype = DEV_CAMERATYPE_NONE;
    char szImageFilename[kDevImageFilename] = {};
    std::atomic<uint32_t> uDocumentIndex{0};
    std::atomic<uint32_t> uStartDocumentIndex{0};
    std::atomic<bool> blFreeWhenHandedOut{false};
    std::atomic<bool> blFilled{false};
    bool blDeleted = false;
};

CDevImage::CDevImage() : m_pdevimagerecord(new (std::nothrow) CDevImageRecord)
{
    if (m_pdevimagerecord == nullptr) {
        OS_LOG_ALWAYS("Nope nope nope...");
        return;
    }
    m_pdevimagerecord->posxmltask = OS_NEW(COsXmlTask, nullptr, kReplyBuilderSize);
}

CDevImage::~CDevImage()
{
    OsSpinGuard guard(s_devimageDeleteLock);
    if (m_pdevimagerecord == nullptr || m_pdevimagerecord->blDeleted)
        return;
    m_pdevimagerecord->blDeleted = true;
    OS_DELETE(m_pdevimagerecord->posxmltask);
    delete m_pdevimagerecord;
    m_pdevimagerecord = nullptr;
}

void CDevImage::Init(CDevData* a_pdevdata, const DevWindow* a_pdevwindow, unsigned int a_uDocumentIndex,
                     unsigned int a_uStartDocumentIndex, bool a_blReset)
{
    CDevImageRecord* const record = m_pdevimagerecord;
    if (record == nullptr)
        return;
    if (a_blReset) {
        record->pdevdata = nullptr;
        record->szWindowId[0] = '\0';
        record->edevcameratype = DEV_CAMERATYPE_NONE;
        record->szImageFilename[0] = '\0';
        record->uDocumentIndex = 0;
        record->uStartDocumentIndex = 0;
        record->blFreeWhenHandedOut = false;
        record->blFilled = false;
        record->edevimagestate = DEV_IMAGESTATE_FREE;
        return;
    }
    record->pdevdata = a_pdevdata;
    if (a_pdevwindow != nullptr) {
        record->edevcameratype = a_pdevwindow->u32CameraType;
        // The window id fills its field as it stands; the window order ends each id within its 256 bytes.
        std::memcpy(record->szWindowId, a_pdevwindow->szWindowId, sizeof(record->szWindowId));
        record->szWindowId[sizeof(record->szWindowId) - 1] = '\0';
    }
    record->uDocumentIndex = a_uDocumentIndex;
    record->uStartDocumentIndex = a_uStartDocumentIndex;
    record->edevimagestate = DEV_IMAGESTATE_FREE;
}

void CDevImage::SetImageState(EDEVIMAGESTATE a_edevimagestate)
{
    if (m_pdevimagerecord == nullptr)
        return;
    const uint32_t previous = m_pdevimagerecord->edevimagestate.exchange(a_edevimagestate);
    OS_LOG_DEBUG("buftst> %s %d -> %d", m_pdevimagerecord->szWindowId, static_cast<int>(previous),
                 static_cast<int>(a_edevimagestate));
}

EDEVIMAGESTATE CDevImage::GetImageState() const
{
    if (m_pdevimagerecord == nullptr)
        return DEV_IMAGESTATE_NOTBOUND;
    return static_cast<EDEVIMAGESTATE>(m_pdevimagerecord->edevimagestate.load());
}

bool CDevImage::SetImageInfo(const char* a_szReportimage)
{
    if (m_pdevimagerecord == nullptr)
        return false;
    char* const name = m_pdevimagerecord->szImageFilename;
    name[0] = '\0';
    const std::string_view content = vtxdevimage::ElementContent(a_szReportimage, "imagefilename");
    if (content.data() == nullptr)
        return true;
    return OsCopyText(name, kDevImageFilename, content);
}

void CDevImage::CreateReplyTask(const char* a_szStatus, const char* a_szReportimage)
{
    CDevImageRecord* const record = m_pdevimagerecord;
    if (record == nullptr || record->posxmltask == nullptr)
        return;
    CDevData* const devdata = record->pdevdata;
    const uint32_t taskId = devdata != nullptr ? devdata->GetTaskId() : 0;
    const uint32_t replyId = devdata != nullptr ? devdata->GetReplyId() : 0;
    vtxdevimage::BuildReply(*record->posxmltask, taskId, replyId, a_szStatus, a_szReportimage);
}

void CDevImage::SetReplyIds(uint32_t a_u32TaskId, uint32_t a_u32ReplyId)
{
    CDevImageRecord* const record = m_pdevimagerecord;
    if (record == nullptr || record->posxmltask == nullptr)
        return;
    record->posxmltask->SetId(a_u32TaskId);
    record->posxmltask->SetReplyId(a_u32ReplyId);
}

EOSSTS CDevImage::ImageEnd(const char* a_szFilename)
{
    CDevImageRecord* const record = m_pdevimagerecord;
    if (record == nullptr || a_szFilename == nullptr || *a_szFilename == '\0')
        return OS_STS_FAIL;
    // Only a handed-out slot can be named: its file name is not being written by a producer.
    if (GetImageState() != DEV_IMAGESTATE_HANDEDOUT || std::strcmp(a_szFilename, record->szImageFilename) != 0)
        return OS_STS_FAIL;
    record->szImageFilename[0] = '\0';
    SetImageState(DEV_IMAGESTATE_FREE);
    return OS_STS_SUCCESS;
}

bool CDevImage::IsWhole()
{
    return m_pdevimagerecord != nullptr && m_pdevimagerecord->posxmltask != nullptr &&
           m_pdevimagerecord->posxmltask->GetTaskBuffer() != nullptr;
}

const char* CDevImage::GetImageTaskBuffer()
{
    if (m_pdevimagerecord == nullptr || m_pdevimagerecord->posxmltask == nullptr)
        return "";
    return m_pdevimagerecord->posxmltask->GetTaskBuffer();
}

EDEVCAMERATYPE CDevImage::GetCameraType() const
{
    return m_pdevimagerecord != nullptr ? static_cast<EDEVCAMERATYPE>(m_pdevimagerecord->edevcameratype)
                                        : DEV_CAMERATYPE_NONE;
}

const char* CDevImage::GetWindowId() const
{
    return m_pdevimagerecord != nullptr ? m_pdevimagerecord->szWindowId : "";
}

const char* CDevImage::GetImageFilename() const
{
    return m_pdevimagerecord != nullptr ? m_pdevimagerecord->szImageFilename : "";
}

unsigned int CDevImage::GetDocumentIndex() const
{
    return m_pdevimagerecord != nullptr ? m_pdevimagerecord->uDocumentIndex.load() : 0;
}

void CDevImage::SetDocumentIndex(unsigned int a_uIndex)
{
    if (m_pdevimagerecord != nullptr)
        m_pdevimagerecord->uDocumentIndex = a_uIndex;
}

unsigned int CDevImage::GetStartDocumentIndex() const
{
    return m_pdevimagerecord != nullptr ? m_pdevimagerecord->uStartDocumentIndex.load() : 0;
}

void CDevImage::SetStartDocumentIndex(unsigned int a_uIndex)
{
    if (m_pdevimagerecord != nullptr)
        m_pdevimagerecord->uStartDocumentIndex = a_uIndex;
}

bool CDevImage::IsWindowIdMatch(const char* a_szWindowId) const
{
    return m_pdevimagerecord != nullptr && a_szWindowId != nullptr &&
           std::strcmp(m_pdevimagerecord->szWindowId, a_szWindowId) == 0;
}

void CDevImage::SetFreeWhenHandedOut(bool a_blFree)
{
    if (m_pdevimagerecord != nullptr)
        m_pdevimagerecord->blFreeWhenHandedOut = a_blFree;
}

bool CDevImage::GetFreeWhenHandedOut() const
{
    return m_pdevimagerecord != nullptr && m_pdevimagerecord->blFreeWhenHandedOut.load();
}

void CDevImage::SetFilled(bool a_blFilled)
{
    if (m_pdevimagerecord != nullptr)
        m_pdevimagerecord->blFilled = a_blFilled;
}

bool CDevImage::IsFilled() const
{
    return m_pdevimagerecord != nullptr && m_pdevimagerecord->blFilled.load();
}
