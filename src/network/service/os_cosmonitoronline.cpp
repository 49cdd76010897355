// The scanner service's "online" file: the service holds a lock on its byte 0; clients test file and lock.
#include "os_cosmonitoronline.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "network/service/os_qesservice.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_costime.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosfile_walk.h"

namespace {

// Lets the scanner service announce itself through a locked file and lets other processes wait for
// that sign. In monitor mode SetOnline opens the file and holds the lock until SetOffline or the
// destructor gives it up. In the client modes the constructor makes the file objects, and IsOnline
// runs its tests in order: process running, file present, then, if the configured mask asks, file
// openable and byte locked. Both roles share m_posfilePrimary: for the service a non-null pointer
// means online, for a client it is the handle used for testing.
constexpr int32_t kLockTimeoutMs = 3000;
constexpr uint32_t kWaitMs = 5000;
constexpr int kPollMs = 100;
constexpr long kTestOpen = 0x1;
constexpr long kTestLock = 0x2;

// Matches the configured application name in lower case, so "QeScannerService" counts too. Without
// a configuration only the test tool's setting decides.
bool IsServiceProcess()
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return IsLexTstAsQeScannerService();
    std::string application = cfg->Get(1, OS_CFG_TAG_APPLICATION);
    application = application.substr(0, 511);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : application)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return application.find("qescannerservice") != std::string::npos || IsLexTstAsQeScannerService();
}

long TestMask()
{
    const COsCfg* const cfg = g_poscfg;
    const char* const text = cfg != nullptr ? cfg->Get(1, OS_CFG_TAG_FORCEQESTESTONLINE) : "";
    // Base 0 accepts "3" as well as "0x3". A missing, empty or non-numeric text gives 0, which
    // leaves only the existence test in IsOnline.
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 0) : 0;
}

// Tells SetOnline which step failed, since the status alone does not say whether it came from Open
// or Lock.
enum class Taken
{
    Yes,
    OpenFailed,
    LockFailed,
};

// Opens the file shared and takes byte 0; the status of the failing step goes to status. Clients trust the file
// to say that the service runs: it is the service's own, and no one else may write it.
Taken OpenAndLock(COsFile& file, const char* path, const char* lockName, EOSSTS& status)
{
    if (vtxwalk::TakeOver(path) != 0)
        OS_LOG_ERROR("SetOnline: another's file stays...<%s>", path);
    // The file is created if absent and shared for reading and writing, because a client's
    // TestOpen asks for both while the service still has it open.
    status = file.Open(path, OS_FILEOPEN_ALWAYS, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE);
    if (status != OS_STS_SUCCESS)
        return Taken::OpenFailed;
    (void)vtxwalk::Chmod(path, vtxwalk::kTrustedFileMode);
    status = file.Lock(0, 1, kLockTimeoutMs, lockName);
    return status == OS_STS_SUCCESS ? Taken::Yes : Taken::LockFailed;
}

} // namespace

COsMonitorOnline::COsMonitorOnline(EOSUSBMONITORMODE a_eosusbmonitormode)
    : m_eosusbmonitormode(a_eosusbmonitormode), m_blServiceProcess(IsServiceProcess()), m_szPath{},
      m_posfilePrimary(nullptr), m_posfileRoaming(nullptr), m_blClosing(false)
{
    COsCfg::GetPath(m_szPath, sizeof m_szPath, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE);
    switch (a_eosusbmonitormode) {
    case OS_USBMONITORMODE_MONITOR:
        // Both pointers stay null here: SetOnline takes a non-null primary to mean that the
        // service is already online.
        break;
    case OS_USBMONITORMODE_CONFIGURE:
    case OS_USBMONITORMODE_REGISTERCALLBACK:
    case OS_USBMONITORMODE_DRIVER:
        m_posfilePrimary = OS_NEW(COsFile);
        m_posfileRoaming = OS_NEW(COsFile);
        if (m_posfilePrimary == nullptr || m_posfileRoaming == nullptr)
            OS_LOG_ERROR("OsMemNew failed...");
        break;
    default:
        OS_LOG_ERROR("Unrecognized monitor mode...%d", a_eosusbmonitormode);
        // An unknown mode gets no file objects, so IsOnline answers false.
        m_eosusbmonitormode = OS_USBMONITORMODE_REGISTERCALLBACK;
        break;
    }
}

COsMonitorOnline::~COsMonitorOnline()
{
    OsNoCancelScope noCancel;
    // Set before the teardown so that a WaitFor still polling gives up at its next check instead
    // of using up its five seconds.
    m_blClosing = true;
    SetOffline();
    // SetOffline returns early when there is no primary object, so a roaming object left on its
    // own is released here.
    OS_DELETE(m_posfileRoaming);
}

// Only the primary file decides whether the service is online. If its open or lock fails, the
// object is deleted and IsOnline keeps answering false; a failure of the roaming copy is logged
// and the primary lock stays.
void COsMonitorOnline::SetOnline()
{
    if (m_eosusbmonitormode != OS_USBMONITORMODE_MONITOR) {
        OS_LOG_ERROR("Mode should be monitor...%d", m_eosusbmonitormode);
        return;
    }
    if (m_posfilePrimary != nullptr) {
        OS_LOG_ERROR("We're already online...");
        return;
    }
    m_posfilePrimary = OS_NEW(COsFile);
    if (m_posfilePrimary == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return;
    }
    EOSSTS status = OS_STS_SUCCESS;
    const Taken primary = OpenAndLock(*m_posfilePrimary, m_szPath, "COsMonitorOnline::SetOnline", status);
    if (primary != Taken::Yes) {
        if (primary == Taken::OpenFailed)
            OS_LOG_ERROR("SetOnline: Open failed...<%s> %d", m_szPath, status);
        else
            OS_LOG_ERROR("SetOnline: Lock failed...<%s> %d", m_szPath, status);
        OS_DELETE(m_posfilePrimary);
        return;
    }
    // Only bit 0x2 calls for the roaming copy: a value of 1 stops here, 2 or 3 goes on.
    if ((COsCfg::NeedLocalAndRoaming() & 0x2) == 0)
        return;
    char roaming[512];
    std::memcpy(roaming, m_szPath, sizeof roaming);
    COsCfg::FixLocalLogPath(roaming, sizeof roaming, nullptr, true, false);
    m_posfileRoaming = OS_NEW(COsFile);
    if (m_posfileRoaming == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return;
    }
    const Taken copy = OpenAndLock(*m_posfileRoaming, roaming, "COsMonitorOnline::SetOnlineRoaming", status);
    if (copy == Taken::OpenFailed)
        OS_LOG_ERROR("SetOnline: Open failed...<%s> %d", roaming, status);
    else if (copy == Taken::LockFailed)
        OS_LOG_ERROR("SetOnlineRoaming: Lock failed...<%s> %d", roaming, status);
    if (copy != Taken::Yes)
        OS_DELETE(m_posfileRoaming);
}

void COsMonitorOnline::SetOffline()
{
    if (m_posfilePrimary == nullptr)
        return;
    // The lock is given up before its file object is deleted, and the file itself is removed only
    // after that.
    m_posfilePrimary->Unlock(0, 1);
    OS_DELETE(m_posfilePrimary);
    if (m_posfileRoaming != nullptr) {
        m_posfileRoaming->Unlock(0, 1);
        OS_DELETE(m_posfileRoaming);
    }
    // Only the service removes the file. A client passing through here from its destructor must
    // leave it for the others.
    if (m_eosusbmonitormode == OS_USBMONITORMODE_MONITOR)
        COsFile::Delete(m_szPath, OS_FILETYPE_FILE, OS_BOOL_FALSE);
}

// Tests first and checks the time afterwards, so even an expired deadline allows one test. At 100
// ms between tests, 5000 ms gives about 50 tries.
bool COsMonitorOnline::WaitFor(bool (COsMonitorOnline::*a_pfnTest)())
{
    const OsDeadline deadline(kWaitMs);
    for (;;) {
        if ((this->*a_pfnTest)())
            return true;
        if (m_blClosing || deadline.Expired())
            break;
        COsTime::Sleep(kPollMs, __FILE__, __LINE__);
    }
    return false;
}

bool COsMonitorOnline::TestExists()
{
    return COsFile::Exists(m_szPath);
}

bool COsMonitorOnline::TestOpen()
{
    return m_posfilePrimary->Open(m_szPath, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE) ==
           OS_STS_SUCCESS;
}

bool COsMonitorOnline::TestLocked()
{
    // Busy means that another holder has byte 0. A lock that could be had would mean the file was
    // left behind by a service that is gone.
    return m_posfilePrimary->TestLock(0, 1) == OS_STS_BUSY;
}

// Each of the three waits starts its own deadline, so a client may be held here for about 15
// seconds when every test succeeds only late.
bool COsMonitorOnline::IsOnline()
{
    // The service does not test its own file: having the object is the answer, with no waiting.
    if (m_eosusbmonitormode == OS_USBMONITORMODE_MONITOR || m_blServiceProcess)
        return m_posfilePrimary != nullptr;
    if (m_posfilePrimary == nullptr) {
        OS_LOG_ERROR("qescannerservice is offline...(no object)");
        return false;
    }
    // Asked before any wait, so that a service that is not running is reported at once and not
    // after five seconds.
    if (!COsUsb::IsQeScannerServiceRunning()) {
        const char* const user = g_poscfg != nullptr ? g_poscfg->Get(1, OS_CFG_TAG_USERNAME) : nullptr;
        OS_LOG_ERROR("qescannerservice is offline...<%s>", user != nullptr ? user : "");
        return false;
    }
    if (!WaitFor(&COsMonitorOnline::TestExists)) {
        OS_LOG_ERROR("qescannerservice is offline...(file not found) <%s>", m_szPath);
        return false;
    }
    if (g_poscfg == nullptr) {
        m_posfilePrimary->Close();
        return true;
    }
    const long mask = TestMask();
    // The lock test needs the open file, so the open bit governs both: mask 0x2 alone returns here
    // with true, 0x1 tests the open only, and 0x3 tests both.
    if ((mask & kTestOpen) == 0)
        return true;
    if (!WaitFor(&COsMonitorOnline::TestOpen)) {
        OS_LOG_ERROR("qescannerservice is offline...(unable to open) <%s>", m_szPath);
        return false;
    }
    if ((mask & (kTestOpen | kTestLock)) != (kTestOpen | kTestLock)) {
        m_posfilePrimary->Close();
        return true;
    }
    // TestLocked works on the file that TestOpen has just left open, so nothing may close it
    // between the two.
    const bool locked = WaitFor(&COsMonitorOnline::TestLocked);
    if (!locked)
        OS_LOG_ERROR("qescannerservice is offline...(not locked, stale file) <%s>", m_szPath);
    // Closed whatever the outcome, so that the next call's TestOpen starts from a closed object.
    m_posfilePrimary->Close();
    return locked;
}
