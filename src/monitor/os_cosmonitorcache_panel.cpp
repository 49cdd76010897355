// The operator panel's button list: the model's .buttons file cleaned of buttons whose program or owner is gone,
// and pushed to the scanner when it differs from what the scanner holds; a folder watch pushes again on change.
#include <strings.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitor/os_cosmonitorcache_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr size_t kFolderText = 64;
constexpr size_t kPathText = 512;
constexpr int kFileWaitMs = 10000;
constexpr uint32_t kWatchKinds = OS_FILEMONITOR_INITIAL | OS_FILEMONITOR_WRITTEN;
constexpr std::string_view kOpen = "<button>";
constexpr std::string_view kClose = "</button>";

struct Item
{
    std::string_view text;   // from the start of its line to the line break after it
    std::string_view inner;  // between <button> and </button>
};

// The <button> items in file order. An item starts after the line break before it, so that blanking one keeps
// its neighbour's line intact, and never reaches into a neighbour on the same line.
std::vector<Item> Items(std::string_view text)
{
    std::vector<Item> items;
    size_t previousEnd = 0;
    for (size_t open = text.find(kOpen); open != std::string_view::npos;) {
        const size_t close = text.find(kClose, open + kOpen.size());
        if (close == std::string_view::npos)
            break;
        const size_t closeEnd = close + kClose.size();
        size_t start = text.rfind('\n', open);
        start = start == std::string_view::npos || start < previousEnd ? open : start + 1;
        if (text.substr(start, open - start).find_first_not_of(" \t\r") != std::string_view::npos)
            start = open;
        const size_t next = text.find(kOpen, closeEnd);
        size_t end = text.find('\n', closeEnd);
        if (end == std::string_view::npos || (next != std::string_view::npos && next < end))
            end = closeEnd;
        items.push_back({text.substr(start, end - start), text.substr(open + kOpen.size(), close - open - kOpen.size())});
        previousEnd = end;
        open = next;
    }
    return items;
}

bool IsFile(const std::string& path)
{
    return !path.empty() && COsFile::Exists(path.c_str());
}

enum class Verdict
{
    Valid,
    Kept,
    Blanked,
};

Verdict Classify(std::string_view inner)
{
    const std::string program = OsMonitorCacheElement(inner, "program", kPathText);
    const std::string owner = OsMonitorCacheElement(inner, "owner", kPathText);
    const bool anyOwner = strcasecmp(owner.c_str(), "any") == 0;
    const bool ownerGone = !owner.empty() && !anyOwner && !IsFile(owner);
    if (!program.empty() && !IsFile(program))
        return Verdict::Blanked;
    if (ownerGone)
        return Verdict::Blanked;
    if (!program.empty() && !owner.empty())
        return Verdict::Valid;
    return Verdict::Kept;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string Blank(const std::string& number)
{
    return "\t\t<button>\n\t\t\t<buttonnumber>" + number + "</buttonnumber>\n\t\t\t<text></text>\n\t\t</button>";
}

// The task that hands the list to the library, sized from the file text.
std::string SetOcpButtonsTask(const std::string& text)
{
    std::string task = OsMonitorCacheTask(text);
    ReplaceAll(task, "<ocpbuttons>", "<setocpbuttons>");
    ReplaceAll(task, "</ocpbuttons>", "</setocpbuttons>");
    ReplaceAll(task, "<button>", "<ocpbuttonitem>");
    ReplaceAll(task, "</button>", "</ocpbuttonitem>");
    return task;
}

bool ReadButtons(const std::string& path, std::string* text)
{
    char* content = nullptr;
    unsigned long length = 0;
    if (QesReadFile(path.c_str(), &content, true, 0, &length, kFileWaitMs) != OS_STS_SUCCESS || content == nullptr)
        return false;
    text->assign(content, length);
    if (g_posmem != nullptr)
        g_posmem->Free(content, __FILE__, __LINE__);
    return true;
}

} // namespace

EOSSTS UpdateOcpLaunchpad(void* a_pvFileMonitor)
{
    auto* const monitor = static_cast<COsFile*>(a_pvFileMonitor);
    void* argument = nullptr;
    if (monitor == nullptr ||
        monitor->MonitorGetInfo(nullptr, nullptr, 0, nullptr, nullptr, &argument, nullptr) != OS_STS_SUCCESS ||
        argument == nullptr)
        return OS_STS_SUCCESS;
    (void)static_cast<COsMonitorCache*>(argument)->UpdateOcp(true);
    return OS_STS_SUCCESS;
}

bool COsMonitorCache::UpdateOcp(bool a_blLock)
{
    if (m_pblock == nullptr || COsUsb::IsInstallerRunning(1, nullptr))
        return false;
    OsMonitorCacheBlock& block = *m_pblock;
    if (a_blLock && !SendTask("\t<resourcelock>\n\t</resourcelock>", OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS)) {
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp: resourcelock failed...<%s>", block.szLibrary);
        return false;
    }
    const std::string folder = OsMonitorCacheElement(block.strEntry, "folder", kFolderText);
    char path[kPathText] = {};
    const std::string buttons = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, folder);
    COsString::SStrNcpy(path, sizeof path, buttons.c_str(), sizeof path - 1);
    (void)COsCfg::FixLocalLogPath(path, sizeof path, folder.c_str(), false, false);
    bool result = false;
    {
        const std::lock_guard panel(block.mutexPanel);
        result = PushButtons(path);
    }
    WatchButtons(path);
    if (a_blLock &&
        !SendTask("\t<resourceunlock>\n\t</resourceunlock>", OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS))
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp(): resourceunlock failed...<%s>", block.szLibrary);
    OS_LOG_DEBUG("usbpnp>>> COsMonitorCache::UpdateOcp(): exit...%d", int(result));
    return result;
}

bool COsMonitorCache::PushButtons(const char* a_szPath)
{
    OsMonitorCacheBlock& block = *m_pblock;
    std::string text;
    if (!COsFile::Exists(a_szPath)) {
        OS_LOG_DEBUG("usbpnp>>> COsMonitorCache::UpdateOcp(): button file not found...<%s>", a_szPath);
        return false;
    }
    if (!ReadButtons(a_szPath, &text)) {
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp(): unable to read button file...<%s>", a_szPath);
        return false;
    }
    // The text itself is compared: a sum would miss two swapped values.
    if (block.blButtonsPushed && block.strButtonsPushed == text) {
        OS_LOG_DEBUG("usbpnp>>> COsMonitorCache::UpdateOcp(): checksums match, we don't have any work to do...");
        return true;
    }
    block.strButtonsPushed = text;
    block.blButtonsPushed = true;

    const std::vector<Item> items = Items(text);
    std::vector<std::pair<std::string, std::string>> blanks;
    bool valid = false;
    for (const Item& item : items) {
        const Verdict verdict = Classify(item.inner);
        valid = valid || verdict == Verdict::Valid;
        if (verdict == Verdict::Blanked)
            blanks.emplace_back(std::string(item.text), OsMonitorCacheElement(item.inner, "buttonnumber", 0));
    }
    std::string changed = text;
    for (const auto& [from, number] : blanks)
        ReplaceAll(changed, from, Blank(number));

    if (!valid) {
        const EOSSTS status = COsFile::Delete(a_szPath, OS_FILETYPE_FILE, OS_BOOL_FALSE);
        if (status != OS_STS_SUCCESS)
            OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp(): OsFileDelete failed...<%s> %d", a_szPath,
                         int(status));
        block.blButtonsPushed = false;
        block.strButtonsPushed.clear();
    } else if (!blanks.empty()) {
        const EOSSTS status = QesWriteFile(a_szPath, changed.c_str(), true, false, kFileWaitMs);
        if (status == OS_STS_SUCCESS || status == OS_STS_UPDATE) {
            block.strButtonsPushed = changed;
        } else {
            OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp(): OsFileWriteFile failed...<%s> %d", a_szPath,
                         int(status));
        }
    }
    std::string task = SetOcpButtonsTask(changed);
    const char* const reply =
        DeviceEntry(task.data(), task.size() + 1, OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS);
    if (OsMonitorCacheReplyIs(reply, "success"))
        return true;
    OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp(): failed...<%s>", block.szLibrary);
    block.blButtonsPushed = false;
    block.strButtonsPushed.clear();
    return false;
}

void COsMonitorCache::WatchButtons(const char* a_szPath)
{
    OsMonitorCacheBlock& block = *m_pblock;
    if (block.posfileButtons.load() != nullptr)
        return;
    const std::string path = a_szPath;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp(): Bad button file path...<%s>", a_szPath);
        return;
    }
    COsFile* watcher = OS_NEW(COsFile);
    if (watcher == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return;
    }
    // Stored first: the watch's first call comes before MonitorStart returns, and runs this function again.
    COsFile* expected = nullptr;
    if (!block.posfileButtons.compare_exchange_strong(expected, watcher)) {
        OS_DELETE(watcher);
        return;
    }
    if (watcher->MonitorStart("COsMonitorCache::UpdateOcp(*.buttons)", path.substr(0, slash).c_str(), "*.buttons",
                              UpdateOcpLaunchpad, this, kWatchKinds) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::UpdateOcp(): MonitorStart failed...<%s>", a_szPath);
        COsFile* mine = watcher;
        if (block.posfileButtons.compare_exchange_strong(mine, nullptr)) {
            watcher->MonitorStop();
            OS_DELETE(watcher);
        }
    }
}
