// The command processor's life, its one-status reply and its forwarders.
#include "device/dev_cdevprocesscommands.h"

#include <new>

#include "device/dev_cdevio.h"
#include "device/dev_cdevprocesscommands_block.h"
#include "device/deviceentry_internal.h"
#include "os_cossync.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {
// Shared by the processors of all devices; the flag that goes with it belongs to one block.
OsSpinWord s_vpLock{0};
constexpr long kDefaultLockTimeout = 4000;
} // namespace

// A constructor can't return a status, so a failed allocation leaves m_pblock null and the methods
// below answer with their failure values.
CDevProcessCommands::CDevProcessCommands() : m_pblock(new (std::nothrow) CDevProcessCommandsBlock())
{
    if (m_pblock == nullptr) {
        OS_LOG_ERROR("Nope nope nope...");
        return;
    }
    m_pblock->posxml = OS_NEW(COsXml);
    m_pblock->u32LockTimeout = uint32_t(DevCfgGetLong(DEV_CFG_FORCELOCKTIMEOUT, kDefaultLockTimeout));
}

CDevProcessCommands::~CDevProcessCommands()
{
    // The null test comes first because the flag lives inside the block.
    if (m_pblock == nullptr || !DevCleanupOnce(s_vpLock, m_pblock->blCleanedUp))
        return;
    m_pblock->pszContent.reset();
    OS_DELETE(m_pblock->posxml);
    delete m_pblock;
    m_pblock = nullptr;
}

// The three pointers are borrowed: the destructor does not delete them, so they must outlive their
// use here. They are stored before the checks, so a failed Init leaves them set.
EOSSTS CDevProcessCommands::Init(CDevData* a_pdevdata, CDevIO* a_pdevio, CDevImageManager* a_pdevimagemanager)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevProcessCommandsBlock& block = *m_pblock;
    block.pdevdata = a_pdevdata;
    block.pdevio = a_pdevio;
    block.pdevimagemanager = a_pdevimagemanager;
    // Taken from the data, so that a drvlet's replacement entry applies.
    block.pfnEntry = a_pdevdata != nullptr ? a_pdevdata->GetDeviceManagerEntry() : nullptr;
    block.pszContent.reset(new (std::nothrow) char[kDevContent]);
    // posxml was made in the constructor, and its failure is reported here.
    if (block.pszContent == nullptr || block.posxml == nullptr || a_pdevdata == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    block.pszContent[0] = '\0';
    return OS_STS_SUCCESS;
}

void CDevProcessCommands::CreateReportStatus(EDEVSTS a_edevsts)
{
    OS_REQUIRE_IMPL(m_pblock);
    char word[kDevText] = "";
    CDevData::GetLexiconStatus(a_edevsts, word, sizeof word);
    // pdevdata is used unchecked, so Init must have succeeded before.
    m_pblock->pdevdata->CreateReportStatus(word);
}

bool CDevProcessCommands::IsDeviceOnline()
{
    OS_REQUIRE_IMPL(m_pblock, false);
    // Without a device I/O object the scanner counts as offline.
    return m_pblock->pdevio != nullptr && m_pblock->pdevio->IsDeviceOnline();
}

bool CDevProcessCommands::IsDeviceLocked()
{
    OS_REQUIRE_IMPL(m_pblock, false);
    return m_pblock->pdevio != nullptr && m_pblock->pdevio->IsDeviceLocked();
}

EDEVSTS CDevProcessCommands::GetLastDeviceManagerStatus()
{
    OS_REQUIRE_IMPL(m_pblock, DEV_STS_FAIL);
    return static_cast<EDEVSTS>(m_pblock->u32LastStatus.load());
}
