// Whether the scanner service can be used and whether it runs, and the small checks that go with it.
#include "transport/os_cosusb_service.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/os_coscfg_installer.h"
#include "discovery/os_cosusbprobe_static.h"
#include "network/service/os_qesservice.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "os_cosusbprobe.h"
#include "runtime/os_base_log.h"

namespace {

enum EServiceAnswer : int32_t
{
    kNotUsable = 0,
    kInstalled = 1,
    kRunning = 2,
};

constexpr size_t kPathSize = 512;
constexpr uint32_t kLogServiceRunning = 0x8000;

std::atomic<bool> s_blFirstPass{true};
std::atomic<int32_t> s_lAnswer{kNotUsable};

std::once_flag s_onceflagPcid;
char s_szPcidFile[kPathSize];

const char* Value(uint32_t section, uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    return cfg != nullptr ? cfg->Get(section, tag) : "";
}

const char* Application()
{
    return Value(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION);
}

bool PathOf(EOSPATH id, char* path, size_t size)
{
    path[0] = '\0';
    return COsCfg::GetPath(path, static_cast<unsigned long>(size), id) == OS_STS_SUCCESS && path[0] != '\0';
}

bool ServiceRuns(const char* program)
{
    return OsCfgFindProcess(program, nullptr, nullptr);
}

// The force-probe level of the model's constant ini beside the shared one.
int ForceProbeLevel()
{
    COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return GetForceProbe(nullptr);
    char folder[kPathSize] = {};
    COsString::SStrCpy(folder, sizeof folder, cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI_SHARED));
    for (int cut = 0; cut < 2; ++cut) {
        char* const slash = std::strrchr(folder, '/');
        if (slash == nullptr) {
            folder[0] = '\0';
            break;
        }
        *slash = '\0';
    }
    char ini[kPathSize] = {};
    if (folder[0] != '\0') {
        COsString::SStrCat(folder, sizeof folder, "/device");
        COsCfg::SetConstIniPath(ini, sizeof ini, folder);
    }
    return GetForceProbe(ini);
}

int32_t Answer(int32_t answer, bool* netButtonSupport)
{
    if (answer == kNotUsable) {
        s_lAnswer = kNotUsable;
        s_blFirstPass = false;
        if (netButtonSupport != nullptr)
            *netButtonSupport = false;
    }
    OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable --> %d", int(answer));
    return answer;
}

int32_t RunningAnswer(const char* program)
{
    if (!ServiceRuns(program)) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: qescannerservice isn't running...<%s>", program);
        return kInstalled;
    }
    return kRunning;
}

} // namespace

bool OsUsbServiceProgramPath(char* a_szPath, size_t a_sizetPath)
{
    return PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE, a_szPath, a_sizetPath);
}

namespace {

// A later call: only whether the service runs is looked at again; this host is never the one that needs the users
// folder.
int32_t LaterAnswer(bool* netButtonSupport)
{
    if (s_lAnswer.load() == kNotUsable)
        return Answer(kNotUsable, netButtonSupport);
    char program[kPathSize] = {};
    if (!OsUsbServiceProgramPath(program, sizeof program) || !ServiceRuns(program)) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: qescannerservice isn't running...<%s>", program);
        return Answer(kInstalled, netButtonSupport);
    }
    OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: qescannerservice is running...");
    return Answer(kRunning, netButtonSupport);
}

// Whether the model's files and its force-probe level let this program use the service; false with the answer.
bool ModelUsesService(bool* netButtonSupport, int32_t& answer)
{
    char driver[kPathSize];
    char deviceEvent[kPathSize];
    if (PathOf(OS_PATH_READABLE_FILE_MODELDIR_DRIVERDLL, driver, sizeof driver) && COsFile::Exists(driver) &&
        !(PathOf(OS_PATH_READABLE_FILE_MODELDIR_DEVICEEVENTDLL, deviceEvent, sizeof deviceEvent) &&
          COsFile::Exists(deviceEvent))) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: Deviceevent not found...<%s>", deviceEvent);
        answer = kNotUsable;
        return false;
    }
    const int level = ForceProbeLevel();
    if (level == 0) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: ForceProbe=0, legacy path...");
        if (COsUsb::IsInstallerRunning(1, nullptr))
            OS_LOG_ERROR("usbpnp>>> IsQeScannerServiceAvailable: running the connection tool with ForceProbe=0 "
                         "isn't supported, it will always fail...");
        answer = kNotUsable;
        return false;
    }
    if (level == 1) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: ForceProbe=1, force pnp.list path...");
        s_lAnswer = kInstalled;
        answer = kInstalled;
        return false;
    }
    OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: ForceProbe=%d, we'll figure it out...", level);
    char mainProgram[kPathSize] = {};
    PathOf(OS_PATH_READABLE_FILE_MAINPROGRAM, mainProgram, sizeof mainProgram);
    if (std::strstr(mainProgram, "qescannerservice") != nullptr || std::strstr(mainProgram, "drvlet") != nullptr ||
        IsLexTstAsQeScannerService())
        return true;
    char deviceLibrary[kPathSize] = {};
    PathOf(OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL, deviceLibrary, sizeof deviceLibrary);
    if (!COsDeviceList::IsQeScannerServiceSupported(deviceLibrary, nullptr, netButtonSupport, nullptr)) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: Device DLL doesn't use qescannerservice...<%s>",
                     deviceLibrary);
        answer = kNotUsable;
        return false;
    }
    return true;
}

} // namespace

int32_t COsUsb::IsQeScannerServiceAvailable(bool unused, bool* netButtonSupport)
{
    OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable(%d,%p,%d)", int(unused), static_cast<void*>(netButtonSupport),
                 int(s_blFirstPass.load()));
    if (!s_blFirstPass.load())
        return LaterAnswer(netButtonSupport);
    char program[kPathSize] = {};

    if (!OsUsbServiceProgramPath(program, sizeof program) || !COsFile::Exists(program)) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: couldn't find qes, must not be installed...<%s>", program);
        return Answer(kNotUsable, netButtonSupport);
    }
    s_blFirstPass = false;
    if (netButtonSupport != nullptr)
        *netButtonSupport = true;

    int32_t refused = kNotUsable;
    if (COsString::StrIstr(Application(), OS_BUILD_CONNECTION_TOOL) == nullptr &&
        !ModelUsesService(netButtonSupport, refused))
        return Answer(refused, netButtonSupport);

    if (!OsUsbServiceProgramPath(program, sizeof program) || !COsFile::Exists(program)) {
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: not found...<%s>", program);
        return Answer(kNotUsable, netButtonSupport);
    }
    const int32_t answer = RunningAnswer(program);
    if (answer == kRunning)
        OS_LOG_DEBUG("usbpnp>>> IsQeScannerServiceAvailable: is running...");
    s_lAnswer = answer;
    return Answer(answer, netButtonSupport);
}

bool COsUsb::IsQeScannerServiceRunning(uint64_t* processId)
{
    const COsLog* const log = g_poslog;
    const bool trace = log != nullptr && (log->GetDebugLevel() & kLogServiceRunning) != 0;
    if (trace)
        OS_LOG_DEBUG("IsQeScannerServiceRunning>>> enter %p", static_cast<void*>(processId));
    if (processId != nullptr)
        *processId = 0;
    if (IsQeScannerServiceAvailable(false, nullptr) == kNotUsable)
        return false;

    const bool perUser = COsCfg::UseUsersFolder(false) != 0;
    char program[kPathSize] = {};
    uint64_t found = 0;
    const bool legacy = OsUsbServiceProgramPath(program, sizeof program) &&
                        OsCfgFindProcess(program, Value(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_USERNAME), &found);
    if (trace)
        OS_LOG_DEBUG("IsQeScannerServiceRunning>>> legacy %d %d", int(perUser), int(legacy));
    if (perUser && legacy) {
        if (processId != nullptr)
            *processId = found;
        if (trace)
            OS_LOG_DEBUG("IsQeScannerServiceRunning>>> done %d %llu", 1, (unsigned long long)found);
        return true;
    }

    const char* const serviceName = Value(OS_CFG_SECTION_BRAND, OS_CFG_TAG_SERVICENAME);
    const bool service = serviceName[0] != '\0' && OsCfgFindProcess(serviceName, nullptr, &found);
    if (trace)
        OS_LOG_DEBUG("IsQeScannerServiceRunning>>> service %d %d", int(perUser), int(service));
    if (!perUser && service) {
        if (processId != nullptr)
            *processId = found;
        return true;
    }

    const bool lexTst = IsLexTstAsQeScannerService();
    if (trace)
        OS_LOG_DEBUG("IsQeScannerServiceRunning>>> lextst %d", int(lexTst));
    if (lexTst && processId != nullptr)
        OsCfgFindProcess("lextst.exe", Value(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_USERNAME), processId);
    return lexTst;
}

bool COsUsb::IsInstallerRunning(uint32_t what, uint64_t* processId)
{
    return OsCfgIsInstallerRunning(what, processId);
}

const char* COsUsb::GetPcidFilePath()
{
    std::call_once(s_onceflagPcid, [] {
        char folder[kPathSize] = {};
        if (COsCfg::PcIsServerSystem() && COsCfg::UseUsersFolder(false) != 0) {
            PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, folder, sizeof folder);
        } else {
            COsString::SStrCpy(folder, sizeof folder,
                               Value(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYLEGACY));
            if (folder[0] != '\0') {
                COsFile::PathAppend(folder, sizeof folder, "qescannerservice");
                COsFile::PathAppend(folder, sizeof folder, "filters");
            }
        }
        if (folder[0] == '\0')
            return;
        if (!COsFile::Exists(folder))
            COsFile::Create(folder);
        COsString::SStrCpy(s_szPcidFile, sizeof s_szPcidFile, folder);
        COsFile::PathAppend(s_szPcidFile, sizeof s_szPcidFile, "pcid.txt");
    });
    return s_szPcidFile;
}
