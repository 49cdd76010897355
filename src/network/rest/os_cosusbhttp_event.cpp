// The event thread: each event text of the scanner becomes a record of the model's events file and, in the
// scanner service, the start of the button's program.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/os_cosmonitorcache.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "network/service/os_qesfile_path.h"
#include "network/service/os_qesservice.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_coslnk.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"
#include "runtime/os_costhread_owner.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kEventText = 1023;
constexpr size_t kButtonText = 2047;
constexpr size_t kProgramText = 511;
constexpr int kSpawnFlags = 522;

// The pressed button's number: the digits after "Event":" (0 when there are none).
int EventNumber(std::string_view text)
{
    constexpr std::string_view kKey = "\"Event\":\"";
    const size_t at = text.find(kKey);
    if (at == std::string_view::npos)
        return 0;
    int number = 0;
    for (size_t i = at + kKey.size(); i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > 1000000)
            return 0;
    }
    return number;
}

// The content of the first <button> whose number is this one, or empty.
std::string FindButton(std::string_view buttons, int number)
{
    const std::string needle = OsUsbHttpFormat("<buttonnumber>%d</buttonnumber>", number);
    size_t from = 0;
    for (;;) {
        size_t end = 0;
        std::string content = OsXmlElement(buttons, "button", from, &end);
        if (end == 0)
            return {};
        if (content.size() > kButtonText)
            content.resize(kButtonText);
        if (content.find(needle) != std::string::npos)
            return content;
        from = end;
    }
}

std::string NormalisedElement(std::string_view button, std::string_view tag)
{
    std::string value = OsXmlElement(button, tag);
    if (value.size() > kProgramText)
        value.resize(kProgramText);
    std::replace(value.begin(), value.end(), '\\', '/');
    return value;
}

// Whether the text has a member of that name, also one whose name is written with escapes: readers decode it.
bool HasMemberNamed(std::string_view text, std::string_view name)
{
    for (size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
        std::string decoded;
        size_t end = at + 1;
        bool other = false;
        for (; end < text.size() && text[end] != '"'; ++end) {
            char c = text[end];
            if (c == '\\' && end + 1 < text.size()) {
                c = text[++end];
                if (c == 'u' && end + 4 < text.size()) {
                    const std::string hex(text.substr(end + 1, 4));
                    const unsigned long code = std::strtoul(hex.c_str(), nullptr, 16);
                    const bool digits =
                        std::all_of(hex.begin(), hex.end(), [](unsigned char h) { return std::isxdigit(h) != 0; });
                    other = other || !digits || code == 0 || code > 0x7f;
                    c = char(code);
                    end += 4;
                }
            }
            decoded += c;
        }
        if (end >= text.size())
            return false;
        const size_t colon = text.find_first_not_of(" \t\r\n", end + 1);
        if (!other && decoded == name && colon != std::string_view::npos && text[colon] == ':')
            return true;
        at = end;
    }
    return false;
}

bool IsScannerService()
{
    const char* const value =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION) : nullptr;
    std::string application = value != nullptr ? value : "";
    std::transform(application.begin(), application.end(), application.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return application.find("qescannerservice") != std::string::npos || IsLexTstAsQeScannerService();
}

} // namespace

std::string OsUsbHttpEventRecord(std::string_view event, uint64_t timestamp, std::string_view userName,
                                 std::string_view owner, std::string_view program, std::string_view programOwner)
{
    // In one pass, so that a brace inside an added value is not replaced again; each piece is written as the
    // brace it follows and the members after it.
    std::string added =
        OsUsbHttpFormat("{\"timestamp\":\"%llu\",\"username\":\"%s\",", static_cast<unsigned long long>(timestamp),
                        OsUsbHttpJsonEscape(userName).c_str())
            .substr(1);
    if (!owner.empty())
        added += OsUsbHttpFormat("{\"owner\":\"%s\",", OsUsbHttpJsonEscape(owner).c_str()).substr(1);
    if (!program.empty())
        added += OsUsbHttpFormat("{\"program\":\"%s\",", OsUsbHttpJsonEscape(program).c_str()).substr(1);
    if (!programOwner.empty())
        added += "\"programowner\":\"" + OsUsbHttpJsonEscape(programOwner) + "\",";
    std::string record;
    record.reserve(event.size() + added.size() * 2);
    for (const char c : event) {
        record += c;
        if (c == '{')
            record += added;
    }
    return record;
}

bool OsUsbHttpRecordProgramIsOwn(const std::string& record, std::string_view event, std::string_view program)
{
    // A second "program" of the scanner's beside ours is taken by readers that keep the last of equal keys.
    if (HasMemberNamed(event, "program") || HasMemberNamed(event, "programowner"))
        return false;
    COsJson json;
    if (!json.Load(record.c_str()))
        return true; // only our members can name a program, and the scanner's part names none
    char found[1024] = {};
    if (!json.Get("program", found, sizeof found))
        return true;
    return !program.empty() && std::string_view(found) == OsUsbHttpJsonEscape(program);
}

EOSSTS COsUsbHttpImpl::Event(COsThread* thread)
{
    monitor.eventState = OS_STS_SUCCESS;
    while (thread->GetCommand() == OS_THREADCMD_NONE) {
        thread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
        // Wake-ups merge, so each one empties the queue.
        OsUsbHttpQueueItem item{};
        while (thread->GetCommand() == OS_THREADCMD_NONE && QueueTake(monitor.eventQueue, &item)) {
            std::string text(item.text != nullptr ? item.text : "", std::min<uint64_t>(item.length, kEventText));
            text.resize(strnlen(text.c_str(), text.size()));
            OS_MEM_FREE(item.text);
            if (text.find('{') != std::string::npos)
                HandleEvent(text);
        }
    }
    return OS_STS_SUCCESS;
}

void COsUsbHttpImpl::HandleEvent(const std::string& text)
{
    std::string button;
    char* buttons = nullptr;
    const std::string read = QesReadPath(paths.buttonsPath);
    OsNamer namer = OsNamerOf(read.c_str());
    if (QesReadFile(paths.buttonsPath, &buttons, true, 0, nullptr, 3000) == OS_STS_SUCCESS && buttons != nullptr) {
        if (const int number = EventNumber(text); number != 0)
            button = FindButton(buttons, number);
    }
    OS_MEM_FREE(buttons);
    // Its program runs with the rights of whoever owns the file that was read.
    if (!namer.SameFile(OsNamerOf(read.c_str())))
        namer = OsNamer{};
    const std::string programOwner =
        namer.blKnown && namer.uidOwner != 0 ? std::to_string(namer.uidOwner) : std::string();
    std::string program;
    std::string owner;
    if (!button.empty()) {
        program = NormalisedElement(button, "program");
        owner = NormalisedElement(button, "owner");
    }
    const std::string record =
        OsUsbHttpEventRecord(text, static_cast<uint64_t>(COsTime::GetTimeStamp()), UserName(), owner, program,
                             program.empty() ? std::string_view{} : std::string_view(programOwner));

    if (COsCfg::UseLegacyButtons(COsCfg::GetDrvletModeldir())) {
        // Clients start the record's program: one that is not the button's own came from the peer.
        if (!OsUsbHttpRecordProgramIsOwn(record, text, program))
            OS_LOG_ERROR("event>>> foreign program in the event, not recorded...<%s>", text.c_str());
        else if (QesWriteFile(paths.eventsPath, record.c_str(), true, true, 10000) != OS_STS_SUCCESS)
            OS_LOG_ERROR("event>>> OsFileWriteFile failed...<%s>", paths.eventsPath);
    }
    if (!button.empty() && IsScannerService() && !COsMonitorCache::Spawn(button.c_str(), kSpawnFlags, face, namer))
        OS_LOG_ERROR("COsMonitorCache::Spawn failed...<%s>", button.c_str());
    OS_LOG_DEBUG("event>>> COsMonitorCache::ButtonEvent: <%s> <%s>", paths.eventsPath, record.c_str());

    // A scanner's event that started nothing must not leave USB polling waiting for a program.
    if (text.find("\"Event\":\"monitoring\"") == std::string::npos) {
        uint64_t unknown = OS_USBHTTP_PID_UNKNOWN;
        usb.suspendedPid.compare_exchange_strong(unknown, OS_USBHTTP_PID_FAILED);
    }
}
