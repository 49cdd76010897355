// The device object: one per process. It owns the parts that carry out tasks, runs each task under one lock,
// chooses the reply and tells its caller when the device must be destroyed after the reply.
#pragma once

#include <cstdint>

#include "os_cosusb_codes.h"
#include "os_types.h"

class CDevData;
class CDevDispatch;
class CDevCommandFSM;
class CDevProcessCommands;
class CDevIO;
class CDevImageManager;

struct CDevDeviceBlock;

class CDevDevice
{
public:
    CDevDevice();
    ~CDevDevice();
    CDevDevice(const CDevDevice&) = delete;
    CDevDevice& operator=(const CDevDevice&) = delete;

    // 0 when every part was created and wired; 1 with everything cleaned up again.
    EOSSTS Init(const char* a_szTask);
    // Runs one task; the reply is set, never null; the result is the close-after-reply flag.
    bool ScannerEntry(const char* a_szTask, const char** a_pszReply);
    EOSSTS Control(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn, unsigned char* a_pu8Out,
                   unsigned int a_uOut, unsigned int* a_puReturned, unsigned int a_uTimeout);
    void Cleanup();

    // The parts, for the entry points and tests.
    CDevData* GetDevData();
    CDevCommandFSM* GetCommandFSM();
    CDevIO* GetDevIO();

private:
    EOSSTS CreateParts(const char* a_szTask);
    EOSSTS WireParts();
    const char* RunTask(const char* a_szTask);

    CDevDeviceBlock* m_pblock;
};
