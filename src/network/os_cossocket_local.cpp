// Local channels of a socket object: the names a server makes and a client is given, and what every kind shares
// (create, connect, cancel, close, address).
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_local.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"

namespace {

constexpr const char* kSharedMemoryAddress = "@SHAREDMEMORY";
constexpr const char* kMessageQueueAddress = "@MESSAGEQUEUE";

bool Present(const char* text)
{
    return text != nullptr && text[0] != '\0' && std::strcmp(text, "0") != 0;
}

bool IsAddress(const char* text, const char* address)
{
    return text != nullptr && strcasecmp(text, address) == 0;
}

void CopyName(char (&target)[kOsSocketNameSize], std::string_view text)
{
    const size_t length = std::min(text.size(), kOsSocketNameSize - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

std::string JoinPath(std::string folder, std::string_view file)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder.append(file);
}

// LogDirectory + "socket" or "messagequeue".
std::string DefaultFolder(bool ring)
{
    const char* const logFolder =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY) : nullptr;
    return JoinPath(logFolder != nullptr ? logFolder : "", ring ? "socket" : "messagequeue");
}

// The letter, the time to the millisecond, the socket name, the server's id and the extension.
std::string GeneratedFile(char letter, const char* socketName, bool ring)
{
    OsTimeRecord now{};
    COsTime::GetLocalTime(&now);
    char time[32] = {};
    COsTime::GetStringTime(&now, time, sizeof time);
    char file[kOsSocketNameSize];
    (void)std::snprintf(file, sizeof file, "%c%s%s_pid%llu%s", letter, time, socketName != nullptr ? socketName : "",
                        static_cast<unsigned long long>(COsThread::GetProcessId()), ring ? ".socket" : ".messagequeue");
    return file;
}

EOSSOCKETTYPE ReadSlot(EOSSOCKETTYPE type)
{
    return OsSocketIsRingKind(type) ? OS_SOCKETTYPE_SHAREDMEMORY_READONLY : OS_SOCKETTYPE_MESSAGEQUEUE_READONLY;
}

EOSSOCKETTYPE WriteSlot(EOSSOCKETTYPE type)
{
    return OsSocketIsRingKind(type) ? OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY : OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY;
}

} // namespace

bool OsSocketIsLocalKind(EOSSOCKETTYPE type)
{
    return type >= OS_SOCKETTYPE_SHAREDMEMORY_READONLY && type <= OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE;
}

bool OsSocketIsRingKind(EOSSOCKETTYPE type)
{
    return type >= OS_SOCKETTYPE_SHAREDMEMORY_READONLY && type <= OS_SOCKETTYPE_SHAREDMEMORY_READWRITE;
}

bool OsSocketIsQueueKind(EOSSOCKETTYPE type)
{
    return type >= OS_SOCKETTYPE_MESSAGEQUEUE_READONLY && type <= OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE;
}

const char* OsSocketFilePart(const char* name)
{
    const char* const slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : "";
}

OsSocketLocal* COsSocketImpl::Local()
{
    if (m_pstate->plocal == nullptr)
        m_pstate->plocal = new (std::nothrow) OsSocketLocal;
    if (m_pstate->plocal == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
    return m_pstate->plocal;
}

void COsSocketImpl::LocalRelease()
{
    LocalClose();
    delete m_pstate->plocal;
    m_pstate->plocal = nullptr;
}

bool COsSocketImpl::SetSharedFilename(const char* addr, const char* port, EOSSOCKETTYPE type, const char* socketName,
                                      bool server)
{
    OsSocketLocal& local = *m_pstate->plocal;
    const bool ring = OsSocketIsRingKind(type);
    const bool shared = IsAddress(addr, kSharedMemoryAddress);
    if (type != OS_SOCKETTYPE_SHAREDMEMORY_READWRITE && type != OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE) {
        char(&slot)[kOsSocketNameSize] = local.aszFilename[type];
        if (shared) {
            CopyName(slot, port != nullptr ? port : "");
            return true;
        }
        const std::string folder = Present(addr) ? std::string(addr) : DefaultFolder(ring);
        if (ring)
            (void)COsFile::Create(folder.c_str());
        const bool reads = type == OS_SOCKETTYPE_SHAREDMEMORY_READONLY || type == OS_SOCKETTYPE_MESSAGEQUEUE_READONLY;
        CopyName(slot, JoinPath(folder, Present(port) ? std::string(port)
                                                      : GeneratedFile(reads ? 'r' : 'w', socketName, ring)));
        return true;
    }

    char(&readSlot)[kOsSocketNameSize] = local.aszFilename[ReadSlot(type)];
    char(&writeSlot)[kOsSocketNameSize] = local.aszFilename[WriteSlot(type)];
    if (Present(addr)) {
        const char* const split = port != nullptr ? std::strchr(port, ';') : nullptr;
        if (split == nullptr) {
            if (!shared)
                OS_LOG_ERROR("badly constructed name...<%s>", port != nullptr ? port : "");
            return false;
        }
        const std::string_view before(port, size_t(split - port));
        const std::string_view after(split + 1);
        // The client reads what the server writes and writes what the server reads.
        const bool swap = shared || !server;
        CopyName(readSlot, swap ? after : before);
        CopyName(writeSlot, swap ? before : after);
        return true;
    }
    const std::string folder = DefaultFolder(ring);
    if (ring)
        (void)COsFile::Create(folder.c_str());
    CopyName(readSlot, JoinPath(folder, GeneratedFile('r', socketName, ring)));
    CopyName(writeSlot, JoinPath(folder, GeneratedFile('w', socketName, ring)));
    return true;
}

EOSSTS COsSocketImpl::LocalCreate(const char* addr, const char* port, EOSSOCKETTYPE type, const char* name)
{
    OsSocketLocal* const local = Local();
    if (local == nullptr)
        return OS_STS_LOWMEMORY;
    LocalClose();
    m_pstate->esockettype = type;
    m_pstate->i32Cancel = 0;
    if (!SetSharedFilename(addr, port, type, name, true)) {
        LocalClose();
        return OS_STS_FAIL;
    }
    EOSSTS status = OS_STS_SUCCESS;
    if (OsSocketIsRingKind(type)) {
        if (type == OS_SOCKETTYPE_SHAREDMEMORY_READWRITE) {
            status = CreateSharedMemory(OS_SOCKETTYPE_SHAREDMEMORY_READONLY, true);
            if (status == OS_STS_SUCCESS)
                status = CreateSharedMemory(OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY, true);
        } else {
            status = CreateSharedMemory(type, true);
        }
        if (status != OS_STS_SUCCESS)
            OS_LOG_ERROR("CreateSharedMemory failed...");
    } else {
        status = QueueCreate(addr, port, type, name);
    }
    if (status != OS_STS_SUCCESS)
        LocalClose();
    return status;
}

EOSSTS COsSocketImpl::LocalConnect(const char* addr, const char* port, const char* name, unsigned long processId)
{
    OsSocketLocal* const local = Local();
    if (local == nullptr)
        return OS_STS_LOWMEMORY;
    LocalClose();
    m_pstate->i32Cancel = 0;
    const bool ring = IsAddress(addr, kSharedMemoryAddress);
    const char* const text = port != nullptr ? port : "";
    EOSSOCKETTYPE type = OS_SOCKETTYPE_NONE;
    if (std::strchr(text, ';') != nullptr) {
        type = ring ? OS_SOCKETTYPE_SHAREDMEMORY_READWRITE : OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE;
    } else {
        const char letter = OsSocketFilePart(text)[0];
        if (letter == 'r')
            type = ring ? OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY : OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY;
        else if (letter == 'w')
            type = ring ? OS_SOCKETTYPE_SHAREDMEMORY_READONLY : OS_SOCKETTYPE_MESSAGEQUEUE_READONLY;
    }
    if (type == OS_SOCKETTYPE_NONE) {
        OS_LOG_ERROR("bad port...<%s>", text);
        LocalClose();
        return OS_STS_FAIL;
    }
    m_pstate->esockettype = type;
    if (!SetSharedFilename(addr, port, type, name, false)) {
        LocalClose();
        return OS_STS_FAIL;
    }
    EOSSTS status = OS_STS_SUCCESS;
    if (ring) {
        if (type == OS_SOCKETTYPE_SHAREDMEMORY_READWRITE) {
            status = CreateSharedMemory(OS_SOCKETTYPE_SHAREDMEMORY_READONLY, false);
            if (status == OS_STS_SUCCESS)
                status = CreateSharedMemory(OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY, false);
            // A read wait then ends when the server dies.
            COsSync* const okToRead = local->ringRead.apossync[OS_SOCKETEVENT_OKTOREAD];
            if (status == OS_STS_SUCCESS && processId != 0 && okToRead != nullptr)
                status = okToRead->EventIncludeProcessId(processId, 0);
        } else {
            status = CreateSharedMemory(type, false);
        }
    } else {
        status = QueueOpen(addr, port, name);
    }
    if (status != OS_STS_SUCCESS)
        LocalClose();
    return status;
}

void COsSocketImpl::LocalCancel()
{
    OsSocketLocal* const local = m_pstate->plocal;
    const EOSSOCKETTYPE type = m_pstate->esockettype;
    m_pstate->i32Cancel = 1;
    if (local == nullptr)
        return;
    // Only the creator of a group is woken by its Cancel event, so the awaited event is set as well.
    const auto wake = [](OsSocketRing& ring, EOSSOCKETEVENT awaited) {
        if (ring.apossync[OS_SOCKETEVENT_CANCEL] != nullptr)
            (void)ring.apossync[OS_SOCKETEVENT_CANCEL]->EventSet();
        if (ring.apossync[awaited] != nullptr)
            (void)ring.apossync[awaited]->EventSet();
    };
    if (type == OS_SOCKETTYPE_SHAREDMEMORY_READONLY || type == OS_SOCKETTYPE_SHAREDMEMORY_READWRITE)
        wake(local->ringRead, OS_SOCKETEVENT_OKTOREAD);
    if (type == OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY || type == OS_SOCKETTYPE_SHAREDMEMORY_READWRITE)
        wake(local->ringWrite, OS_SOCKETEVENT_OKTOWRITE);
    if (type == OS_SOCKETTYPE_MESSAGEQUEUE_READONLY || type == OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE)
        local->blQueueReadCancel = true;
    if (type == OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY || type == OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE)
        local->blQueueWriteCancel = true;
}

void COsSocketImpl::LocalClose()
{
    OsSocketLocal* const local = m_pstate->plocal;
    if (local == nullptr)
        return;
    CloseRing(local->ringRead);
    CloseRing(local->ringWrite);
    QueueClose();
    local->blQueueReadCancel = false;
    local->blQueueWriteCancel = false;
}

EOSSTS COsSocketImpl::LocalGetAddress(char* address, unsigned long addressSize, char* port, unsigned long portSize)
{
    OsSocketLocal* const local = m_pstate->plocal;
    const EOSSOCKETTYPE type = m_pstate->esockettype;
    if (local == nullptr)
        return OS_STS_FAIL;
    const bool ring = OsSocketIsRingKind(type);
    if (address != nullptr && addressSize > 0)
        (void)std::snprintf(address, addressSize, "%s", ring ? kSharedMemoryAddress : kMessageQueueAddress);
    if (port != nullptr && portSize > 0) {
        if (type == OS_SOCKETTYPE_SHAREDMEMORY_READWRITE || type == OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE)
            (void)std::snprintf(port, portSize, "%s;%s", local->aszFilename[ReadSlot(type)],
                                local->aszFilename[WriteSlot(type)]);
        else
            (void)std::snprintf(port, portSize, "%s", local->aszFilename[type]);
    }
    return OS_STS_SUCCESS;
}

void COsSocketImpl::MonitorChildProcess(unsigned long processId)
{
    OsSocketLocal* const local = Local();
    if (local == nullptr)
        return;
    local->u64WatchedPid = processId;
    local->blWatchedIsChild = true;
}
