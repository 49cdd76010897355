// Starting a pressed button's program: debounce, the button's entry in the .buttons file, the event record that
// the monitor's clients watch, and the detached start.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "deviceentry.h"
#include "device/dev_cdevdeviceevent_spawn.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_owner.h"

namespace {

int64_t s_llDebounce = 0;
OsSpinWord s_vpvLockDebounce{0};
std::atomic<int> s_iEventSeqNum{2};

constexpr size_t kMaxArguments = 16;
constexpr size_t kProgram = 512;
constexpr int32_t kFileTimeout = 1000;
// Detached; the user it runs as follows the owner of the file that names it.
constexpr int32_t kSpawnFlags = 0x209;

bool Debounced()
{
    const OsSpinGuard guard(s_vpvLockDebounce);
    const char* const value =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME) : nullptr;
    const long debounce = value != nullptr && value[0] != '\0' ? std::strtol(value, nullptr, 10) : 5;
    if (COsTime::GetTimeStamp() < s_llDebounce + debounce) {
        OS_LOG_DEBUG("usbpnp>>> debouncing...");
        return true;
    }
    s_llDebounce = COsTime::GetTimeStamp();
    return false;
}

// The content of the button element numbered a_u8Button; empty when there is none.
std::string FindButton(std::string_view a_svFile, uint8_t a_u8Button)
{
    const std::string number = "<buttonnumber>" + std::to_string(a_u8Button) + "</buttonnumber>";
    for (size_t at = a_svFile.find("<button>"); at != std::string_view::npos; at = a_svFile.find("<button>", at + 1)) {
        std::string item = DevEventElement(a_svFile.substr(at), "button");
        if (item.find(number) != std::string::npos)
            return item;
    }
    return {};
}

bool CollectArguments(std::string_view a_svItem, std::vector<std::string>& a_aszArguments)
{
    constexpr std::string_view kOpen = "<argument>";
    constexpr std::string_view kClose = "</argument>";
    constexpr std::string_view kCdata = "<![CDATA[";
    for (size_t at = a_svItem.find(kOpen); at != std::string_view::npos && a_aszArguments.size() < kMaxArguments;
         at = a_svItem.find(kOpen, at + 1)) {
        const size_t start = at + kOpen.size();
        const size_t end = a_svItem.find(kClose, start);
        if (end == std::string_view::npos)
            return false;
        std::string_view value = a_svItem.substr(start, end - start);
        if (value.starts_with(kCdata)) {
            value.remove_prefix(kCdata.size());
            const size_t close = value.find("]]>");
            if (close == std::string_view::npos)
                return false;
            value = value.substr(0, close);
        }
        a_aszArguments.emplace_back(value);
    }
    return true;
}

void WriteEventRecord(const std::string& a_szOwner, const std::string& a_szProgram, uint8_t a_u8Button,
                      const OsNamer& a_namer)
{
    char pcid[64] = "";
    if (const char* const file = COsUsb::GetPcidFilePath(); file != nullptr)
        COsFile::ReadFile(file, pcid, true, sizeof pcid - 1, nullptr, -1);
    const char* const user = COsCfg::GetUsername();
    const int sequence = s_iEventSeqNum++;
    const std::string record = "{\"timestamp\":\"" + std::to_string(COsTime::GetTimeStamp()) + "\",\"username\":\"" +
                               OsUsbHttpJsonEscape(user != nullptr ? user : "") + "\",\"owner\":\"" +
                               OsUsbHttpJsonEscape(a_szOwner) + "\",\"program\":\"" + OsUsbHttpJsonEscape(a_szProgram) +
                               "\",\"PCID\":\"" + OsUsbHttpJsonEscape(pcid) + "\",\"Source\":\"ADF\",\"Event\":\"" +
                               std::to_string(a_u8Button) + "\",\"EventSeqNum\":\"" + std::to_string(sequence) + "\"" +
                               OsCarriedOwnerMember(a_namer) + "}";
    char path[512] = "";
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS);
    if (const EOSSTS status = OsWriteNamingFile(path, record, kFileTimeout); status != OS_STS_SUCCESS)
        OS_LOG_ERROR("OsFileWriteFile failed...%d <%s>", int(status), path);
}

void StartProgram(const std::string& a_szProgram, const std::vector<std::string>& a_aszArguments,
                  const OsNamer& a_namer)
{
    COsThread* thread = OS_NEW(COsThread);
    if (thread == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return;
    }
    const EOSSTS status = OsSpawnNamedProgram(*thread, kSpawnFlags, a_namer, a_szProgram, a_aszArguments);
    if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("usbpnp>>> Spawn failed: <%s>", a_szProgram.c_str());
    else
        OS_LOG_DEBUG("usbpnp>>> program started: <%s>", a_szProgram.c_str());
    OS_DELETE(thread);
}

} // namespace

void DevEventSpawnResetForTest()
{
    const OsSpinGuard guard(s_vpvLockDebounce);
    s_llDebounce = 0;
}

extern "C" OS_EXPORT void Spawn(unsigned char a_u8Button, const char* a_szFolder)
{
    try {
        if (Debounced())
            return;
        char path[512] = "";
        if (a_szFolder == nullptr || a_szFolder[0] == '\0')
            COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
        else
            COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, "XMODELDIRX",
                            a_szFolder);
        char* text = nullptr;
        size_t read = 0;
        // Whoever owns the file decides whose rights its program gets: the same file before and after the read.
        const OsNamer namer = OsNamerOf(path);
        if (COsFile::ReadFile(path, &text, true, 0, &read, kFileTimeout) != OS_STS_SUCCESS || text == nullptr) {
            OS_LOG_DEBUG("usbpnp>>> OsFileReadFile failed...<%s>", path);
            return;
        }
        const std::string file(text, read);
        g_posmem->Free(text, __FILE__, __LINE__);
        if (!namer.SameFile(OsNamerOf(path))) {
            OS_LOG_ERROR("usbpnp>>> button file changed while read...<%s>", path);
            return;
        }
        const std::string item = FindButton(file, a_u8Button);
        if (item.empty()) {
            OS_LOG_DEBUG("usbpnp>>> button not found...<%d>", int(a_u8Button));
            return;
        }
        auto cdata = [](std::string value) {
            if (value.starts_with("<![CDATA[") && value.ends_with("]]>"))
                value = value.substr(9, value.size() - 12);
            return value;
        };
        std::string program = cdata(DevEventElement(item, "program")).substr(0, kProgram - 1);
        if (program.empty()) {
            OS_LOG_DEBUG("usbpnp>>> program entry not found...<%d>", int(a_u8Button));
            return;
        }
        if (!COsFile::Exists(program.c_str())) {
            OS_LOG_DEBUG("usbpnp>>> program not installed...<%s>", program.c_str());
            return;
        }
        const std::string owner = cdata(DevEventElement(item, "owner")).substr(0, kProgram - 1);
        std::vector<std::string> arguments;
        if (!CollectArguments(item, arguments)) {
            OS_LOG_ERROR("Badly formed button data...%d", int(a_u8Button));
            return;
        }
        std::string slashed = program;
        for (char& c : slashed) {
            if (c == '\\')
                c = '/';
        }
        WriteEventRecord(owner, slashed, a_u8Button, namer);
        StartProgram(program, arguments, namer);
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usbpnp>>> Spawn failed...");
    }
}

extern "C" OS_EXPORT int InterruptIoctlStatusCallback(OsUsbCallback* a_posusbcallback)
{
    if (a_posusbcallback == nullptr) {
        OS_LOG_ERROR("null argument...");
        return 1;
    }
    const auto* const data = static_cast<const uint8_t*>(a_posusbcallback->osusbinterrupt.pvData);
    if (data == nullptr) {
        OS_LOG_ERROR("null data pointer...");
        return 1;
    }
    // Only the bytes that arrived are read; the button number is the fourth.
    const uint64_t count = a_posusbcallback->osusbinterrupt.u64Transferred;
    std::string bytes;
    char hex[4];
    for (uint64_t i = 0; i < count && i < 10; ++i) {
        (void)std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", data[i]);
        bytes += hex;
    }
    OS_LOG_DEBUG("usb>>> interrupt data recieved: %s", bytes.c_str());
    if (count < 4)
        return 0;
    Spawn(data[3], nullptr);
    return 0;
}
