// The reader of dns-sd text output: browse lines from the monitor's queue, and for each new instance three more
// runs of the tool for its host and port, the host's address and the TXT record.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "network/mdns/os_cosdnsmonitor.h"
#include "network/mdns/os_cosdnsmonitor_impl.h"
#include "network/mdns/os_cosdnsnics.h"
#include "os_cosdevicelist.h"
#include "os_coslnk.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Turns queued browse lines into changes of the found list, on a thread that sleeps until it is
// woken. PopenDataWindows empties the queue and hands each line to DnsSdArrival or DnsSdRemoval.
// An arrival fills one record from look-ups that share a single child holder and a single output
// buffer, so they run strictly in turn, and the host name from the first is the question of the
// second. DnsSdAppend then lists and reports the record. The found list stays locked through the
// callback and is released before Dump and RewriteNetList.
constexpr size_t kTimeStamp = 12;
// Bounds for one run: at most 50 lines, each waited for up to 100 ms, so reading ends after about
// 5 seconds even if the tool keeps printing.
constexpr int kLookupLines = 50;
constexpr uint32_t kLookupReadMs = 100;
constexpr int32_t kSpawnPiped = 0x601;
constexpr int32_t kReapMs = 1000;
constexpr const char* kService = "_scanner._tcp";
constexpr const char* kServiceFull = "_scanner._tcp.local";

// A line after its time stamp and the spaces that follow it.
std::string_view AfterTimeStamp(std::string_view a_line)
{
    // A time stamp such as "14:03:27.123" fills the 12 characters. A line no longer than that has
    // no columns, and removing a prefix longer than the view would be undefined.
    if (a_line.size() <= kTimeStamp)
        return {};
    a_line.remove_prefix(kTimeStamp);
    const size_t start = a_line.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view{} : a_line.substr(start);
}

// The columns after the time stamp, split at runs of spaces; with a_iRestFrom the column of that number runs to
// the line's end. Column 1 is the first.
std::vector<std::string_view> Columns(std::string_view a_line, int a_iRestFrom = 0)
{
    // The pieces are views into the caller's text, so that text must outlive the result and stay
    // unchanged.
    std::vector<std::string_view> columns;
    std::string_view rest = AfterTimeStamp(a_line);
    const size_t end = rest.find_first_of("\r\n");
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    while (!rest.empty()) {
        // Checked before the split, so that the chosen column keeps its inner blanks: with 6, "Add
        // 2 4 local. _scanner._tcp. Front Desk" gives "Front Desk" as the sixth column.
        if (a_iRestFrom != 0 && int(columns.size()) + 1 == a_iRestFrom) {
            columns.push_back(rest);
            break;
        }
        const size_t space = rest.find(' ');
        columns.push_back(rest.substr(0, space));
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space);
        // With only blanks left the search gives npos, which the minimum turns into the remaining
        // length: the loop then ends without adding an empty column.
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    }
    return columns;
}

// The text from a column on to the line's end.
std::string_view FromColumn(std::string_view a_line, int a_iColumn)
{
    const std::vector<std::string_view> columns = Columns(a_line, a_iColumn);
    // Columns count from 1 and the vector from 0; a line with too few columns gives an empty view.
    return int(columns.size()) >= a_iColumn ? columns[size_t(a_iColumn - 1)] : std::string_view{};
}

// The number in a column counted from 1, or -1 if the line ends before it. Text that does not
// start with a number gives 0.
int ColumnNumber(const std::vector<std::string_view>& a_columns, size_t a_sizetColumn)
{
    if (a_columns.size() < a_sizetColumn)
        return -1;
    // Copied into a string first, because atoi needs a terminating NUL and a view has none.
    return std::atoi(std::string(a_columns[a_sizetColumn - 1]).c_str());
}

bool StartsWithNoCase(std::string_view a_text, std::string_view a_prefix)
{
    // The length is compared first, so that strncasecmp never reads past the end of the view.
    return a_text.size() >= a_prefix.size() && strncasecmp(a_text.data(), a_prefix.data(), a_prefix.size()) == 0;
}

// Runs of the tool, one at a time on one holder.
class Lookup
{
public:
    // Borrows the holder, the tool path and the buffer; all of them must outlive this object.
    Lookup(COsThread& a_posthread, const char* a_szTool, char* a_szBuffer, size_t a_sizetBuffer)
        : m_thread(a_posthread), m_szTool(a_szTool), m_szBuffer(a_szBuffer), m_sizetBuffer(a_sizetBuffer)
    {
    }

    // The first line of the tool's output that the test accepts, or an empty text.
    template <class Test> std::string Run(const char* a_szArg1, const char* a_szArg2, const char* a_szArg3, Test a_test)
    {
        // The path is passed twice, as the program to start and as its own first argument; the
        // null pointer ends the argument list.
        if (m_thread.Spawn(kSpawnPiped, m_szTool, m_szTool, a_szArg1, a_szArg2, a_szArg3,
                           static_cast<const char*>(nullptr)) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Spawn failed...");
            return {};
        }
        std::string found;
        for (int i = 0; i < kLookupLines; ++i) {
            size_t read = 0;
            // Any result but success ends the run, a read that timed out included, and the look-up
            // then returns an empty text.
            if (m_thread.SpawnReadLine(m_szBuffer, m_sizetBuffer - 1, &read, kLookupReadMs) != OS_STS_SUCCESS)
                break;
            if (a_test(std::string_view(m_szBuffer))) {
                // Copied out of the shared buffer, which the next run overwrites.
                found = m_szBuffer;
                break;
            }
        }
        (void)m_thread.SpawnStop(0);
        // Reaped, so that the holder can start the next look-up.
        (void)m_thread.SpawnWait(kReapMs);
        return found;
    }

private:
    COsThread& m_thread;
    const char* m_szTool;
    char* m_szBuffer;
    size_t m_sizetBuffer;
};

// Host name and port from a line "... <name> can be reached at <host>.:<port> (interface <n>)".
void ReadHostAndPort(const std::string& a_line, OsUsbFind* a_posusbfind)
{
    // In "can be reached at scan.local.:5000 (interface 4)" the marker is the dot before the
    // colon. The text after the last blank up to that dot is "scan.local.", stored without its
    // dot, and the port is read two characters after the marker, stopping at the blank.
    const size_t marker = a_line.find(".:");
    if (marker == std::string::npos)
        return;
    std::string_view cut(a_line.data(), marker + 1);
    const size_t space = cut.rfind(' ');
    std::string_view host = space == std::string_view::npos ? cut : cut.substr(space + 1);
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    // Cut to the field if too long; without a marker in the line, host and port both stay as they
    // were.
    OsDnsCopyCut(a_posusbfind->szHostName, sizeof a_posusbfind->szHostName, host);
    (void)std::snprintf(a_posusbfind->szLockPortOut, sizeof a_posusbfind->szLockPortOut, "%d",
                        std::atoi(a_line.c_str() + marker + 2));
}

// The hexadecimal bytes after "bytes: " into the record's text block.
size_t ReadTxtBytes(const std::string& a_line, OsUsbFind* a_posusbfind)
{
    const size_t marker = a_line.find("bytes:");
    // Seven characters are "bytes:" and the blank after it; a line that ends sooner has no data to
    // read.
    if (marker == std::string::npos || marker + 7 > a_line.size())
        return 0;
    size_t stored = 0;
    const char* text = a_line.c_str() + marker + 7;
    // strtoul skips the blanks between the bytes: "bytes: 04 73 6E 3D 37" stores five bytes.
    // Reading ends at the first text that is not hexadecimal or when the block is full.
    while (*text != '\0' && stored < sizeof a_posusbfind->au8Text) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 16);
        if (end == text)
            break;
        a_posusbfind->au8Text[stored++] = uint8_t(value);
        text = end;
    }
    return stored;
}

// Takes one "key=value" string into its record field. Keys match in upper or lower case, and a
// string with an unknown key changes nothing.
void ApplyTxtString(std::string_view a_text, OsUsbFind* a_posusbfind)
{
    OsUsbFind& r = *a_posusbfind;
    // The key passed in includes its equals sign, so "mdl=X100" loses four characters and leaves
    // "X100".
    const auto value = [&](std::string_view a_key) { return a_text.substr(a_key.size()); };
    if (StartsWithNoCase(a_text, "displayname="))
        OsDnsCopyCut(r.szDeviceFriendlyName, sizeof r.szDeviceFriendlyName, value("displayname="));
    else if (StartsWithNoCase(a_text, "lockportin="))
        OsDnsCopyCut(r.szLockPortIn, sizeof r.szLockPortIn, value("lockportin="));
    else if (StartsWithNoCase(a_text, "eventportin="))
        OsDnsCopyCut(r.szEventPortIn, sizeof r.szEventPortIn, value("eventportin="));
    else if (StartsWithNoCase(a_text, "mdl="))
        OsDnsCopyCut(r.szMdl, sizeof r.szMdl, value("mdl="));
    else if (StartsWithNoCase(a_text, "mfg="))
        OsDnsCopyCut(r.szMfg, sizeof r.szMfg, value("mfg="));
    else if (StartsWithNoCase(a_text, "pid="))
        r.lPid = int32_t(COsString::StrToFastHex(std::string(value("pid=")).c_str()));
    else if (StartsWithNoCase(a_text, "sn=")) {
        // One value fills both serial number fields; DnsSdAppend later copies the first of them
        // into the USB serial number too.
        OsDnsCopyCut(r.szSerialNumber, sizeof r.szSerialNumber, value("sn="));
        OsDnsCopyCut(r.szNetSerialNumber, sizeof r.szNetSerialNumber, value("sn="));
    } else if (StartsWithNoCase(a_text, "vid="))
        r.lVid = int32_t(COsString::StrToFastHex(std::string(value("vid=")).c_str()));
}

// The TXT data: strings each after a length byte, ended by a zero length. A length from the network that runs
// past the stored bytes ends the walk.
void ReadTxtStrings(const OsUsbFind& a_record, size_t a_sizetStored, OsUsbFind* a_posusbfind)
{
    size_t at = 0;
    while (at < a_sizetStored) {
        const size_t length = a_record.au8Text[at];
        // With the bytes 04 73 6E 3D 37 stored, the length 4 at position 0 needs 0 + 1 + 4 = 5
        // bytes and just fits, giving "sn=7". With four bytes stored the string would be left out.
        if (length == 0 || at + 1 + length > a_sizetStored)
            break;
        const std::string_view text(reinterpret_cast<const char*>(&a_record.au8Text[at + 1]), length);
        ApplyTxtString(text.substr(0, std::min<size_t>(text.size(), 1023)), a_posusbfind);
        // Steps over the length byte and the string. The length is not zero here, so the walk
        // always moves on.
        at += 1 + length;
    }
}

// Adds what the tool's output does not tell: the wire type, names, MTU and SSID of the adapter the
// scanner was seen on.
void CopyAdapter(const SocketInfo& a_adapter, OsUsbFind* a_posusbfind)
{
    OsUsbFind& r = *a_posusbfind;
    r.eosusbwire = a_adapter.eosusbwire;
    OsDnsCopyCut(r.szNicGuid, sizeof r.szNicGuid, a_adapter.szAdapterId);
    OsDnsCopyCut(r.szNicDescription, sizeof r.szNicDescription, a_adapter.szDescription);
    OsDnsCopyCut(r.szNicFriendlyName, sizeof r.szNicFriendlyName, a_adapter.szFriendlyName);
    OsDnsCopyCut(r.szNicSuffix, sizeof r.szNicSuffix, a_adapter.szDnsSuffix);
    r.u32Mtu = a_adapter.u32Mtu;
    (void)COsUsb::SsidNameCopy(&r.osusbssidname, &a_adapter.osusbssidname);
}

struct BrowseLine
{
    // Stays -1 when the line ends before the index column.
    int iIndex = -1;
    std::string name;
};

BrowseLine ReadBrowseLine(std::string_view a_line)
{
    BrowseLine browse;
    // The sixth column runs to the line's end because instance names may contain blanks.
    const std::vector<std::string_view> columns = Columns(a_line, 6);
    browse.iIndex = ColumnNumber(columns, 3);
    // A shorter line leaves the name empty; a longer name is cut to 255 characters.
    if (columns.size() >= 6)
        browse.name = std::string(columns[5].substr(0, 255));
    return browse;
}

} // namespace

void* PopenDataWindowsLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpad<&COsDnsMonitor::PopenDataWindows>(a_pvThread);
}

// Runs until the thread gets a command. The holder lives as long as this loop, while the output
// buffer is kept in the state block and used again if the reader is started again.
void COsDnsMonitor::PopenDataWindows(COsThread* a_posthread)
{
    OsDnsMonitorState& s = *m_pstate;
    COsThread* child = OS_NEW(COsThread);
    // Zero-filled, and Lookup offers the reader one byte less than the size, so the last byte
    // remains a NUL.
    if (s.pszToolOutput == nullptr)
        s.pszToolOutput = new (std::nothrow) char[OS_DNSMONITOR_TOOL_OUTPUT]();
    std::vector<std::string> lines;
    while (child != nullptr && s.pszToolOutput != nullptr && a_posthread->GetCommand() == OS_THREADCMD_NONE) {
        (void)a_posthread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
        // The wait has no time limit and may have been ended by a stop, so the command is looked
        // at before the queue is touched.
        if (a_posthread->GetCommand() != OS_THREADCMD_NONE)
            break;
        // The queue is held only while its lines are moved out; the look-ups run with it released.
        if (s.poslnkLines != nullptr) {
            // Each line is copied before the items are removed, reading at most 1023 characters of
            // an item. An empty queue comes back locked too, so the unlock below runs in both
            // cases.
            for (void* item = s.poslnkLines->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false);
                 item != nullptr; item = s.poslnkLines->GetNext(item))
                lines.emplace_back(static_cast<const char*>(item), strnlen(static_cast<const char*>(item),
                                                                           OS_DNSMONITOR_LINE_ITEM - 1));
            s.poslnkLines->Remove(nullptr, true, false);
            s.poslnkLines->Unlock();
        }
        for (const std::string& line : lines) {
            // The blanks around the word keep it from matching inside a longer one; lines with
            // neither word, such as the tool's headings, are passed over.
            if (line.find(" Add ") != std::string::npos)
                DnsSdArrival(*child, line.c_str());
            else if (line.find(" Rmv ") != std::string::npos)
                DnsSdRemoval(line.c_str());
        }
        // Emptied for the next round, or the same lines would be handled again.
        lines.clear();
    }
    OS_DELETE(child);
}

// Blocks the reader thread while the tool runs; lines arriving meanwhile wait in the queue. A
// look-up that finds nothing leaves its fields empty and does not stop the arrival, whereas an
// unknown adapter does.
void COsDnsMonitor::DnsSdArrival(COsThread& a_child, const char* a_szLine)
{
    OsDnsMonitorState& s = *m_pstate;
    const BrowseLine browse = ReadBrowseLine(a_szLine);
    OsUsbFind record{};
    record.u32AdapterIndex = uint32_t(browse.iIndex);
    const std::string full = browse.name + "._scanner._tcp.local";
    // The leading blank keeps interface 4 from matching 14: " 4)" does not occur in "(interface
    // 14)".
    const std::string index = " " + std::to_string(browse.iIndex);
    Lookup lookup(a_child, s.szBrowserPath, s.pszToolOutput, OS_DNSMONITOR_TOOL_OUTPUT);

    const std::string reached = lookup.Run("-L", browse.name.c_str(), kService, [&](std::string_view a_line) {
        return a_line.find(browse.name) != std::string_view::npos &&
               a_line.find(index + ")") != std::string_view::npos && AfterTimeStamp(a_line).starts_with(full);
    });
    if (!reached.empty())
        ReadHostAndPort(reached, &record);

    // Stored without its final dot, so it is compared as a prefix of the name the tool prints with
    // one.
    const std::string host = record.szHostName;
    const std::string address = lookup.Run("-Q", host.c_str(), "A", [&](std::string_view a_line) {
        const std::vector<std::string_view> columns = Columns(a_line);
        return a_line.find(" Add ") != std::string_view::npos &&
               a_line.find(index + " " + host) != std::string_view::npos &&
               ColumnNumber(columns, 3) == browse.iIndex && FromColumn(a_line, 4).starts_with(host);
    });
    // The seventh column holds the address, after the action, flags, interface, name, type and
    // class. The views point into the address text, which lives to the end of the method.
    if (const std::vector<std::string_view> columns = Columns(address); columns.size() >= 7)
        OsDnsCopyCut(record.szIpv4, sizeof record.szIpv4, columns[6]);

    const std::string txt = lookup.Run("-Q", full.c_str(), "TXT", [&](std::string_view a_line) {
        const std::vector<std::string_view> columns = Columns(a_line);
        return a_line.find(" Add ") != std::string_view::npos &&
               a_line.find(index + " " + full) != std::string_view::npos &&
               ColumnNumber(columns, 3) == browse.iIndex &&
               FromColumn(a_line, 4).starts_with(std::string_view(full).substr(0, full.size() - 1)) &&
               a_line.find("bytes:") != std::string_view::npos;
    });
    // The bytes are stored in the record before the call begins, as arguments are evaluated first;
    // the same record is then both source and target of the strings.
    if (!txt.empty())
        ReadTxtStrings(record, ReadTxtBytes(txt, &record), &record);

    SocketInfo adapter{};
    bool known = s.posdnsnics != nullptr && s.posdnsnics->FindSocketInfo(record.u32AdapterIndex, &adapter);
    // The adapter may have come up after the list was last read, so the list is refreshed once and
    // searched again.
    if (!known && s.posdnsnics != nullptr) {
        bool changed = false;
        (void)s.posdnsnics->UpdateList(&changed, nullptr, nullptr);
        known = s.posdnsnics->FindSocketInfo(record.u32AdapterIndex, &adapter);
    }
    // Without its adapter the scanner is not listed, and no callback is made.
    if (!known)
        return;
    CopyAdapter(adapter, &record);
    DnsSdAppend(&record, full);
}

// Lists the scanner unless it is there already, merges its configuration entry and reports it. The
// found list is locked before the configuration list; code that takes both should keep that order.
void COsDnsMonitor::DnsSdAppend(OsUsbFind* a_posusbfind, const std::string& a_szFullName)
{
    OsDnsMonitorState& s = *m_pstate;
    if (s.posdevicelistFound == nullptr)
        return;
    COsDeviceList& found = *s.posdevicelistFound;
    for (OsUsbFind* r = found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = found.LinkGetNext(r)) {
        // The adapter is part of the comparison, so one scanner reached over two adapters gets two
        // records. A repeated announcement ends here, with no callback and no new "net.list".
        if (r->u32AdapterIndex == a_posusbfind->u32AdapterIndex &&
            std::strcmp(r->szSerialNumber, a_posusbfind->szSerialNumber) == 0 && r->lVid == a_posusbfind->lVid &&
            r->lPid == a_posusbfind->lPid) {
            found.LinkUnlock();
            return;
        }
    }
    found.LinkUnlock();
    OsUsbFind* const record = found.LinkCreateAndLock(a_posusbfind);
    if (record == nullptr) {
        // The list is locked even when no record could be made.
        found.LinkUnlock();
        OS_LOG_ERROR("usbpnp>>> LinkCreateAndLock failed...");
        return;
    }
    if (COsDeviceList* const config = s.posdevicelistConfig; config != nullptr) {
        if (const OsUsbFind* const entry = config->FindAndLock(__func__, __FILE__, __LINE__, record, false, false)) {
            // The scanner's own names stay: the TXT record knows them better than the configuration.
            OsUsbFind merged = *entry;
            // Blanked in a copy, so that the update leaves the record's names alone and the
            // configuration entry itself is not changed.
            merged.szDeviceFriendlyName[0] = '\0';
            merged.szMfg[0] = '\0';
            merged.szMdl[0] = '\0';
            (void)COsDeviceList::Update(record, &merged);
        }
        // Released whether or not an entry was found, since the search leaves the list locked
        // either way.
        config->LinkUnlock();
    }
    // Set after the merge, so that nothing from the configuration entry can replace these values.
    record->u32Ttl = OS_DNSMONITOR_TTL;
    record->bComplete = true;
    record->bFound = true;
    record->eosusbfindflags = OS_USBFINDFLAGS_NONE;
    record->eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
    OsDnsCopyCut(record->szUsbSerialNumber, sizeof record->szUsbSerialNumber, record->szSerialNumber);
    OsDnsCopyCut(record->szAddress, sizeof record->szAddress, record->szIpv4);
    // DnsSdRemoval finds the record again by this name and the adapter index, so both must stay as
    // they are while it is listed.
    OsDnsCopyCut(record->szMdnsName, sizeof record->szMdnsName, a_szFullName);
    OsDnsCopyCut(record->szServiceName, sizeof record->szServiceName, kServiceFull);
    (void)inet_pton(AF_INET, record->szIpv4, record->au8Ipv4);
    if (s.pfnCallback != nullptr) {
        // The callback gets a copy and cannot alter the listed record; it runs with the found list
        // still locked.
        OsUsbFind copy = *record;
        s.pfnCallback(&copy, s.pvCallbackArg);
    }
    found.LinkUnlock();
    Dump();
    RewriteNetList();
}

// Needs no look-up: the browse line already holds the interface and instance name that identify
// the record.
void COsDnsMonitor::DnsSdRemoval(const char* a_szLine)
{
    OsDnsMonitorState& s = *m_pstate;
    const BrowseLine browse = ReadBrowseLine(a_szLine);
    char name[256];
    // Built and cut like the name stored on arrival, so that long names still compare equal. The
    // suffix takes 20 characters, so an instance name over 235 characters loses part of it in this
    // buffer.
    OsDnsCopyCut(name, sizeof name, browse.name + "._scanner._tcp.local");
    if (s.posdevicelistFound == nullptr)
        return;
    COsDeviceList& found = *s.posdevicelistFound;
    OsUsbFind* record = found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    // Both must match: the same instance may still be present on another adapter, and that record
    // has to stay.
    while (record != nullptr &&
           (record->u32AdapterIndex != uint32_t(browse.iIndex) || std::strcmp(record->szMdnsName, name) != 0))
        record = found.LinkGetNext(record);
    if (record != nullptr) {
        if (s.pfnCallback != nullptr) {
            // Copied and reported before the removal, while the record still exists; the action
            // and the zero time to live mark the copy as a departure.
            OsUsbFind copy = *record;
            copy.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
            copy.u32Ttl = 0;
            s.pfnCallback(&copy, s.pvCallbackArg);
        }
        // Exactly the record that went away.
        found.LinkRemoveRecord(record);
    }
    // Reached with or without a match, so "net.list" is rewritten even when no record was removed.
    found.LinkUnlock();
    Dump();
    RewriteNetList();
}
