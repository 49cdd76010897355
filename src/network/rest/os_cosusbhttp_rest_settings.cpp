// Reading a scanner's settings: the ".inquiry" file kept up to date, and the model's filter file rewritten when
// the scanner's addresses or identity changed.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "network/rest/os_coswebapi.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_rest.h"
#include "network/rest/os_cosusbhttp_rest_inquiry.h"
#include "network/service/os_qesservice.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

// Reads the scanner's settings, keeps them in the ".inquiry" file and rewrites the model's filter
// file when its content would differ. GetApiConfigSettings holds rest.requestLock for the whole
// run, while ReadAndStoreSettings loads the stored record, fetches the new one, merges both,
// writes the file and ends in UpdateFilter. Three records travel through these steps: previous is
// what was stored, fresh is what the scanner just said, and merged is what gets written. Whether
// there is anything to do is decided on fresh and previous; the file texts come from merged.
// OS_STS_UPDATE is returned once the filter file has been rewritten.
constexpr int kSettingsTimeoutMs = 5000;
constexpr int kRetryPauseMs = 100;
constexpr int kMaxOtherAttempts = 2; // the third failure that is not 429 or 408 ends the read
constexpr int kInquiryReadLockMs = 2000;
constexpr int kFilterReadLockMs = 5000;
constexpr int kWriteLockMs = 10000;
constexpr size_t kValueSize = 512;

// A text file read whole; empty when it cannot be read.
struct FileText
{
    EOSSTS status = OS_STS_FAIL;
    std::string text;
};

// The status is kept next to the text, so a caller can tell a file that can't be read from one
// that is empty. The buffer is freed after a failed read too.
FileText ReadText(const char* path, int lockMs)
{
    FileText file;
    char* text = nullptr;
    unsigned long length = 0;
    file.status = QesReadFile(path, &text, true, 0, &length, lockMs);
    if (file.status == OS_STS_SUCCESS && text != nullptr)
        file.text.assign(text, length);
    OS_MEM_FREE(text);
    return file;
}

// The buffer starts zeroed, so an element that isn't found reads as empty. Content is limited to
// the 512 bytes of the buffer, terminator included.
std::string Element(const std::string& text, const char* name)
{
    char value[kValueSize] = {};
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    COsXml::GetContent(text.c_str(), open.c_str(), close.c_str(), value, sizeof value, true);
    return value;
}

bool Same(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// The scanner is the one last seen, at the same addresses and with the same TLS choice.
bool Unchanged(const WebApiData& fresh, const WebApiData& previous)
{
    // Texts are compared exactly, including letter case. Signal strength, link quality and the
    // other fields not listed may differ without the scanner counting as changed.
    return fresh.u32Vid == previous.u32Vid && fresh.u32Pid == previous.u32Pid &&
           Same(fresh.szHostName, previous.szHostName) && Same(fresh.szSerialNum, previous.szSerialNum) &&
           Same(fresh.szEth0IpAddress, previous.szEth0IpAddress) &&
           Same(fresh.szWifiIpAddress, previous.szWifiIpAddress) && Same(fresh.szHccEnableSsl, previous.szHccEnableSsl);
}

// A missing configuration or tag counts as an empty name. The name is put in lower case and
// searched anywhere in the text, so a path or a suffix around it does no harm.
bool IsScannerService()
{
    const char* const value =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION) : nullptr;
    std::string application = value != nullptr ? value : "";
    std::transform(application.begin(), application.end(), application.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return application.find("qescannerservice") != std::string::npos || IsLexTstAsQeScannerService();
}

// A test folder takes the place of the configured location and is created if needed: /tmp/t gives
// /tmp/t/test.inquiry, with the slash added only when it is missing. Reading the last character is
// valid because the name is known not to be empty.
std::string InquiryPath(const char* testFolder)
{
    if (testFolder[0] != '\0') {
        if (!COsFile::Exists(testFolder))
            COsFile::Create(testFolder);
        std::string path = testFolder;
        if (path.back() != '/')
            path += '/';
        return path + "test.inquiry";
    }
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY);
    return path;
}

// A path already known wins; the configuration is asked only when there is none.
std::string FilterPath(const char* known)
{
    if (known[0] != '\0')
        return known;
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER);
    return path;
}

// The new filter text from the merged settings and the model's device configuration; empty on failure.
std::string BuildFilter(WebApiData& merged, const std::string& path)
{
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    if (config == nullptr || config[0] == '\0') {
        OS_LOG_ERROR("event>>> OsUsbDeviceConfig failed...<%s> <%s>", path.c_str(), merged.szSerialNum);
        OS_MEM_FREE(config);
        return "";
    }
    // The part cut out of the configuration can't be longer than the whole, so this size holds it
    // with its terminator.
    const size_t size = std::strlen(config) + 1;
    OsMemBlock narrowed(size, __FILE__, __LINE__);
    if (narrowed)
        COsXml::GetContent(config, "<devdevicelist>", "</devdevicelist>", narrowed.Get<char>(), size);
    OS_MEM_FREE(config);
    // The list stays null when either allocation failed, so the single check below covers both.
    COsDeviceList* list = narrowed ? OS_NEW(COsDeviceList) : nullptr;
    if (list == nullptr) {
        OS_LOG_ERROR("event>>> OsMemNew failed...");
        return "";
    }
    std::string text;
    COsWebApi api;
    // The failures below fall through to the end instead of returning, so the list is deleted in
    // one place and text simply stays empty, which the caller takes as failure.
    if (list->Load(false, narrowed.Get<char>()) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> Load failed...<%s> <%s>", path.c_str(), merged.szSerialNum);
    } else if (OsUsbFind* const slots = api.BuildOsUsbFindArray(&merged, list, ""); slots == nullptr) {
        OS_LOG_ERROR("event>>> BuildOsUsbFindArray failed...<%s> <%s>", path.c_str(), merged.szSerialNum);
    } else {
        char* const created = api.CreateDeviceList(&merged, slots, list);
        if (created == nullptr)
            OS_LOG_ERROR("event>>> CreateDeviceList failed...");
        else
            text = created;
        // The text has been copied by now. The slots are an input to CreateDeviceList and so are
        // released only after it has returned.
        OS_MEM_FREE(created);
        OS_MEM_FREE(slots);
    }
    OS_DELETE(list);
    return text;
}

} // namespace

// The lock stays held through retries, pauses and file writes, so another user of it may wait for
// several seconds. FetchSettings must therefore call DeleteApiScannerEvent with takeLock false.
EOSSTS COsUsbHttpImpl::GetApiConfigSettings(bool deleteFirst)
{
    OS_LOG_DEBUG("event>>> GetApiConfigSettings enter...");
    OsSpinGuard lock(rest.requestLock);
    // Both records start out value-initialised. UpdateFilter relies on this: a vendor id of 0 in
    // previous means that nothing was stored.
    auto previous = std::make_unique<WebApiData>();
    auto fresh = std::make_unique<WebApiData>();
    const EOSSTS sts = ReadAndStoreSettings(deleteFirst, *previous, *fresh);
    // What the scanner said now, not what was merged into it.
    rest.scannerSettings = std::make_shared<WebApiData>(*fresh);
    return sts;
}

EOSSTS COsUsbHttpImpl::FetchSettings(const char* path, int timeoutMs, bool deleteFirst, std::string& reply)
{
    for (int attempt = 0;; ++attempt) {
        // The registration is removed again before each try, and its result is ignored: the
        // settings are asked for even if the removal failed.
        if (deleteFirst)
            DeleteApiScannerEvent(true, true, false, false);
        char* text = nullptr;
        unsigned long length = 0;
        int status = 0;
        // The status comes back at once: over USB an error reply would otherwise be waited out to the time-out.
        const EOSSTS sts = WriteRead("GET", path, nullptr, 0, &text, &length, timeoutMs, true, &status, false);
        // A status of 0 is accepted when the transport succeeded, but an empty reply is a failure
        // whatever the status. The length is used for the copy, so the reply needs no terminator.
        if (sts == OS_STS_SUCCESS && (status == 200 || status == 0) && text != nullptr && length > 0) {
            reply.assign(text, length);
            OsUsbHttpFreeReply(text);
            return OS_STS_SUCCESS;
        }
        OS_LOG_DEBUG("event>>> WriteRead failed...GET %s/%s - %d %d <%s> %lu",
                     COsString::StrRedactServer(network.serverUrl), path, static_cast<int>(sts), status,
                     text != nullptr ? text : "", length);
        OsUsbHttpFreeReply(text);
        // Checked before the pause and the next try, so that a stop request isn't held up by a
        // scanner that keeps answering 429 or 408. Those two are retried for as long as they come.
        if (monitor.stopping) {
            OS_LOG_DEBUG("event>>> exit requested...");
            return OS_STS_FAIL;
        }
        if (status == 429 || status == 408) {
            OS_LOG_DEBUG("event>>> WriteRead failed...GET %s/%s, retrying",
                         COsString::StrRedactServer(network.serverUrl), path);
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
            continue;
        }
        if (attempt >= kMaxOtherAttempts)
            return OS_STS_FAIL;
    }
}

EOSSTS COsUsbHttpImpl::ReadAndStoreSettings(bool deleteFirst, WebApiData& previous, WebApiData& fresh)
{
    COsWebApi api;
    const std::string inquiryPath = InquiryPath(paths.testFolder);
    const FileText inquiry = ReadText(inquiryPath.c_str(), kInquiryReadLockMs);
    // An inquiry file that can't be read is no error: previous stays blank and the read goes on as
    // for a scanner seen for the first time.
    if (inquiry.status == OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usbpnp>>> USB <%s>", COsString::StrRedactFilterFile(inquiry.text.c_str()));
        // A damaged file counts as absent, so that one bad value does not stop every later read.
        if (!api.GetWebApiData(inquiry.text.c_str(), &previous, true)) {
            OS_LOG_ERROR("event>>> Load failed...<%s>", inquiryPath.c_str());
            previous = WebApiData{};
        }
    }
    std::string reply;
    if (FetchSettings("api/config/settings", kSettingsTimeoutMs, deleteFirst, reply) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    OS_LOG_DEBUG("event>>> inquiry=<%s>", COsString::StrRedactFilterFile(reply.c_str()));
    OS_LOG_DEBUG("event>>> USB <%s>", COsString::StrRedactFilterFile(reply.c_str()));
    if (!api.GetWebApiData(reply.c_str(), &fresh, true)) {
        OS_LOG_ERROR("event>>> Load failed...<%s>", COsString::StrRedactFilterFile(reply.c_str()));
        return OS_STS_FAIL;
    }
    // Without a serial number the status answer is read into the same record. The filter step does
    // nothing while the number is missing, so this is the second chance to get it.
    if (fresh.szSerialNum[0] == '\0') {
        std::string status;
        const int timeoutMs = static_cast<int>(OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEAPISCANNERSTATUSTIMEOUT, 30000));
        FetchStatusOnce(timeoutMs, status);
        // Looked at before parsing, because a request broken off by a stop would otherwise be
        // reported as damaged data.
        if (monitor.stopping) {
            OS_LOG_DEBUG("event>>> exit requested...");
            return OS_STS_FAIL;
        }
        OS_LOG_DEBUG("event>>> USB <%s>", COsString::StrRedactFilterFile(status.c_str()));
        if (!api.GetWebApiData(status.c_str(), &fresh, false)) {
            OS_LOG_ERROR("event>>> Load failed...<%s>", COsString::StrRedactFilterFile(status.c_str()));
            return OS_STS_FAIL;
        }
    }
    // Has to come before UpdateFilter: the merge blanks previous when the ids changed, and that
    // makes UpdateFilter pass over its checks for a known scanner.
    WebApiData merged = OsUsbHttpMergeSettings(fresh, previous);
    const std::string text = OsUsbHttpInquiryText(merged);
    const EOSSTS written = QesWriteFile(inquiryPath.c_str(), text.c_str(), true, true, kWriteLockMs);
    // A failed write ends the run before the filter is touched. Otherwise the filter could
    // describe a state that the inquiry file, the previous record of the next read, doesn't hold.
    if (written != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> OsFileWriteFile failed...<%s>", inquiryPath.c_str());
        return written;
    }
    if (COsUsb::IsInstallerRunning(1)) {
        OS_LOG_DEBUG("event>>> installer detected, we wrote .inquiry, we're done...");
        return OS_STS_SUCCESS;
    }
    return UpdateFilter(fresh, previous, merged);
}

// The status answer; what came is read even after a failure, which was logged.
void COsUsbHttpImpl::FetchStatusOnce(int timeoutMs, std::string& reply)
{
    char* text = nullptr;
    unsigned long length = 0;
    int status = 0;
    const EOSSTS sts =
        WriteRead("GET", "api/scanner/status", nullptr, 0, &text, &length, timeoutMs, true, &status, false);
    if (sts != OS_STS_SUCCESS || (status != 200 && status != 0) || text == nullptr || length == 0)
        OS_LOG_DEBUG("event>>> WriteRead failed...GET %s/api/scanner/status - %d %d <%s> %lu",
                     COsString::StrRedactServer(network.serverUrl), static_cast<int>(sts), status,
                     text != nullptr ? text : "", length);
    // The reply is left as the caller passed it when nothing came, here an empty string, and the
    // parse that follows decides whether that will do.
    if (text != nullptr)
        reply.assign(text, length);
    OsUsbHttpFreeReply(text);
}

EOSSTS COsUsbHttpImpl::UpdateFilter(const WebApiData& fresh, const WebApiData& previous, WebApiData& merged)
{
    const std::string filterPath = FilterPath(paths.filterPath);
    // Vendor id 0 means no stored record or a different scanner; both skip these shortcuts and go
    // on to the full comparison.
    if (previous.u32Vid != 0) {
        if (fresh.iUsbHostConnected == 0)
            return OS_STS_SUCCESS;
        // A scanner on USB that reports no Wi-Fi address while one is stored does not count as
        // unchanged. It goes on to the whole-text comparison, where the merged record supplies the
        // stored address again.
        if (Unchanged(fresh, previous)) {
            const FileText filter = ReadText(filterPath.c_str(), kFilterReadLockMs);
            // With nothing changed, a filter that can't be read is left alone, and so is one that
            // already names this serial number in either letter case. A filter naming another
            // serial number goes on to be rebuilt.
            if (filter.status != OS_STS_SUCCESS ||
                strcasecmp(Element(filter.text, "serialnumber").c_str(), previous.szSerialNum) == 0)
                return OS_STS_SUCCESS;
        }
    }
    if (OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEUSBUPDATESFILTERFILE, 1) == 0) {
        OS_LOG_DEBUG("event>>> skip updating the filter file (const.ini)...");
        return OS_STS_SUCCESS;
    }
    // Only the scanner service rewrites filters.
    if (!IsScannerService())
        return OS_STS_SUCCESS;
    // Reached with a scanner not known before; for a known one the same test above has already
    // returned.
    if (fresh.iUsbHostConnected == 0) {
        OS_LOG_DEBUG("event>>> USB not detected (this is okay)...<%s>", filterPath.c_str());
        return OS_STS_SUCCESS;
    }
    if (fresh.szSerialNum[0] == '\0') {
        OS_LOG_DEBUG("event>>> Missing inquiry's serial number...<%s>", filterPath.c_str());
        return OS_STS_SUCCESS;
    }
    const FileText old = ReadText(filterPath.c_str(), kFilterReadLockMs);
    // No filter file is created here, an existing one is only replaced. An unreadable file returns
    // its read error, while one that was read but is empty returns success.
    if (old.status != OS_STS_SUCCESS || old.text.empty()) {
        OS_LOG_DEBUG("event>>> Filter file not found, or empty...<%s> <%s>", filterPath.c_str(), fresh.szSerialNum);
        return old.status;
    }
    if (Element(old.text, "serialnumber").empty())
        OS_LOG_DEBUG("event>>> Missing filter file's serial number (okay for USB)...<%s> <%s>", filterPath.c_str(),
                     fresh.szSerialNum);
    // Done after the cheaper checks, as it loads the device configuration and builds a whole
    // device list.
    const std::string text = BuildFilter(merged, filterPath);
    if (text.empty())
        return OS_STS_FAIL;
    // Texts compared whole: a checksum lets two different address changes pass as none.
    if (OsUsbHttpNormalizeFilter(old.text) == OsUsbHttpNormalizeFilter(text)) {
        OS_LOG_DEBUG("event>>> No change to the filter data (CRC matches)...");
        return OS_STS_SUCCESS;
    }
    OS_LOG_ALWAYS("event>>> COsMonitor::FilterSet: <%s> <%s>", filterPath.c_str(),
                  COsString::StrRedactFilterFile(text.c_str()));
    // The text is written as built; the normalized forms serve the comparison alone.
    const EOSSTS written = QesWriteFile(filterPath.c_str(), text.c_str(), true, true, kWriteLockMs);
    if (written != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: OsFileWriteFile failed...<%s> %d", filterPath.c_str(),
                     static_cast<int>(written));
        return written;
    }
    OS_LOG_DEBUG("event>>> GetApiConfigSettings exit...OS_STS_UPDATE");
    // Tells the caller that the filter file is new, as opposed to OS_STS_SUCCESS, which the paths
    // that leave it alone return.
    return OS_STS_UPDATE;
}
