// A button pressed on the legacy road: the callback entry, the button's item in the model's .buttons file, the
// event record every client reads, and the program start in the scanner service.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "monitor/os_cosmonitorcache_impl.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "network/service/os_qesfile_path.h"
#include "network/service/os_qesservice.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_owner.h"

namespace {

constexpr size_t kCallbackNameText = 64;
constexpr size_t kPointerText = 64;
constexpr size_t kItemText = 2048;
constexpr size_t kPathText = 512;
constexpr size_t kNumberText = 16;
constexpr size_t kSourceText = 32;
constexpr size_t kFolderText = 64;
constexpr size_t kIdText = 16;
constexpr size_t kSerialText = 256;
constexpr size_t kPcidText = 64;
constexpr int kFileWaitMs = 10000;
constexpr long kDefaultDebounceSeconds = 5;

// The last accepted press of the process, in seconds; one debounce covers every scanner and button.
OsSpinWord s_debounceLock{0};
int64_t s_debounceLast = 0;

bool Debounced()
{
    const int64_t now = COsTime::GetTimeStamp();
    const long seconds = OsMonitorCacheSetting(OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, kDefaultDebounceSeconds);
    OsSpinGuard guard(s_debounceLock);
    if (now < s_debounceLast + seconds)
        return true;
    s_debounceLast = now;
    return false;
}

std::string Normalized(std::string path)
{
    COsFile::PathNormalize(path.data(), '/');
    path.resize(std::strlen(path.c_str()));
    return path;
}

std::string PcId()
{
    const char* const path = COsUsb::GetPcidFilePath();
    char text[kPcidText + 1] = {};
    unsigned long length = 0;
    if (path == nullptr || path[0] == '\0' ||
        QesReadFile(path, reinterpret_cast<char**>(text), true, kPcidText, &length, -1) != OS_STS_SUCCESS)
        return {};
    text[std::min<size_t>(length, kPcidText)] = '\0';
    return text;
}

bool IsServiceProcess()
{
    const char* const application =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION) : nullptr;
    return (application != nullptr && std::strstr(application, "qescannerservice") != nullptr) ||
           IsLexTstAsQeScannerService();
}

struct Identity
{
    EOSUSBWIRE wire;
    std::string vid;
    std::string pid;
    std::string serial;
};

Identity IdentityOf(std::string_view entry)
{
    return {OsMonitorCacheWireOf(entry), OsMonitorCacheElement(entry, "vid", kIdText),
            OsMonitorCacheElement(entry, "pid", kIdText), OsMonitorCacheElement(entry, "serialnumber", kSerialText)};
}

} // namespace

// The cache a callback text names in <userargumentptr>, when its <callbackname> is the one expected.
COsMonitorCache* OsMonitorCacheCallbackTarget(const char* xml, const char* expected)
{
    if (xml == nullptr) {
        OS_LOG_ERROR("null argument...");
        return nullptr;
    }
    const std::string name = OsMonitorCacheElement(xml, "callbackname", kCallbackNameText);
    if (name != expected) {
        OS_LOG_ERROR("Unknown callbackname <%s>...", name.c_str());
        return nullptr;
    }
    const std::string pointer = OsMonitorCacheElement(xml, "userargumentptr", kPointerText);
    const auto address = uintptr_t(std::strtoull(pointer.c_str(), nullptr, 16));
    if (address == 0) {
        OS_LOG_ERROR("userargumentptr is null...");
        return nullptr;
    }
    return reinterpret_cast<COsMonitorCache*>(address);
}

void COsMonitorCache::ButtonEventLaunchpad(void* a_pvXml, OsUsbFind* a_posusbfind)
{
    const auto* const xml = static_cast<const char*>(a_pvXml);
    OS_LOG_DEBUG("callback>>> buttonevent(adf) %s", xml != nullptr ? xml : "(null)");
    if (COsMonitorCache* const cache = OsMonitorCacheCallbackTarget(xml, "buttonevent"))
        cache->ButtonEvent(xml, a_posusbfind);
}

void COsMonitorCache::ButtonEvent(const char* a_szXml, const OsUsbFind* a_posusbfind)
{
    if (m_pblock == nullptr || a_szXml == nullptr)
        return;
    OsMonitorCacheBlock& block = *m_pblock;
    OS_LOG_DEBUG("usbpnp>>> device button: <%s>", a_szXml);
    if (Debounced()) {
        OS_LOG_DEBUG("usbpnp>>> debouncing...");
        return;
    }
    char item[kItemText] = {};
    OsNamer namer;
    if (!ButtonFind(a_szXml, item, sizeof item, &namer))
        return;
    const std::string owner = Normalized(OsMonitorCacheElement(item, "owner", kPathText));
    const std::string program = Normalized(OsMonitorCacheElement(item, "program", kPathText));
    const std::string number = OsMonitorCacheElement(item, "buttonnumber", kNumberText);
    std::string source = OsMonitorCacheElement(item, "papersource", kSourceText);
    for (char& c : source)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string user;
    {
        const std::lock_guard guard(block.mutexUser);
        user = block.szUserName;
    }
    const uint32_t sequence = ++block.u32EventSequence;
    // Every value escaped, and the record as long as its parts: a quote or a long path must not lose the press.
    const std::string record = "{\"timestamp\":\"" + std::to_string(COsTime::GetTimeStamp()) + "\",\"username\":\"" +
                               OsUsbHttpJsonEscape(user) + "\",\"owner\":\"" + OsUsbHttpJsonEscape(owner) +
                               "\",\"program\":\"" + OsUsbHttpJsonEscape(program) + "\",\"PCID\":\"" +
                               OsUsbHttpJsonEscape(PcId()) + "\",\"Source\":\"" + OsUsbHttpJsonEscape(source) +
                               "\",\"Event\":\"" + OsUsbHttpJsonEscape(number) + "\",\"EventSeqNum\":\"" +
                               std::to_string(sequence) + "\"" + OsCarriedOwnerMember(namer) + "}";
    if (a_posusbfind != nullptr && a_posusbfind->szFolder[0] != '\0') {
        const std::string folder(a_posusbfind->szFolder,
                                 ::strnlen(a_posusbfind->szFolder, sizeof a_posusbfind->szFolder));
        const std::string path = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_EVENTS, folder);
        const EOSSTS status =
            path.empty() ? OS_STS_FAIL : QesWriteFile(path.c_str(), record.c_str(), false, true, kFileWaitMs);
        if (status != OS_STS_SUCCESS && status != OS_STS_UPDATE)
            OS_LOG_ERROR("usbpnp>>> OsFileWriteFile failed...%d <%s> <%s>", int(status), path.c_str(), record.c_str());
        OS_LOG_DEBUG("event>>> COsMonitorCache::ButtonEvent: <%s> <%s>", path.c_str(), a_szXml);
    }
    if (block.blSpawn && IsServiceProcess())
        (void)Spawn(item, 0, nullptr, namer);
}

bool COsMonitorCache::ButtonFind(const char* a_szXml, char* a_szItem, unsigned long a_ulSize, OsNamer* a_pnamer)
{
    if (m_pblock == nullptr || a_szXml == nullptr || a_szItem == nullptr || a_ulSize == 0)
        return false;
    OS_LOG_DEBUG("usbpnp>>> buttonfind: <%s>", a_szXml);
    std::string number = OsMonitorCacheElement(a_szXml, "buttonnumber", kNumberText);
    if (number.empty())
        number = OsMonitorCacheElement(a_szXml, "button", kNumberText);
    const std::string folder = OsMonitorCacheElement(m_pblock->strEntry, "folder", kFolderText);
    if (std::strtol(number.c_str(), nullptr, 10) == 0) {
        OS_LOG_DEBUG("usbpnp>>> No match for this button: <%s> <%s>", a_szXml,
                     COsString::StrRedactFilterFile(m_pblock->strEntry.c_str()));
        return false;
    }
    const std::string path = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, folder);
    char* content = nullptr;
    unsigned long length = 0;
    const std::string read = QesReadPath(path.c_str());
    const OsNamer namer = OsNamerOf(read.c_str());
    const EOSSTS status =
        path.empty() ? OS_STS_FILE_NOTFOUND : QesReadFile(path.c_str(), &content, true, 0, &length, kFileWaitMs);
    if (status != OS_STS_SUCCESS || content == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsFileReadFile failed: %d %s", int(status), path.c_str());
        return false;
    }
    const std::string text(content, length);
    if (g_posmem != nullptr)
        g_posmem->Free(content, __FILE__, __LINE__);
    if (a_pnamer != nullptr) {
        // The owner is the one of the file that was read: a file replaced meanwhile names no one.
        *a_pnamer = namer.SameFile(OsNamerOf(read.c_str())) ? namer : OsNamer{};
    }

    const std::string needle = "<buttonnumber>" + number + "</buttonnumber>";
    constexpr std::string_view kOpen = "<button>";
    constexpr std::string_view kClose = "</button>";
    for (size_t open = text.find(kOpen); open != std::string::npos; open = text.find(kOpen, open + kOpen.size())) {
        const size_t body = open + kOpen.size();
        const size_t close = text.find(kClose, body);
        if (close == std::string::npos)
            break;
        const std::string_view inner = std::string_view(text).substr(body, std::min(close - body, kItemText));
        if (inner.find(needle) == std::string_view::npos)
            continue;
        COsString::SStrNcpy(a_szItem, a_ulSize, std::string(inner).c_str(), a_ulSize - 1);
        return true;
    }
    OS_LOG_ERROR("usbpnp>>> No match for this button: <%s> <%s>", a_szXml,
                 COsString::StrRedactFilterFile(m_pblock->strEntry.c_str()));
    return false;
}

bool COsMonitorCache::CheckPnpList(const char* a_szEntry)
{
    if (m_pblock == nullptr || a_szEntry == nullptr)
        return false;
    const Identity mine = IdentityOf(m_pblock->strEntry);
    const Identity other = IdentityOf(a_szEntry);
    const bool noSerial = mine.serial.empty() || other.serial.empty();
    return mine.wire == other.wire && strcasecmp(mine.vid.c_str(), other.vid.c_str()) == 0 &&
           strcasecmp(mine.pid.c_str(), other.pid.c_str()) == 0 &&
           (noSerial || strcasecmp(mine.serial.c_str(), other.serial.c_str()) == 0);
}
