// Registering this computer and its operator panel with the scanner, with the pairing files of a configuration
// in progress.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "network/service/os_qesfile_path.h"
#include "network/rest/os_coswebapi.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_panel.h"
#include "network/rest/os_cosusbhttp_redact.h"
#include "network/rest/os_cosusbhttp_rest.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr int kPairingLockMs = 1000;
constexpr int kButtonsLockMs = 5000;
constexpr int kPostTimeoutMs = 10000;
constexpr int kPairingPollMs = 100;
constexpr size_t kPairingIdLength = 127;
constexpr size_t kProgramLength = 511;
constexpr size_t kDisplayStringField = 256;
constexpr const char* kPlaceholder = "@@@DISPLAYIMAGE@@@";
constexpr const char* kMonitoring = "{\"EventSeqNum\":\"skip\",\"Event\":\"monitoring\"}";

std::string ReadWhole(const char* path, size_t limit, int lockMs, EOSSTS* status)
{
    char* text = nullptr;
    unsigned long length = 0;
    *status = QesReadFile(path, &text, true, 0, &length, lockMs);
    std::string result;
    if (*status == OS_STS_SUCCESS && text != nullptr)
        result.assign(text, std::min<size_t>(length, limit));
    OS_MEM_FREE(text);
    return result;
}

// Whether one of the file's programs exists: only then has the panel buttons.
bool HasProgram(const std::string& text)
{
    for (size_t at = text.find("<program>"); at != std::string::npos; at = text.find("<program>", at + 1)) {
        char program[kProgramLength + 1] = {};
        COsXml::GetContent(text.c_str() + at, "<program>", "</program>", program, sizeof program, true);
        if (program[0] != '\0' && COsFile::Exists(program))
            return true;
    }
    return false;
}

const char* PairingWord(EOSSTS result)
{
    switch (result) {
    case OS_STS_SUCCESS:
    case OS_STS_FILE_NOTFOUND:
        return "success";
    case OS_STS_BUSY:
        return "busy";
    case OS_STS_NOTOWNER:
        return "notowner";
    default:
        return "fail";
    }
}

} // namespace

// The pairing id of a configuration in progress, waiting for the application to write it while the connection
// tool runs; OS_STS_FILE_NOTFOUND when monitoring stops meanwhile.
EOSSTS COsUsbHttpImpl::ReadPairing(std::string& pairingId, bool& found)
{
    for (;;) {
        pairingId.clear();
        found = false;
        const bool tool = COsUsb::IsInstallerRunning(1);
        if (COsFile::Exists(paths.piPath)) {
            if (!tool) {
                OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: pi delete...<%s> (setupwizard not running)",
                              paths.piPath);
                COsFile::Delete(paths.piPath, OS_FILETYPE_FILE, OS_BOOL_FALSE);
            }
            EOSSTS read = OS_STS_FAIL;
            pairingId = ReadWhole(paths.piPath, kPairingIdLength, kPairingLockMs, &read);
            OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: pairingid read...%d <%s> <%s> (0 means found, if "
                         "pairingid is empty, it's usb)",
                         static_cast<int>(read), paths.piPath, pairingId.c_str());
            found = read == OS_STS_SUCCESS;
            if (!found)
                pairingId.clear();
        }
        eventSeqNum = 0;
        if (!COsFile::Exists(paths.piFilterSetPath))
            return OS_STS_SUCCESS;
        if (tool && found)
            return OS_STS_SUCCESS;
        if (monitor.stopping) {
            OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: abort, we're shutting down");
            return OS_STS_FILE_NOTFOUND;
        }
        if (tool) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPairingPollMs));
            continue;
        }
        OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: .pifilterset delete...<%s> (setupwizard not running)",
                      paths.piFilterSetPath);
        COsFile::Delete(paths.piFilterSetPath, OS_FILETYPE_FILE, OS_BOOL_FALSE);
    }
}

std::string COsUsbHttpImpl::RegistrationBody(bool withButtons, const std::string& pairingId, bool found)
{
    const char* const list = panel.eventButtonsJson != nullptr ? panel.eventButtonsJson : "";
    const bool buttons = withButtons && list[0] != '\0';
    std::string displayString;
    if (buttons) {
        std::lock_guard guard(user.lock);
        displayString = OsUsbHttpPercentEncode(user.displayString, kDisplayStringField);
    }
    const char* const image = panel.displayImageBase64 != nullptr ? panel.displayImageBase64 : "";
    const unsigned jobInfoId =
        list[0] != '\0' ? COsMem::ChecksumInternet(list, static_cast<int>(std::strlen(list))) : 0;
    std::string body = "{\"EventType\":\"SetOcpButtons\",";
    if (found)
        body += "\"PairingId\":\"" + OsUsbHttpJsonEscape(pairingId) + "\",";
    body += "\"PCID\":\"" + std::string(pcid) + "\",\"EventSeqNum\":\"" + std::to_string(eventSeqNum.load()) +
            "\",\"DisplayString\":\"" + displayString + "\",\"SecurityPin\":\"" +
            (buttons ? OsUsbHttpJsonEscape(panel.securityPin) : std::string()) + "\",\"JobInfoId\":\"" +
            std::to_string(jobInfoId) + "\",\"DisplayImage\":\"" +
            (buttons && std::strcmp(image, kPlaceholder) != 0 ? std::string(image) : std::string()) + "\"";
    if (buttons)
        body += std::string(",") + list;
    return body + "}";
}

// The POST and what its answer means.
EOSSTS COsUsbHttpImpl::SendRegistration(const std::string& body, bool hasButtons)
{
    char* reply = nullptr;
    unsigned long length = 0;
    int status = 0;
    // With the status back at once an error page over USB is not waited out to the transfer time-out.
    EOSSTS result = WriteRead("POST", "api/scanner/event", body.c_str(), body.size(), &reply, &length, kPostTimeoutMs,
                              true, &status, false);
    if (status == 403)
        result = OS_STS_NOTOWNER;
    else if (result == OS_STS_SUCCESS && status >= 400)
        result = OS_STS_FAIL; // an error page is no registration, whatever it says
    const char* const server = COsString::StrRedactServer(network.serverUrl);
    if (monitor.stopping) {
        OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: exit monitor network...");
        result = OS_STS_CANCEL;
    } else if (result == OS_STS_SUCCESS) {
        if (reply == nullptr || length == 0) {
            OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: WriteRead failed to get data...POST "
                          "%s/api/scanner/event <%s>",
                          server, OsUsbHttpRedactPin(body).c_str());
            result = OS_STS_FAIL;
        } else if (std::strstr(reply, "<html>") != nullptr) {
            OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: WriteRead payload reports an error...POST "
                         "%s/api/scanner/event <%s> <%s>",
                         server, OsUsbHttpRedactPin(body).c_str(), reply);
            result = OS_STS_FAIL;
        } else if (hasButtons && !panel.monitoringAnnounced.exchange(true)) {
            if (!QueueAdd(monitor.eventQueue, static_cast<uint32_t>(status), kMonitoring, std::strlen(kMonitoring),
                          true))
                OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: Add unsolicited...<%s>", kMonitoring);
        }
    }
    if (result != OS_STS_SUCCESS && result != OS_STS_NOTOWNER && result != OS_STS_CANCEL)
        OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: WriteRead failed...POST %s/api/scanner/event <%d> "
                      "<%s>",
                      server, status, OsUsbHttpRedactPin(body).c_str());
    OsUsbHttpFreeReply(reply);
    return result;
}

void COsUsbHttpImpl::WritePairingOutcome(EOSSTS result)
{
    if (!COsFile::Exists(paths.piFilterSetPath) || COsFile::Exists(paths.piStatusPath))
        return;
    OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent blPairingIdFound...%d", static_cast<int>(result));
    const char* const word = PairingWord(result);
    const EOSSTS written = QesWriteFile(paths.piStatusPath, word, true, true, kPairingLockMs);
    OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: pistatus write %s: <%s>",
                 written == OS_STS_SUCCESS ? "succeeded" : "failed", word);
}

bool COsUsbHttpImpl::MultiPcMode()
{
    OsSpinGuard lock(rest.requestLock);
    const WebApiData* const settings = rest.scannerSettings.get();
    return settings != nullptr && strcasecmp(settings->szUserMode, "MULTI") == 0;
}

EOSSTS COsUsbHttpImpl::PostApiScannerEvent(bool withButtons, bool force)
{
    OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent(%d,%d,%s) enter...", withButtons, force, paths.buttonsPath);
    std::string pairingId;
    bool found = false;
    if (ReadPairing(pairingId, found) != OS_STS_SUCCESS)
        return OS_STS_FILE_NOTFOUND;
    EOSSTS read = OS_STS_FAIL;
    const std::string where = QesReadPath(paths.buttonsPath);
    const OsNamer namer = OsNamerOf(where.c_str());
    std::string text = ReadWhole(paths.buttonsPath, SIZE_MAX, kButtonsLockMs, &read);
    panel.namer = namer.SameFile(OsNamerOf(where.c_str())) ? namer : OsNamer{};
    bool hasButtons = false;
    if (read == OS_STS_SUCCESS) {
        hasButtons = HasProgram(text);
        if (!hasButtons) {
            COsFile::Delete(paths.buttonsPath, OS_FILETYPE_FILE, OS_BOOL_FALSE);
            text.clear();
        }
    }
    EOSSTS result = OS_STS_SUCCESS;
    bool posted = false;
    if (!hasButtons && !found) {
        OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: button file has gone AWOL...%d <%s>",
                     static_cast<int>(read), paths.buttonsPath);
        OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: we don't have any buttons, returning FILE_NOTFOUND...");
        return OS_STS_FILE_NOTFOUND;
    }
    if (!hasButtons && MultiPcMode()) {
        OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: we have a pairing id, but we're multi-pc with no "
                      "buttons, so just say we're okay, there is no 'registering' in this case...");
        result = OS_STS_FILE_NOTFOUND;
        posted = true; // the outcome is written as if registered
    } else {
        if (!hasButtons) {
            text = "<ocpbuttons></ocpbuttons>";
            panel.buttonsChecksum = 0;
        }
        result = Register(text, withButtons, force, pairingId, found, hasButtons, posted);
    }
    if (found && posted)
        WritePairingOutcome(result);
    OS_LOG_ALWAYS("event>>> COsUsbHttp::PostApiScannerEvent: exit...%d", static_cast<int>(result));
    return result;
}

EOSSTS COsUsbHttpImpl::Register(const std::string& text, bool withButtons, bool force, const std::string& pairingId,
                                bool found, bool hasButtons, bool& posted)
{
    const uint16_t checksum = COsMem::ChecksumInternet(text.data(), static_cast<int>(text.size()));
    if (!found && !force && checksum == panel.buttonsChecksum) {
        OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: COsMonitorCache::UpdateOcp(): checksums match, we "
                     "don't have any work to do...");
        return OS_STS_SUCCESS;
    }
    panel.buttonsChecksum = checksum;
    if (text.find("<ocpbuttons>") == std::string::npos) {
        OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: button file doesn't have good data <%s> <%s>",
                     paths.buttonsPath, OsUsbHttpRedactPin(text).c_str());
        return OS_STS_FILE_NOTFOUND;
    }
    if (panel.buttonsDispatcher != nullptr)
        panel.buttonsDispatcher->DocumentLoadAndDispatch(text.c_str(), nullptr);
    const std::string body = RegistrationBody(withButtons, pairingId, found);
    if (monitor.stopping) {
        OS_LOG_DEBUG("event>>> COsUsbHttp::PostApiScannerEvent: exit monitor network...");
        return OS_STS_CANCEL;
    }
    posted = true;
    return SendRegistration(body, hasButtons);
}
