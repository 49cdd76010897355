// The private record of the image managers, shared by both layouts.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/dev_cdevdata.h"
#include "device/dev_cdevimage.h"
#include "device/dev_cdevimagemanager.h"
#include "os_cossync.h"

class COsThread;
class COsXmlTask;

inline constexpr unsigned int kDevImageStatusSize = 1024;
inline constexpr uint32_t kDevImageRequestSize = 65536;
inline constexpr int32_t kDevImageStopTimeoutMs = 70000;

class CDevImageManagerImpl
{
public:
    CDevImage* m_apdevimage[kDevImageSlots] = {};
    COsThread* m_posthreadFront = nullptr;
    COsThread* m_posthreadRear = nullptr;
    COsXmlTask* m_posxmltask = nullptr; // the manager's own short answers
    std::atomic<CDevData*> m_pdevdata{nullptr};

    // The "imageavailable" registration: written by the task thread, read by the producers.
    OsSpinWord m_spinCallback{0};
    char m_szCallbackName[kDevText] = {};
    char m_szCallbackFunction[kDevText] = {};
    char m_szCallbackUserArgument[kDevText] = {};

    std::atomic<uint32_t> m_uSlotCount{0};
    std::atomic<uint32_t> m_uFrontDocumentStart{0};
    std::atomic<uint32_t> m_uRearDocumentStart{0};
    std::atomic<uint32_t> m_uWindowCount{0};
    std::atomic<bool> m_blHasFrontWindow{false};
    std::atomic<bool> m_blHasRearWindow{false};
    std::atomic<uint32_t> m_uGetOutputIndex{0};
    std::atomic<bool> m_blScanning{false};
    std::atomic<bool> m_blEndOfSheetPending{false};
    std::atomic<bool> m_blPaperOnDemandWaitFront{false};
    std::atomic<bool> m_blPaperOnDemandWaitRear{false};
    std::atomic<DevDeviceManagerEntry> m_pfnDeviceManagerEntry{nullptr};
    char* m_pszReportimageFront = nullptr;
    char* m_pszReportimageRear = nullptr;
    unsigned int m_uReportimageSize = 0;
    bool m_blCleanedUp = false;
    CDevIO* m_pdevio = nullptr;
    bool m_blTwoEndpoints = false;
    // Cleared by a producer once it has decided to stop, before its last reply is handed over.
    std::atomic<bool> m_blFrontProducing{false};
    std::atomic<bool> m_blRearProducing{false};

    CDevImage* Slot(unsigned int a_uIndex) const
    {
        return a_uIndex < kDevImageSlots ? m_apdevimage[a_uIndex] : nullptr;
    }
    COsThread* Thread(EDEVIMAGETHREAD a_edevimagethread) const
    {
        return a_edevimagethread == DEV_IMAGETHREAD_REAR ? m_posthreadRear : m_posthreadFront;
    }
    // The first slot of the document that the side's producer is filling.
    unsigned int DocumentStart(EDEVIMAGETHREAD a_edevimagethread) const
    {
        return a_edevimagethread == DEV_IMAGETHREAD_REAR ? m_uRearDocumentStart.load() : m_uFrontDocumentStart.load();
    }
    // One past the last slot of the document that begins at a_uStart, within the slots in use.
    unsigned int DocumentEnd(unsigned int a_uStart) const
    {
        const unsigned int end = a_uStart + m_uWindowCount.load();
        const unsigned int slots = m_uSlotCount.load();
        return end < slots ? end : slots;
    }
    // Ends the image of the slot that holds a_szFilename and returns that slot; kDevImageSlots when none does.
    unsigned int EndImageOf(const char* a_szFilename);
    // Wakes a producer; nothing without a thread object.
    static void Wake(COsThread* a_posthread);

    // The common steps of the caller's getoutput: connection, scanning, hand-out or "noimageready". The handed-out
    // slot, when there was one, goes to a_ppdevimage, and whether it was filled for its sheet to a_pblFilled.
    const char* CommonGetImageTaskBuffer(CDevImage** a_ppdevimage = nullptr, bool* a_pblFilled = nullptr);
    // An answer of the manager's own under the ids of the task in progress.
    const char* BuildOwnReply(const char* a_szStatus);
    // The slot count of a layout: slots per document times documents, clamped to the table.
    static unsigned int ClampSlotCount(uint64_t a_u64Wanted, unsigned int a_uWindowCount);
    // Counts the windows of the order and notes the sides; returns the window count.
    unsigned int WalkWindowOrder();
    // Whether every producer that the layout starts still runs.
    bool ProducersRunning() const;
    bool IsWhole() const;
};
