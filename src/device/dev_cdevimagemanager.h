// The image managers: producer threads fetch images from the device manager into up to 32 slots, and the caller's
// getoutput and imageend take and free them. One endpoint: one producer for every window. Two endpoints: one
// producer per camera side, with the slots grouped by sheet.
#pragma once

#include <cstdint>

#include "device/dev_cdevimage.h"
#include "os_types.h"

class CDevIO;
class COsThread;
class COsXmlTask;
class CDevImageManagerImpl;

inline constexpr unsigned int kDevImageSlots = 32;

class CDevImageManager
{
public:
    explicit CDevImageManager(CDevIO* a_pdevio);
    virtual ~CDevImageManager();
    CDevImageManager(const CDevImageManager&) = delete;
    CDevImageManager& operator=(const CDevImageManager&) = delete;

    // Lays out the slots and starts the producers; 0 when the scan runs.
    virtual EOSSTS Start();
    // The reply for the caller's getoutput.
    virtual const char* GetImageTaskBuffer();
    // Frees the slot that holds this image file; 0 when one did.
    virtual EOSSTS ImageEnd(const char* a_szFilename);

    EOSSTS Init(CDevData* a_pdevdata);
    EOSSTS RegisterCallback(const char* a_szName, const char* a_szFunction, const char* a_szUserArgument);
    // false: end of a scan (producers stopped, slots reset); true: final, from the destructor.
    void Cleanup(bool a_blFinal);

    // Shared by both layouts.
    // Reads a device-manager reply: status and reportimage out, the reply's own status code back.
    EDEVSTS Dispatch(const char* a_szReply, char* a_szStatus, int a_iStatusSize, char* a_szReportimage);
    const char* SendDeviceManagerGetOutput(const char* a_szCameraType, COsXmlTask* a_posxmltaskRequest);
    void SendNotifyImageAvailable();

    // The producer threads' procedure; the argument is the COsThread, whose argument is the manager.
    static void* OsThreadProcImage(void* a_pvArg);

    CDevImageManagerImpl* GetImpl() { return m_pdevimagemanagerimpl; }

protected:
    CDevImageManagerImpl* m_pdevimagemanagerimpl;
};

class CDevImageManagerOneImageEndpoint : public CDevImageManager
{
public:
    explicit CDevImageManagerOneImageEndpoint(CDevIO* a_pdevio);
    ~CDevImageManagerOneImageEndpoint() override;

    EOSSTS Start() override;
    const char* GetImageTaskBuffer() override;
    EOSSTS ImageEnd(const char* a_szFilename) override;

    // The producer loop.
    void Scan(COsThread* a_posthread);
};

class CDevImageManagerTwoImageEndpoint : public CDevImageManager
{
public:
    explicit CDevImageManagerTwoImageEndpoint(CDevIO* a_pdevio);
    ~CDevImageManagerTwoImageEndpoint() override;

    EOSSTS Start() override;
    const char* GetImageTaskBuffer() override;
    EOSSTS ImageEnd(const char* a_szFilename) override;

    // The producer loop of one side.
    void Scan(EDEVIMAGETHREAD a_edevimagethread);

    // Each works on the side's current document unless said otherwise.
    unsigned int GetCurrentImageIndex(EDEVIMAGETHREAD a_edevimagethread);
    CDevImage* SetDocumentBusy(EDEVIMAGETHREAD a_edevimagethread);
    int FindImageMatchWindowId(EDEVIMAGETHREAD a_edevimagethread, const char* a_szReportimage);
    void SetImageStateReadyNoImage(EDEVIMAGETHREAD a_edevimagethread, unsigned int a_uIndex);
    bool IsDocumentBufferFree(EDEVIMAGETHREAD a_edevimagethread);
    bool IsDocumentBufferReadyToFree(unsigned int a_uStart, EDEVCAMERATYPE a_edevcameratype);
    void SetImageStateFreeForDocument(unsigned int a_uSlot, EDEVCAMERATYPE a_edevcameratype);
    EDEVIMAGESTATE ValidateGetOuputIndex();
};
