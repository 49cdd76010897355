// The device input and output object: its life, the scanner connection it owns and the small forwarders to it.
#include "device/dev_cdevio.h"

#include <atomic>
#include <new>

#include "device/dev_cdevio_impl.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

CDevIO::CDevIO() : m_pdevioblock(new (std::nothrow) CDevIOBlock)
{
    if (m_pdevioblock == nullptr)
        OS_LOG_ALWAYS("Nope nope nope...");
}

CDevIO::~CDevIO()
{
    if (m_pdevioblock == nullptr)
        return;
    OsNoCancelScope noCancel;
    // The connection raises no callback once deleted; what it raised before still reaches the caller.
    OS_DELETE(m_pdevioblock->posusb);
    DevIOEndDelivery(*m_pdevioblock);
    delete m_pdevioblock;
    m_pdevioblock = nullptr;
}

EOSSTS CDevIO::Init(CDevData* a_pdevdata, CDevCommandFSM* a_pdevcommandfsm, CDevProcessCommands* a_pdevprocesscommands)
{
    OS_LOG_TRACE("CDevIO::Init");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    CDevIOBlock* const block = m_pdevioblock;
    block->pdevdata = a_pdevdata;
    block->pdevcommandfsm = a_pdevcommandfsm;
    block->pdevprocesscommands = a_pdevprocesscommands;
    if (a_pdevdata != nullptr) {
        block->pdeviceconfig = a_pdevdata->GetDeviceConfig();
        block->pfnDeviceManagerProcess = a_pdevdata->GetDeviceManagerProcess();
    }
    if (GetUsbDevicePtr() == nullptr) {
        OS_LOG_ERROR("Init - osusb not setup...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

COsUsb* CDevIO::GetUsbDevicePtr()
{
    CDevIOBlock* const block = m_pdevioblock;
    if (block == nullptr)
        return nullptr;
    if (block->posusb != nullptr)
        return block->posusb;
    COsUsb* posusb = nullptr;
    const int32_t service = COsUsb::IsQeScannerServiceAvailable(false, nullptr);
    if (service == 1 || service == 2) {
        // While the scanner service runs, the driver's connection learns about the scanner from its lists.
        char* const config = COsUsb::DeviceConfig(nullptr, false);
        posusb = OS_NEW(COsUsb, nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER,
                        config != nullptr ? config : "");
        OS_MEM_FREE(config);
    } else {
        posusb = OS_NEW(COsUsb);
    }
    if (posusb == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return nullptr;
    }
    OsSpinGuard guard(block->spinConnection);
    block->posusb = posusb;
    return posusb;
}

const char* CDevIO::GetModel()
{
    return m_pdevioblock != nullptr ? m_pdevioblock->osusbfindDevice.szModelName : "";
}

const char* CDevIO::GetSerialNumber()
{
    return m_pdevioblock != nullptr ? m_pdevioblock->osusbfindDevice.szSerialNumber : "";
}

const char* CDevIO::GetWire()
{
    if (m_pdevioblock == nullptr || m_pdevioblock->posusb == nullptr)
        return "WIRE-???";
    return m_pdevioblock->posusb->GetWire(nullptr);
}

bool CDevIO::IsDeviceOnline()
{
    return m_pdevioblock != nullptr && m_pdevioblock->blOnline.load();
}

bool CDevIO::IsConnectionLost()
{
    if (m_pdevioblock == nullptr || m_pdevioblock->posusb == nullptr)
        return false;
    const OsUsbFind* const record = m_pdevioblock->posusb->GetOsUsbFind();
    if (record == nullptr)
        return false;
    // The connection's threads change the state while a task reads it.
    auto& state = const_cast<EOSUSBCONNECTION&>(record->eosusbconnection);
    return std::atomic_ref<EOSUSBCONNECTION>(state).load() != OS_USBCONNECTION_CONNECTED;
}

void CDevIO::SetSessionEndFlag()
{
    if (m_pdevioblock != nullptr && m_pdevioblock->posusb != nullptr)
        m_pdevioblock->posusb->SetSessionEndFlag();
}

void CDevIO::SetDisconnectWontUnlock(bool a_blFlag)
{
    OS_LOG_DEBUG("Entering SetDisconnectWontUnlock...<%d>", a_blFlag ? 1 : 0);
    if (m_pdevioblock != nullptr && m_pdevioblock->posusb != nullptr)
        m_pdevioblock->posusb->SetDisconnectWontUnlock(a_blFlag);
}

EOSSTS CDevIO::SetDeviceConnection(bool a_blOnline)
{
    OS_LOG_DEBUG("Entering SetDeviceConnection...<%d>", a_blOnline ? 1 : 0);
    if (m_pdevioblock == nullptr || m_pdevioblock->posusb == nullptr)
        return OS_STS_SUCCESS;
    return m_pdevioblock->posusb->SetDeviceConnection(a_blOnline ? OS_USBCONNECTION_CONNECTED
                                                                 : OS_USBCONNECTION_DISCONNECTED);
}
