// Network-interface requests through the scanner service: the configure role reads the service's list and asks
// for a revert; the service hands them to network discovery.
#include <cstring>

#include "monitor/os_cosmonitor_impl.h"
#include "network/mdns/os_cosdnsmonitor.h"
#include "os_qesfile.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

// With its terminator this is 21 bytes, which must stay within the 64 that NicsGet allocates for
// it.
constexpr char kEmptyNicList[] = "<niclist>\n</niclist>";
constexpr char kRevert[] = "<net>\n\t<revert>true</revert>\n</net>";

} // namespace

// The caller owns the text returned in the configure role. There null means that the service is
// offline or memory ran out, while an empty list means that the service is online but its file
// could not be read.
char* COsMonitor::NicsGet()
{
    OS_REQUIRE_IMPL(m_pstate, nullptr);
    OsMonitorState& state = *m_pstate;
    switch (state.eosusbmonitormode) {
    case OS_USBMONITORMODE_CONFIGURE: {
        // Without a marker object the service cannot be vouched for: offline.
        if (state.posmonitoronline == nullptr || !state.posmonitoronline->IsOnline()) {
            OS_LOG_ERROR("usbpnp>>> qescannerservice is offline...");
            return nullptr;
        }
        const std::string path = OsMonitorPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NICLIST);
        char* text = nullptr;
        unsigned long length = 0;
        if (!path.empty() && QesReadFile(path.c_str(), &text, true, 0, &length, 10000) == OS_STS_SUCCESS &&
            text != nullptr)
            return text;
        // A buffer left by a failed read is released before the empty list takes its place.
        OS_MEM_FREE(text);
        auto* const empty = static_cast<char*>(OS_MEM_ALLOC(64));
        // sizeof counts the terminator, so the copy is a complete string.
        if (empty != nullptr)
            std::memcpy(empty, kEmptyNicList, sizeof kEmptyNicList);
        return empty;
    }
    case OS_USBMONITORMODE_MONITOR:
        // StartService creates the DNS monitor only when the mask has its bit, so a service that
        // watches USB alone returns null here.
        return state.watchers.posdnsmonitor != nullptr ? state.watchers.posdnsmonitor->NicsGet() : nullptr;
    default:
        OS_LOG_ERROR("unsupported mode...%d", int(state.eosusbmonitormode));
        return nullptr;
    }
}

// Only the monitor role can set interfaces, and it needs a DNS monitor to hand the request to;
// otherwise the result is false.
bool COsMonitor::NicsSet(const char* a_szFile, const char* a_szText)
{
    OS_REQUIRE_IMPL(m_pstate, false);
    OsMonitorState& state = *m_pstate;
    if (state.eosusbmonitormode != OS_USBMONITORMODE_MONITOR) {
        OS_LOG_ERROR("not valid for this mode...%d", int(state.eosusbmonitormode));
        return false;
    }
    return state.watchers.posdnsmonitor != nullptr && state.watchers.posdnsmonitor->NicsSet(a_szFile, a_szText);
}

// In the configure role this only leaves a fixed request in the given file and ignores a_szText,
// so true means that the request was written, not that the revert has happened. The monitor role
// passes both arguments to the DNS monitor.
bool COsMonitor::NicsRevert(const char* a_szFile, const char* a_szText)
{
    OS_REQUIRE_IMPL(m_pstate, false);
    OsMonitorState& state = *m_pstate;
    switch (state.eosusbmonitormode) {
    case OS_USBMONITORMODE_CONFIGURE: {
        if (a_szFile == nullptr || a_szFile[0] == '\0')
            return false;
        const EOSSTS status = QesWriteFile(a_szFile, kRevert, false, false, 10000);
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("OsFileWriteFile failed...<%s> %d", a_szFile, int(status));
            return false;
        }
        return true;
    }
    case OS_USBMONITORMODE_MONITOR:
        return state.watchers.posdnsmonitor != nullptr && state.watchers.posdnsmonitor->NicsRevert(a_szFile, a_szText);
    default:
        OS_LOG_ERROR("unsupported mode...%d", int(state.eosusbmonitormode));
        return false;
    }
}
