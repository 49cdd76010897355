// Finding the scanner that a session will use, its flatbed, and the simulation models.
#include <cstdlib>
#include <cstring>

#include "dc_cdeviceconfig.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevio_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "device/deviceentry_internal.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_text.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr const char* kSimulationTrue = "<devicelist>\n\t<device>\n\t\t<simulation>true</simulation>\n\t\t<usb>\n"
                                        "\t\t\t<mdl>%s</mdl>\n\t\t</usb>\n\t</device>\n</devicelist>";
constexpr const char* kSimulationOnce =
    "<devicelist>\n\t<device>\n\t\t<simulation>once</simulation>\n\t</device>\n</devicelist>";

const char* CfgText(uint32_t a_u32Section, uint32_t a_u32Tag)
{
    return g_poscfg != nullptr ? g_poscfg->Get(a_u32Section, a_u32Tag) : "";
}

long CfgLong(uint32_t a_u32Tag, long a_lFallback)
{
    const char* const text = CfgText(OS_CFG_SECTION_DSIDENTITY, a_u32Tag);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 0) : a_lFallback;
}

bool IsSimulation(const char* a_szMode)
{
    return a_szMode != nullptr && (std::strcmp(a_szMode, "true") == 0 || std::strcmp(a_szMode, "once") == 0);
}

// WHQL mode: a device library loaded without its driver (and outside the scanner service) skips the flatbed.
bool IsWhqlMode()
{
    if (std::strstr(CfgText(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION), "qescannerservice") != nullptr)
        return false;
    char driver[512] = {};
    if (!OsCopyText(driver, sizeof driver, CfgText(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH)))
        return false;
    size_t offset = 0;
    char* name = nullptr;
    (void)COsFile::PathSplit(driver, &offset, &name);
    if (name == nullptr || *name == '\0')
        return false;
    *name = '\0';
    if (!OsCopyText(name, sizeof driver - static_cast<size_t>(name - driver), "driver") ||
        COsFile::PathAppendDll(driver, sizeof driver) != OS_STS_SUCCESS)
        return false;
    COsFile library;
    if (library.SharedLibraryLoad(driver, OS_FILEOPEN_EXISTING, nullptr, OS_SHAREFLAG_QUIETNOTFOUND) == OS_STS_SUCCESS)
        return false;
    OS_LOG_DEBUG("driver not detected, going into WHQL mode...");
    return true;
}

bool IsUsbSwitchRunning()
{
    uint64_t processId = 0;
    return COsThread::FindProcessByName("usbshare.exe", false, &processId, 1, nullptr, false, OS_STS_FAIL) ==
           OS_STS_SUCCESS;
}

void CopyOut(char* a_szTarget, unsigned int a_uSize, const char* a_szSource)
{
    if (a_szTarget != nullptr && a_uSize != 0)
        (void)OsCopyText(a_szTarget, a_uSize, a_szSource);
}

} // namespace

EOSSTS CDevIO::FindDevices(OsUsbOpen* a_posusbopen, char* a_szFlatbedFolder, unsigned int a_uFlatbedFolder,
                           char* a_szFlatbedType, unsigned int a_uFlatbedType, char* a_szFlatbedDeviceFile,
                           unsigned int a_uFlatbedDeviceFile, char* a_szFlatbedFriendlyName,
                           unsigned int a_uFlatbedFriendlyName, char* a_szFlatbedSerialNumber,
                           unsigned int a_uFlatbedSerialNumber, EOSUSBVERSION* a_peosusbversion,
                           const char* a_szDeviceFile)
{
    OS_LOG_TRACE("Entering FindDevices");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    CDevIOBlock* const block = m_pdevioblock;
    if (a_posusbopen != nullptr)
        std::memset(a_posusbopen, 0, sizeof *a_posusbopen);
    for (auto [text, size] :
         {std::pair{a_szFlatbedFolder, a_uFlatbedFolder}, std::pair{a_szFlatbedType, a_uFlatbedType},
          std::pair{a_szFlatbedDeviceFile, a_uFlatbedDeviceFile},
          std::pair{a_szFlatbedFriendlyName, a_uFlatbedFriendlyName},
          std::pair{a_szFlatbedSerialNumber, a_uFlatbedSerialNumber}}) {
        if (text != nullptr && size != 0)
            std::memset(text, 0, size);
    }
    OsMemBlock recordsBlock(2 * sizeof(OsUsbFind), __FILE__, __LINE__);
    auto* const records = recordsBlock.Get<OsUsbFind>();
    if (records == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    OsUsbFind& scanner = records[0];
    OsUsbFind& flatbed = records[1];
    if (block->blOpened) {
        OS_LOG_ERROR("Device is already open...");
        return OS_STS_FAIL;
    }
    // A close deletes the connection; the next search makes a new one.
    COsUsb* const posusb = GetUsbDevicePtr();
    if (posusb == nullptr) {
        OS_LOG_ERROR("FindDevices - osusb not setup...");
        return OS_STS_FAIL;
    }
    block->blFound = false;
    const bool whql = IsWhqlMode();

    CDevData* const devdata = block->pdevdata;
    const char* const deviceList =
        block->pdeviceconfig != nullptr ? block->pdeviceconfig->DeviceConfigGetString("devdevicelist") : nullptr;
    const char* const simulation = devdata != nullptr ? devdata->GetSimulation() : "";
    char simulationList[256] = {};
    if (std::strcmp(simulation, "true") == 0)
        (void)COsString::SStrPrintf(simulationList, sizeof simulationList, kSimulationTrue, devdata->GetSimModel());
    else if (std::strcmp(simulation, "once") == 0)
        (void)OsCopyText(simulationList, sizeof simulationList, kSimulationOnce);
    const EOSSTS init = posusb->Init(OS_USBWIRE_USB, deviceList, simulationList,
                                     devdata != nullptr ? devdata->GetOsFileDeviceManager() : nullptr);
    if (init != OS_STS_SUCCESS) {
        OS_LOG_ERROR("FindDevices - COsUsb init failed...<%d>", static_cast<int>(init));
        return init;
    }

    if (a_szDeviceFile != nullptr && *a_szDeviceFile != '\0')
        (void)OsCopyText(scanner.szDeviceFileName, sizeof scanner.szDeviceFileName, a_szDeviceFile);
    const long attempts = CfgLong(OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, 6);
    const long delay = CfgLong(OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDDELAY, 2000);
    EOSSTS status = OS_STS_FAIL;
    bool found = false;
    for (long attempt = 0; attempt < attempts; ++attempt) {
        status = posusb->FindFirstConnected(&scanner, "models");
        if (status == OS_STS_SUCCESS) {
            found = true;
            break;
        }
        if (DevCfgGetLong(DEV_CFG_FORCEUSBSWITCH, 0) != 0 && IsUsbSwitchRunning()) {
            if (attempt == 0) {
                // The key press would block on the host's standard input under the task lock; it is not sent.
                OS_LOG_DEBUG("USB Switch: send keystroke...");
                OS_LOG_ERROR("USB Switch: OsFilePressKey() failed...");
            }
            (void)COsTime::Sleep(static_cast<int>(delay), __FILE__, __LINE__);
            OS_LOG_DEBUG("USB Switch: try to find scanner again...");
            continue;
        }
        const int32_t service = COsUsb::IsQeScannerServiceAvailable(false, nullptr);
        if (service == 1 || service == 2) {
            OS_LOG_DEBUG("USB Switch: software is not detected, WIA driver, or flag cleared...");
            OS_LOG_ERROR("FindDevices - no matching device found...<%d>", static_cast<int>(status));
            return status;
        }
        (void)COsTime::Sleep(static_cast<int>(delay), __FILE__, __LINE__);
    }
    if (!found) {
        OS_LOG_ERROR("FindFirstConnected failed...<%d>", static_cast<int>(status));
        return OS_STS_FAIL;
    }

    block->blFound = true;
    block->osusbfindDevice = scanner;
    OsUsbOpen& open = block->osusbopen;
    std::memset(&open, 0, sizeof open);
    open.pvHandle = scanner.pvHandle;
    open.osusbfind = block->osusbfindDevice;
    const char* const retry =
        block->pdeviceconfig != nullptr ? block->pdeviceconfig->DeviceConfigGetString("devretrytimeout") : nullptr;
    open.u32RetryTimeout = retry != nullptr ? static_cast<uint32_t>(std::strtoul(retry, nullptr, 0)) : 0;
    if (whql && open.pvHandle != nullptr)
        open.u8Models = 1;
    if (a_posusbopen != nullptr)
        *a_posusbopen = open;
    if (a_peosusbversion != nullptr)
        *a_peosusbversion = scanner.eosusbversion;
    if (whql)
        return OS_STS_SUCCESS;

    // The flatbed that belongs to the scanner: an accessory first, else its own integrated one.
    bool taken = false;
    bool integratedTaken = false;
    OsUsbFind chosen{};
    while (posusb->FindNextConnected(&flatbed, "flatbed") == OS_STS_SUCCESS) {
        if (std::strcmp(flatbed.szDeviceType, "flatbedaccessory") == 0) {
            chosen = flatbed;
            taken = true;
            break;
        }
        if (!integratedTaken && std::strcmp(flatbed.szDeviceType, "flatbedintegrated") == 0 &&
            std::strcmp(flatbed.szModelName, block->osusbfindDevice.szFlatbedIntegrated) == 0) {
            chosen = flatbed;
            taken = integratedTaken = true;
        }
    }
    if (taken) {
        char folder[256] = {};
        GetFlatbedModelDir(chosen.szModelName, folder, sizeof folder);
        if (*folder != '\0') {
            CopyOut(a_szFlatbedFolder, a_uFlatbedFolder, folder);
            CopyOut(a_szFlatbedType, a_uFlatbedType, chosen.szDeviceType);
            CopyOut(a_szFlatbedDeviceFile, a_uFlatbedDeviceFile, chosen.szDeviceFileName);
            CopyOut(a_szFlatbedFriendlyName, a_uFlatbedFriendlyName, chosen.szDeviceFriendlyName);
            CopyOut(a_szFlatbedSerialNumber, a_uFlatbedSerialNumber, chosen.szSerialNumber);
        }
        return OS_STS_SUCCESS;
    }
    if (!IsSimulation(simulation))
        return OS_STS_SUCCESS;

    // A simulated scanner: its simulated flatbed, or the integrated one of the first simulated model that has one.
    char model[33] = {};
    (void)COsString::SStrNcpy(model, sizeof model, devdata->GetSimFlatbed(), 32);
    OsUsbFind& search = block->osusbfindSearch;
    for (EOSSTS walk = posusb->FindFirstConstraint(&search); *model == '\0' && walk == OS_STS_SUCCESS;
         walk = posusb->FindNextConstraint(&search)) {
        if (search.szFlatbedIntegrated[0] != '\0')
            (void)OsCopyText(model, sizeof model, search.szFlatbedIntegrated);
    }
    if (*model == '\0')
        return OS_STS_SUCCESS;
    for (EOSSTS walk = posusb->FindFirstConstraint(&search); walk == OS_STS_SUCCESS;
         walk = posusb->FindNextConstraint(&search)) {
        if (strcasecmp(search.szModelName, model) != 0)
            continue;
        char folder[256] = {};
        GetFlatbedModelDir(search.szModelName, folder, sizeof folder);
        if (*folder == '\0')
            continue;
        CopyOut(a_szFlatbedFolder, a_uFlatbedFolder, folder);
        CopyOut(a_szFlatbedType, a_uFlatbedType, search.szDeviceType);
        break;
    }
    return OS_STS_SUCCESS;
}

namespace {

EOSSTS WalkSimModels(COsUsb* a_posusb, OsUsbFind& a_osusbfind, bool a_blFirst, const char* a_szGroup,
                     const char* a_szType, char* a_szModel, unsigned int a_uModel, bool* a_pblIsDefault)
{
    *a_szModel = '\0';
    if (a_posusb == nullptr)
        return OS_STS_FAIL;
    EOSSTS walk = a_blFirst ? a_posusb->FindFirstConstraint(&a_osusbfind) : a_posusb->FindNextConstraint(&a_osusbfind);
    for (; walk == OS_STS_SUCCESS; walk = a_posusb->FindNextConstraint(&a_osusbfind)) {
        if (a_osusbfind.eosusbwire != OS_USBWIRE_USB || std::strcmp(a_osusbfind.szGroup, a_szGroup) != 0)
            continue;
        if (a_szType != nullptr && *a_szType != '\0' && std::strcmp(a_osusbfind.szDeviceType, a_szType) != 0)
            continue;
        (void)OsCopyText(a_szModel, a_uModel, a_osusbfind.szModelName);
        if (a_pblIsDefault != nullptr)
            *a_pblIsDefault = a_osusbfind.bSimDefault;
        return OS_STS_SUCCESS;
    }
    return walk;
}

} // namespace

EOSSTS CDevIO::FindFirstSimModel(const char* a_szGroup, const char* a_szType, char* a_szModel, unsigned int a_uModel,
                                 bool* a_pblIsDefault)
{
    OS_LOG_TRACE("Entering FindFirstSimModel");
    if (a_szGroup == nullptr) {
        OS_LOG_ERROR("FindFirstSimModel - bad group parameter...");
        return OS_STS_FAIL;
    }
    if (a_szModel == nullptr || a_uModel == 0) {
        OS_LOG_ERROR("FindFirstSimModel - bad model name parameter...");
        return OS_STS_FAIL;
    }
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    return WalkSimModels(m_pdevioblock->posusb, m_pdevioblock->osusbfindSearch, true, a_szGroup, a_szType, a_szModel,
                         a_uModel, a_pblIsDefault);
}

EOSSTS CDevIO::FindNextSimModel(const char* a_szGroup, const char* a_szType, char* a_szModel, unsigned int a_uModel,
                                bool* a_pblIsDefault)
{
    OS_LOG_TRACE("Entering FindNextSimModel");
    if (a_szGroup == nullptr) {
        OS_LOG_ERROR("FindNextSimModel - bad group parameter...");
        return OS_STS_FAIL;
    }
    if (a_szModel == nullptr || a_uModel == 0) {
        OS_LOG_ERROR("FindNextSimModel - bad model name parameter...");
        return OS_STS_FAIL;
    }
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    return WalkSimModels(m_pdevioblock->posusb, m_pdevioblock->osusbfindSearch, false, a_szGroup, a_szType, a_szModel,
                         a_uModel, a_pblIsDefault);
}

void CDevIO::GetFlatbedModelDir(const char* a_szModel, char* a_szFolder, unsigned int a_uFolder)
{
    if (a_szFolder == nullptr || a_uFolder == 0)
        return;
    *a_szFolder = '\0';
    if (a_szModel == nullptr || *a_szModel == '\0')
        return;
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    if (config == nullptr)
        return;
    char startTag[64];
    char endTag[64];
    (void)COsString::SStrPrintf(startTag, sizeof startTag, "<%s>", a_szModel);
    (void)COsString::SStrPrintf(endTag, sizeof endTag, "</%s>", a_szModel);
    char element[1024] = {};
    if (COsXml::GetContent(config, startTag, endTag, element, sizeof element))
        (void)COsXml::GetContent(element, "<modeldir>", "</modeldir>", a_szFolder, a_uFolder);
    OS_MEM_FREE(config);
    if (*a_szFolder == '\0')
        return;

    // Only a flatbed whose own library asks for its local folder keeps it.
    char path[512] = {};
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, "XMODELDIRX", a_szFolder) !=
        OS_STS_SUCCESS) {
        *a_szFolder = '\0';
        return;
    }
    char* const own = COsUsb::DeviceConfig(path, false);
    if (own == nullptr || std::strstr(own, "<uselocalfolder>true</uselocalfolder>") == nullptr)
        *a_szFolder = '\0';
    OS_MEM_FREE(own);
}
