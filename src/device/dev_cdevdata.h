// The device's memory: the device manager's entries, the model's device configuration, the ids of the task in
// progress and every value the dispatcher copies out of tasks; also the status words of reportstatus.
#pragma once

#include <cstdint>

#include "device/dev_cdevdata_devicemanager.h"
#include "os_types.h"

class CDeviceConfig;
class COsFile;
class COsXmlTask;

// The status words of reportstatus.
enum EDEVSTS : uint32_t
{
    DEV_STS_SUCCESS = 0,
    DEV_STS_FAIL = 1,
    DEV_STS_BUSY = 2,
    DEV_STS_CALIBRATIONREQUIRED = 3,
    DEV_STS_CLEANGUIDES = 4,
    DEV_STS_COVEROPEN = 5,
    DEV_STS_CRITICALERROR = 6,
    DEV_STS_DISCONNECTED = 7,
    DEV_STS_ECDOCUSTOMLEARNFAIL = 8,
    DEV_STS_ENDOFMESSAGES = 9,
    DEV_STS_ENDOFOUTPUT = 10,
    DEV_STS_ENDOFSHEET = 11,
    DEV_STS_INVALIDSTATE = 12,
    DEV_STS_LAMPSWARMING = 13,
    DEV_STS_LASTCAMERAIMAGE = 14,
    DEV_STS_MULTIFEED = 15,
    DEV_STS_NOFEEDERFOUND = 16,
    DEV_STS_NOIMAGEREADY = 17,
    DEV_STS_NOPRINTHEADFOUND = 18,
    DEV_STS_NOTCOMPLETE = 19,
    DEV_STS_NOWHITEPATCHFOUND = 20,
    DEV_STS_PAPERJAM = 21,
    DEV_STS_USERACTION = 22,
    DEV_STS_NOTOWNER = 23,
    DEV_STS_LAST = 24,
};

inline constexpr unsigned int kDevText = 256;          // every text field of the device data
inline constexpr unsigned int kDevImageFilename = 512; // as long as an image slot's file name
inline constexpr unsigned int kDevWindows = 8;

// One window of the window order; readers stop at the first whose camera type is 0, or after the eighth.
struct DevWindow
{
    char szWindowId[kDevText];
    uint32_t u32CameraType; // EDEVCAMERATYPE of the image slots
};

struct CDevDataBlock;

class CDevData
{
public:
    explicit CDevData(COsXmlTask* a_posxmltask);
    ~CDevData();
    CDevData(const CDevData&) = delete;
    CDevData& operator=(const CDevData&) = delete;

    EOSSTS Init(const char* a_szTask);
    void CleanUp();

    // Status words and the reply that holds only reportstatus.
    static EDEVSTS GetDeviceStatus(const char* a_szStatus);
    static void GetLexiconStatus(EDEVSTS a_edevsts, char* a_szStatus, unsigned int a_uStatus);
    void CreateReportStatus(const char* a_szStatus);

    // The loaded library and configuration.
    DevDeviceManagerEntry GetDeviceManagerEntry();
    DevDeviceManagerProcess GetDeviceManagerProcess();
    CDeviceConfig* GetDeviceConfig();
    COsFile* GetOsFileDeviceManager();
    COsXmlTask* GetXmlTask();

    // Ids. The device-manager counter is shared with the image producers: NextDeviceManagerTaskId reads and
    // advances it in one step.
    uint32_t GetTaskId();
    void SetTaskId(uint32_t a_u32TaskId);
    uint32_t GetReplyId();
    void SetReplyId(uint32_t a_u32ReplyId);
    uint32_t GetDeviceManagerTaskId();
    void SetDeviceManagerTaskId(uint32_t a_u32Id);
    uint32_t NextDeviceManagerTaskId();

    // Flags and numbers.
    bool GetDeviceOnline();
    void SetDeviceConnection(bool a_blOnline);
    bool GetMonitorButtonEvents();
    void SetMonitorButtonEvents(bool a_blMonitor);
    uint32_t GetImageBufferCount();
    void SetImageBufferCount(uint32_t a_u32Count);
    bool GetNotificationOnly();
    void SetNotificationOnly(bool a_blNotificationOnly);
    bool IsStandalone();
    void SetStandalone(bool a_blStandalone);
    int32_t GetImageCount();
    void SetImageCount(int32_t a_i32Count);
    bool GetPaperOnDemand();
    void SetPaperOnDemand(bool a_blPaperOnDemand);

    // Texts: the getters point into the block; the setters copy, bounded.
    const char* GetModelName();
    void SetModelName(const char* a_sz);
    const char* GetWire();
    void SetWire(const char* a_sz);
    const char* GetLexiconId();
    void SetLexiconId(const char* a_sz);
    const char* GetCallbackName();
    void SetCallbackName(const char* a_sz);
    const char* GetFunctionPtr();
    void SetFunctionPtr(const char* a_sz);
    const char* GetUserArgumentPtr();
    void SetUserArgumentPtr(const char* a_sz);
    const char* GetEolMode();
    void SetEolMode(const char* a_sz);
    const char* GetLanguage();
    void SetLanguage(const char* a_sz);
    const char* GetDeviceFilename();
    void SetDeviceFilename(const char* a_sz);
    const char* GetImageFilename();
    void SetImageFilename(const char* a_sz);
    const char* GetSimModel();
    void SetSimModel(const char* a_sz);
    const char* GetSimFlatbed();
    void SetSimFlatbed(const char* a_sz);
    const char* GetSimulation();
    void SetSimulation(const char* a_sz);
    const char* GetResourceModel();
    void SetResourceModel(const char* a_sz);
    const char* GetResourceDeviceType();
    void SetResourceDeviceType(const char* a_sz);
    const char* GetResourceDeviceFilename();
    void SetResourceDeviceFilename(const char* a_sz);
    const char* GetResourceFriendlyName();
    void SetResourceFriendlyName(const char* a_sz);
    const char* GetResourceSerialNumber();
    void SetResourceSerialNumber(const char* a_sz);

    // The eight slots of the window order.
    DevWindow* GetWindowOrder();

private:
    CDevDataBlock* m_pblock;
};
