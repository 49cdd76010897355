// One image slot of the image managers: the stored reply of one image and the state of the slot.
#pragma once

#include <cstdint>

#include "device/dev_cdevdata.h"
#include "os_types.h"

struct CDevImageRecord;

// The state of a slot; shared by the producers and the caller's thread.
enum EDEVIMAGESTATE : uint32_t
{
    DEV_IMAGESTATE_NOTBOUND = 0,
    DEV_IMAGESTATE_INFLIGHT = 1, // a producer is fetching into it
    DEV_IMAGESTATE_FREE = 2,
    DEV_IMAGESTATE_READY = 3,        // stored, not yet handed over
    DEV_IMAGESTATE_READYNOIMAGE = 4, // the camera finished the sheet without an image for this window
    DEV_IMAGESTATE_HANDEDOUT = 5,    // the caller has it; an imageend is expected
};

// The camera side of a window.
enum EDEVCAMERATYPE : uint32_t
{
    DEV_CAMERATYPE_NONE = 0,
    DEV_CAMERATYPE_FRONT = 1,
    DEV_CAMERATYPE_REAR = 2,
};

// The side of a producer thread.
enum EDEVIMAGETHREAD : uint32_t
{
    DEV_IMAGETHREAD_FRONT = 1,
    DEV_IMAGETHREAD_REAR = 2,
};

class CDevImage
{
public:
    CDevImage();
    ~CDevImage();
    CDevImage(const CDevImage&) = delete;
    CDevImage& operator=(const CDevImage&) = delete;

    // Binds the slot to a window, or with reset unbinds it; the slot is free afterwards either way.
    void Init(CDevData* a_pdevdata, const DevWindow* a_pdevwindow, unsigned int a_uDocumentIndex,
              unsigned int a_uStartDocumentIndex, bool a_blReset);

    void SetImageState(EDEVIMAGESTATE a_edevimagestate);
    EDEVIMAGESTATE GetImageState() const;
    // Takes the image file name from a reportimage text (empty when absent); false when it does not fit.
    bool SetImageInfo(const char* a_szReportimage);
    // Rebuilds the reply that the caller's getoutput receives for this slot.
    void CreateReplyTask(const char* a_szStatus, const char* a_szReportimage);
    // The reply is built ahead of the caller's getoutput: it is handed out under that task's ids.
    void SetReplyIds(uint32_t a_u32TaskId, uint32_t a_u32ReplyId);
    // 0 and the slot free when the name is this slot's image file; 1 otherwise.
    EOSSTS ImageEnd(const char* a_szFilename);
    const char* GetImageTaskBuffer();
    // False when a part could not be had at creation: such a slot cannot hold a reply.
    bool IsWhole();

    EDEVCAMERATYPE GetCameraType() const;
    const char* GetWindowId() const;
    const char* GetImageFilename() const;
    unsigned int GetDocumentIndex() const;
    void SetDocumentIndex(unsigned int a_uIndex);
    unsigned int GetStartDocumentIndex() const;
    void SetStartDocumentIndex(unsigned int a_uIndex);
    bool IsWindowIdMatch(const char* a_szWindowId) const;

    // The reply goes as soon as it is handed out: no imageend will come for it.
    void SetFreeWhenHandedOut(bool a_blFree);
    bool GetFreeWhenHandedOut() const;

    // Whether the slot's producer filled it for the current sheet (two endpoints).
    void SetFilled(bool a_blFilled);
    bool IsFilled() const;

private:
    CDevImageRecord* m_pdevimagerecord;
};
