// The transport object: the PC id shared by every process of the computer, the companion files of the model, the
// .buttons reader, and the end of the object.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr size_t kPcidText = 64;

// The grammar of the .buttons file; elements it does not name are ignored.
// clang-format off
constexpr char kButtonsTemplate[] =
    "<ocpbuttons enter='this.EnterOcpbuttons' exit='this.ExitOcpbuttons'>\n"
    "\t<displayimage exit='this.ExitOcpbuttonsDisplayimage'/>\n"
    "\t<displaystring exit='this.ExitOcpbuttonsDisplaystring'/>\n"
    "\t<securitypin exit='this.ExitOcpbuttonsSecuritypin'/>\n"
    "\t<button enter='this.EnterOcpbuttonsButton' exit='this.ExitOcpbuttonsButton'>\n"
    "\t\t<buttonnumber exit='this.ExitOcpbuttonsButtonButtonnumber'/>\n"
    "\t\t<text exit='this.ExitOcpbuttonsButtonText'/>\n"
    "\t\t<papersource exit='this.ExitOcpbuttonsButtonPapersource'/>\n"
    "\t\t<filename exit='this.ExitOcpbuttonsButtonFilename'/>\n"
    "\t\t<ocpgraphiclocation exit='this.ExitOcpbuttonsButtonOcpgraphiclocation'/>\n"
    "\t\t<program exit='this.ExitOcpbuttonsButtonProgram'/>\n"
    "\t</button>\n"
    "</ocpbuttons>\n";
// clang-format on

bool IsFolder(const char* path)
{
    struct stat status{};
    return path != nullptr && path[0] != '\0' && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

std::string Join(const char* folder, const char* name)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + name;
}

void PathOf(char* target, size_t size, EOSPATH id, const char* find = nullptr, const char* replace = nullptr)
{
    target[0] = '\0';
    if (COsCfg::GetPath(target, static_cast<unsigned long>(size), id, find, replace) != OS_STS_SUCCESS)
        target[0] = '\0';
}

} // namespace

COsUsbHttpImpl::COsUsbHttpImpl(COsUsbHttp* a_face, unsigned int maxButtons, const char* testFolder,
                               EOSSTS (*a_traceCallback)(void*), bool readButtons, char* pcidOut,
                               unsigned long pcidOutSize, bool a_watchOnly)
    : face(a_face), device{}, watchOnly(a_watchOnly), traceCallback(a_traceCallback), pcid{}, eventSeqNum(0),
      paths{}, panel{}, user{}, monitor{}, network{}, usb{}, rest{}
{
    usb.suspendedPid = OS_USBHTTP_PID_UNKNOWN;
    if (testFolder != nullptr && testFolder[0] != '\0' && IsFolder(testFolder))
        OsUsbHttpCopy(paths.testFolder, sizeof paths.testFolder, testFolder);
    panel.maxButtons = maxButtons == 0xFFFFFFFFu ? OS_USBHTTP_MAXBUTTONS_DEFAULT : maxButtons;
    OS_LOG_DEBUG("event>>> maxbuttons=%u", panel.maxButtons);
    InitPcid(testFolder, pcidOut, pcidOutSize);
    if (!readButtons)
        return;
    InitPaths();
    InitDispatcher();
}

COsUsbHttpImpl::~COsUsbHttpImpl()
{
    MonitorStop(true);
    OS_DELETE(panel.buttonsDispatcher);
    OS_MEM_FREE(panel.displayImageBase64);
    OS_MEM_FREE(panel.eventButtonsJson);
    OS_MEM_FREE(panel.currentButton.image);
    for (OsUsbHttpButton& button : panel.buttons)
        OS_MEM_FREE(button.image);
}

// The id is read from the shared file; a bad one is replaced, a missing one made. Once the file holds a GUID it
// is never rewritten, so every process of the computer agrees on it.
void COsUsbHttpImpl::InitPcid(const char* testFolder, char* pcidOut, unsigned long pcidOutSize)
{
    std::string path;
    if (testFolder != nullptr && testFolder[0] != '\0') {
        if (!IsFolder(testFolder))
            COsFile::Create(testFolder);
        path = Join(testFolder, "pcid.txt");
    } else if (const char* const shared = COsUsb::GetPcidFilePath(); shared != nullptr) {
        path = shared;
    }
    char text[kPcidText] = {};
    unsigned long length = 0;
    // With a size, the reader fills the buffer itself in place of handing back a new one.
    bool have = !path.empty() &&
                QesReadFile(path.c_str(), reinterpret_cast<char**>(text), true, sizeof text - 1, &length, -1) ==
                    OS_STS_SUCCESS;
    if (have) {
        text[std::min<size_t>(length, sizeof text - 1)] = '\0';
        GUID guid{};
        if (!COsString::StrToGuid(&guid, text, false)) {
            OS_LOG_ERROR("Bad pcid (we'll try to make a new one)...<%s>", text);
            COsFile::Delete(path.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
            have = false;
        }
    }
    if (!have) {
        GUID guid{};
        COsString::StrCreateGuid(text, sizeof text, &guid, false);
        if (path.empty() || QesWriteFile(path.c_str(), text, true, true, 5000) != OS_STS_SUCCESS)
            OS_LOG_ERROR("OsFileWriteFile failed...<%s>", path.c_str());
    }
    OsUsbHttpCopy(pcid, sizeof pcid, text);
    OS_LOG_DEBUG("pcid is: <%s>", pcid);
    if (pcidOut != nullptr && pcidOutSize != 0)
        OsUsbHttpCopy(pcidOut, pcidOutSize, pcid);
}

void COsUsbHttpImpl::InitPaths()
{
    const char* const test = paths.testFolder[0] != '\0' ? paths.testFolder : nullptr;
    if (test != nullptr) {
        OsUsbHttpCopy(paths.pnpListPath, sizeof paths.pnpListPath, Join(test, "pnp.list").c_str());
        OsUsbHttpCopy(paths.buttonsFolder, sizeof paths.buttonsFolder, test);
        OsUsbHttpCopy(paths.buttonsFileName, sizeof paths.buttonsFileName, "test.buttons");
        OsUsbHttpCopy(paths.buttonsPath, sizeof paths.buttonsPath, Join(test, "test.buttons").c_str());
        OsUsbHttpCopy(paths.eventsPath, sizeof paths.eventsPath, Join(test, "test.events").c_str());
    } else {
        PathOf(paths.pnpListPath, sizeof paths.pnpListPath, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        PathOf(paths.buttonsPath, sizeof paths.buttonsPath, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
        const std::string_view whole(paths.buttonsPath);
        const size_t slash = whole.rfind('/');
        const std::string folder(slash == std::string_view::npos ? std::string_view{} : whole.substr(0, slash));
        OsUsbHttpCopy(paths.buttonsFolder, sizeof paths.buttonsFolder, folder.c_str());
        OsUsbHttpCopy(paths.buttonsFileName, sizeof paths.buttonsFileName,
                      std::string(slash == std::string_view::npos ? whole : whole.substr(slash + 1)).c_str());
        PathOf(paths.eventsPath, sizeof paths.eventsPath, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS);
    }
    const char* const real = g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY,
                                                                 OS_CFG_TAG_MODELDIRECTORYREAL)
                                                 : nullptr;
    const char* const model = real != nullptr ? real : "";
    PathOf(paths.piPath, sizeof paths.piPath, OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PI, "XMODELDIRX", model);
    PathOf(paths.piFilterSetPath, sizeof paths.piFilterSetPath,
           OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET, "XMODELDIRX", model);
    PathOf(paths.piStatusPath, sizeof paths.piStatusPath, OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PISTATUS,
           "XMODELDIRX", model);
    PathOf(paths.inquiryPath, sizeof paths.inquiryPath, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY);
    PathOf(paths.filterPath, sizeof paths.filterPath, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER);
}

// Without a dispatcher the object lives on, but the .buttons file is not read and no buttons are pushed.
void COsUsbHttpImpl::InitDispatcher()
{
    panel.buttonsDispatcher = OS_NEW(COsXml);
    if (panel.buttonsDispatcher == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return;
    }
    if (panel.buttonsDispatcher->DispatchAddObject("this", "COsUsbHttp", face) != OS_STS_SUCCESS)
        OS_LOG_ERROR("DispatchAddObject failed...");
    if (panel.buttonsDispatcher->DispatchLoad(kButtonsTemplate) != OS_STS_SUCCESS)
        OS_LOG_ERROR("DispatchLoad failed...");
}

void COsUsbHttpImpl::SetLinuxUsbSuspendButtonMonitoringPid(unsigned long pid)
{
    usb.suspendedPid.store(pid);
}
