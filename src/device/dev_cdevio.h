// The device layer's access to the scanner: it owns the scanner connection, finds the scanner a session uses,
// opens, locks, controls and closes it, and turns the connection's callbacks into the caller's callbacks.
#pragma once

#include <cstdint>

#include "os_cosusb_codes.h"
#include "os_cosusbfind.h"
#include "os_types.h"

class CDevCommandFSM;
class CDevData;
class CDevProcessCommands;
class COsUsb;
struct OsUsbCallback;
struct OsUsbOpen;
struct CDevIOBlock;

// The events that Event raises towards the caller.
enum EDEVIOEVENT : int32_t
{
    DEVIO_EVENT_BUTTONPRESS = 1,
    DEVIO_EVENT_CONNECTIONCHANGEUPDATE = 2,
    DEVIO_EVENT_NONE = 4,
    DEVIO_EVENT_DEVICECHANGE = 5,
    DEVIO_EVENT_CONNECTIONCHANGE = 6,
};

class CDevIO
{
public:
    CDevIO();
    ~CDevIO();
    CDevIO(const CDevIO&) = delete;
    CDevIO& operator=(const CDevIO&) = delete;

    EOSSTS Init(CDevData* a_pdevdata, CDevCommandFSM* a_pdevcommandfsm, CDevProcessCommands* a_pdevprocesscommands);

    // --- finding the scanner -----------------------------------------------------------------------------------
    // The connection, created on first use; null when it cannot be had.
    COsUsb* GetUsbDevicePtr();
    EOSSTS FindDevices(OsUsbOpen* a_posusbopen, char* a_szFlatbedFolder, unsigned int a_uFlatbedFolder,
                       char* a_szFlatbedType, unsigned int a_uFlatbedType, char* a_szFlatbedDeviceFile,
                       unsigned int a_uFlatbedDeviceFile, char* a_szFlatbedFriendlyName,
                       unsigned int a_uFlatbedFriendlyName, char* a_szFlatbedSerialNumber,
                       unsigned int a_uFlatbedSerialNumber, EOSUSBVERSION* a_peosusbversion,
                       const char* a_szDeviceFile);
    // 0 and a model, or OS_STS_ENDOFLIST when none is left.
    EOSSTS FindFirstSimModel(const char* a_szGroup, const char* a_szType, char* a_szModel, unsigned int a_uModel,
                             bool* a_pblIsDefault);
    EOSSTS FindNextSimModel(const char* a_szGroup, const char* a_szType, char* a_szModel, unsigned int a_uModel,
                            bool* a_pblIsDefault);
    void GetFlatbedModelDir(const char* a_szModel, char* a_szFolder, unsigned int a_uFolder);
    const char* GetModel();
    const char* GetSerialNumber();
    const char* GetWire();
    bool IsDeviceOnline();
    // A connection exists and its found scanner is not connected; without a connection or record, false.
    bool IsConnectionLost();

    // --- opening, locking and control --------------------------------------------------------------------------
    EOSSTS OpenAndLockDevice();
    EOSSTS OpenAndLock(OsUsbOpen* a_posusbopen);
    void CloseAndUnlockDevice();
    EOSSTS LockDevice(long a_lTimeout);
    EOSSTS UnlockDevice();
    bool IsDeviceLocked();
    EOSSTS Control(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn, unsigned char* a_pu8Out,
                   unsigned int a_uOut, unsigned int* a_puReturned, unsigned int a_uTimeout);
    void SetSessionEndFlag();
    void SetDisconnectWontUnlock(bool a_blFlag);
    EOSSTS SetDeviceConnection(bool a_blOnline);

    // --- callbacks into the caller -----------------------------------------------------------------------------
    // 0, or 1 for a name that is none of connectionchange, buttonevent, interfaceopencomplete, pnpchange.
    EOSSTS RegisterCallback(const char* a_szName, const char* a_szFunction, const char* a_szArgument);
    EOSSTS RegisterOSCallbacks();
    EOSSTS Event(int a_iEvent, const void* a_pvText, unsigned int a_uLength);

    // The handlers given to the connection; the record's user argument is the CDevIO.
    static EOSSTS deviocallbackProcessEvent(OsUsbCallback* a_posusbcallback);
    static EOSSTS deviocallbackProcessDeviceStatus(OsUsbCallback* a_posusbcallback);
    static EOSSTS deviocallbackProcessPnpChange(OsUsbCallback* a_posusbcallback);

    CDevIOBlock* GetImpl() { return m_pdevioblock; }

private:
    CDevIOBlock* m_pdevioblock;
};
