// Loading the device-manager library and the model's device configuration, the drvlet's replacement entry,
// and the release of both.
#include <cstdlib>
#include <cstring>

#include "dc_cdeviceconfig.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevdata_block.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Loads the model's device-manager library, lets a drvlet replace its entry point, then loads the
// device configuration, all into the block of one CDevData. Init runs these steps in that order,
// because the override hands the drvlet the entry address that LoadLibrary has just stored. A
// failed load of the library or the configuration ends in CleanUp, while a declined override is no
// failure. CleanUp runs under this spin lock, and its flag lets the release happen once.
OsSpinWord s_vpLock{0};

constexpr size_t kPath = 1024;
constexpr size_t kDrvletText = 1024;
constexpr size_t kAddressText = 32;

EOSSTS LoadLibrary(CDevDataBlock& a_block)
{
    char path[kPath] = "";
    COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_DEVICEMANAGERDLL);
    COsFile* const file = a_block.posfile;
    if (file == nullptr || file->SharedLibraryLoad(path, OS_FILEOPEN_CREATE) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("SharedLibraryLoad <%s> or <%swia>, could not find or load DLL file...", path, path);
        return OS_STS_FAIL;
    }
    // Both exports are looked up before either is stored, so a library that lacks one of them
    // leaves pfnEntry and pfnProcess as they were.
    auto* const entry = reinterpret_cast<DevDeviceManagerEntry>(
        file->SharedLibraryGetProc(kDevDeviceManagerEntryName, OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE));
    if (entry == nullptr) {
        OS_LOG_ERROR("Unabled to load the 'DeviceManagerEntry' function for the <%s> library", path);
        return OS_STS_FAIL;
    }
    auto* const process = reinterpret_cast<DevDeviceManagerProcess>(
        file->SharedLibraryGetProc(kDevDeviceManagerProcessName, OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE));
    if (process == nullptr) {
        OS_LOG_ERROR("Unabled to load the 'DeviceManagerProcess' function for the <%s> library", path);
        return OS_STS_FAIL;
    }
    a_block.pfnEntry = entry;
    a_block.pfnProcess = process;
    return OS_STS_SUCCESS;
}

// The model's device type from its device-configuration XML; "adf" picks the adf entry of a drvlet.
bool IsAdfModel()
{
    // The configuration text belongs to this function: the device type is copied out, then the
    // text is freed. With no configuration the answer is false, and the caller takes the flatbed
    // side.
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    if (config == nullptr)
        return false;
    char type[kDevText] = "";
    COsXml::GetContent(config, "<devicetype>", "</devicetype>", type, sizeof type);
    if (g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    return std::strcmp(type, "adf") == 0;
}

// A drvlet may put a function of its own in place of the library's entry, when that function agrees.
void ApplyDrvletOverride(CDevDataBlock& a_block, const char* a_szTask)
{
    // The override is considered only for a task that carries cfgmgrdata with a non-empty
    // drvletdevicemanager element; other tasks keep the library's entry.
    if (std::strstr(a_szTask, "<cfgmgrdata>") == nullptr)
        return;
    char manager[kDrvletText] = "";
    COsXml::GetContent(a_szTask, "<drvletdevicemanager>", "</drvletdevicemanager>", manager, sizeof manager);
    if (manager[0] == '\0')
        return;
    char adfText[kAddressText] = "";
    char flatbedText[kAddressText] = "";
    COsXml::GetContent(manager, "<drvletentryadf>", "</drvletentryadf>", adfText, sizeof adfText);
    COsXml::GetContent(manager, "<drvletentryflatbed>", "</drvletentryflatbed>", flatbedText, sizeof flatbedText);
    const bool adf = IsAdfModel();
    const char* const side = adf ? "adf" : "flatbed";
    // The model picks which of the two hexadecimal addresses counts: device type "adf" reads
    // drvletentryadf, any other type reads drvletentryflatbed. The other address is ignored.
    const uint64_t address = COsString::StrToFastHex64(adf ? adfText : flatbedText);
    char text[kDrvletText] = "";
    // Tells the drvlet two addresses in hexadecimal: the library's current entry, which it can
    // still call once it stands in front, and DeviceControlWithTimeout. pfnEntry must therefore
    // still hold the library's function here.
    COsString::SStrPrintf(text, sizeof text,
                          "<drvletdevicemanager>\n\t<%s>0x%llx</%s>\n\t<%s>0x%llx</%s>\n</drvletdevicemanager>",
                          adf ? "devicemanagerentryadf" : "devicemanagerentryflatbed",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a_block.pfnEntry.load())),
                          adf ? "devicemanagerentryadf" : "devicemanagerentryflatbed",
                          adf ? "devicecontrolwithtimeoutadf" : "devicecontrolwithtimeoutflatbed",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&DeviceControlWithTimeout)),
                          adf ? "devicecontrolwithtimeoutadf" : "devicecontrolwithtimeoutflatbed");
    if (address == 0) {
        OS_LOG_DEBUG("no override of devicemanagerentry for the %s", side);
        return;
    }
    auto* const drvlet = reinterpret_cast<DevDeviceManagerEntry>(static_cast<uintptr_t>(address));
    // The drvlet is asked through the same signature it would serve later. It replaces the entry
    // only if its answer contains "success"; a null or other answer leaves the library's entry in
    // use.
    const char* const answer = drvlet(text);
    if (answer != nullptr && std::strstr(answer, "success") != nullptr)
        a_block.pfnEntry = drvlet;
}

EOSSTS LoadDeviceConfig(CDevDataBlock& a_block)
{
    // The object is stored in the block before Init and Load run, so when either fails, CleanUp
    // finds it there and releases it.
    a_block.pdeviceconfig = OS_NEW(CDeviceConfig);
    if (a_block.pdeviceconfig == nullptr) {
        OS_LOG_ERROR("OsMemNew failed CDeviceConfig");
        return OS_STS_FAIL;
    }
    const char* const driver =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH) : "";
    if (a_block.pdeviceconfig->Init(driver) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DeviceConfig->Init() failed");
        return OS_STS_FAIL;
    }
    if (a_block.pdeviceconfig->Load(DC_LOADTYPE_RESOURCE, "DEVICECONFIG", "common") != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DeviceConfig->Load() failed");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS CDevData::Init(const char* a_szTask)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    const char* const task = a_szTask != nullptr ? a_szTask : "";
    EOSSTS status = LoadLibrary(*m_pblock);
    if (status == OS_STS_SUCCESS) {
        ApplyDrvletOverride(*m_pblock, task);
        status = LoadDeviceConfig(*m_pblock);
    }
    if (status != OS_STS_SUCCESS) {
        // Releases whatever was loaded before the failure. It also sets blCleanedUp, so a later
        // CleanUp on this block does nothing.
        CleanUp();
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

void CDevData::CleanUp()
{
    if (m_pblock == nullptr)
        return;
    const OsSpinGuard guard(s_vpLock);
    if (m_pblock->blCleanedUp)
        return;
    m_pblock->blCleanedUp = true;
    // The model's library may still be finishing work of its own before it is released.
    if (const long delay = DevCfgGetLong(DEV_CFG_FORCECLEANUPDELAY, 0); delay > 0)
        COsTime::Sleep(int(delay), __FILE__, __LINE__);
    // The entry points are cleared before the file object goes, because they may point into the
    // library that it loaded.
    m_pblock->pfnEntry = nullptr;
    m_pblock->pfnProcess = nullptr;
    OS_DELETE(m_pblock->posfile);
    OS_DELETE(m_pblock->pdeviceconfig);
}
