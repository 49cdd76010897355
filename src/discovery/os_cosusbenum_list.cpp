// Building the list: the kernel's device tree through find, or lsusb when configured.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/os_coscfg_number.h"
#include "discovery/os_cosusbenum_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_env.h"

namespace {

constexpr uint32_t kRecordsPerPool = 32;
constexpr const char* kLsusb = "/usr/bin/lsusb";
constexpr size_t kLsusbBuffer = 65536;
constexpr size_t kLineSize = 512;
constexpr const char* kStdbuf = "/usr/bin/stdbuf";
constexpr const char* kFind = "/usr/bin/find";
constexpr int32_t kSpawnFlags = 0x601;
constexpr size_t kPathLine = 1024;
// A slow tree (or a loaded machine) must not cut the walk short: only the end of find's output ends it.
constexpr uint32_t kLineTimeoutMs = 10000;
constexpr int32_t kReapMs = 1000;
constexpr size_t kIdText = 15;
// As long as udev reports it: the scan and the hot-plug events name a unit alike.
constexpr size_t kSerialText = 255;

// At most limit bytes of a small file, up to its first newline; empty when it cannot be read.
std::string ReadValue(const std::string& path, size_t limit)
{
    const OsFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    std::string value(limit, '\0');
    ssize_t count = 0;
    do {
        count = ::read(fd.Get(), value.data(), limit);
    } while (count < 0 && errno == EINTR);
    value.resize(count > 0 ? size_t(count) : 0);
    const size_t end = value.find_first_of("\r\n");
    if (end != std::string::npos)
        value.resize(end);
    value.resize(std::strlen(value.c_str()));
    return value;
}

bool ReplaceLast(std::string& path, const char* from, const char* to)
{
    const size_t at = path.rfind(from);
    if (at == std::string::npos)
        return false;
    path.replace(at, std::strlen(from), to);
    return true;
}

int32_t HexId(const std::string& text)
{
    return int32_t(std::strtoul(text.c_str(), nullptr, 16));
}

bool IsIdPair(const char* token)
{
    return std::strlen(token) >= 9 && token[4] == ':';
}

} // namespace

COsUsbEnumImpl::COsUsbEnumImpl()
    : m_poslnk(OS_NEW(COsLnk, uint32_t(sizeof(OsUsbFind)), kRecordsPerPool, OsLnkCompareCallback)),
      m_posusbfindCursor(nullptr)
{
    if (m_poslnk == nullptr)
        OS_LOG_ALWAYS("Nope nope nope...");
}

COsUsbEnumImpl::~COsUsbEnumImpl()
{
    OS_DELETE(m_poslnk);
}

OsUsbFind* COsUsbEnumImpl::GetFirst(const char* a_szCaller, const char* a_szFile, int a_iLine)
{
    if (m_poslnk == nullptr)
        return nullptr;
    m_posusbfindCursor =
        static_cast<OsUsbFind*>(m_poslnk->GetFirstAndLock(a_szCaller, a_szFile, a_iLine, false, false));
    return m_posusbfindCursor;
}

OsUsbFind* COsUsbEnumImpl::GetNext()
{
    if (m_poslnk == nullptr || m_posusbfindCursor == nullptr)
        return nullptr;
    m_posusbfindCursor = static_cast<OsUsbFind*>(m_poslnk->GetNext(m_posusbfindCursor));
    return m_posusbfindCursor;
}

void COsUsbEnumImpl::UpdateList()
{
    if (m_poslnk == nullptr)
        return;
    m_poslnk->Remove(nullptr, true, true);
    m_posusbfindCursor = nullptr;
    const bool lsusb = OsCfgNumber(OS_CFG_TAG_FORCEUSELSUSB, 0) != 0;
    if (lsusb && COsFile::Exists(kLsusb))
        ReadLsusb();
    else
        ReadDeviceTree();
}

void COsUsbEnumImpl::Add(const OsUsbFind& a_osusbfind)
{
    if (!m_poslnk->Add(&a_osusbfind, nullptr, false))
        OS_LOG_ERROR("usb>>> LinkCreate failed...");
}

void COsUsbEnumImpl::ReadLsusb()
{
    std::vector<char> buffer;
    try {
        buffer.assign(kLsusbBuffer, '\0');
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return;
    }
    FILE* pipe = nullptr;
    {
        // The shell that popen starts takes this process's environment whole.
        const OsEnvScope environment;
        pipe = ::popen("/usr/bin/lsusb 2>&1", "r");
    }
    if (pipe == nullptr) {
        OS_LOG_ERROR("usb>>> popen failed...%d", errno);
        return;
    }
    const size_t count = std::fread(buffer.data(), 1, kLsusbBuffer - 1, pipe);
    ::pclose(pipe);
    buffer[count] = '\0';

    char* lineState = nullptr;
    for (char* line = strtok_r(buffer.data(), "\r\n", &lineState); line != nullptr;
         line = strtok_r(nullptr, "\r\n", &lineState)) {
        char copy[kLineSize] = {};
        std::strncpy(copy, line, sizeof copy - 1);
        char* tokenState = nullptr;
        for (char* token = strtok_r(copy, " \t", &tokenState); token != nullptr;
             token = strtok_r(nullptr, " \t", &tokenState)) {
            if (!IsIdPair(token))
                continue;
            OsUsbFind record{};
            token[4] = '\0';
            record.lVid = int32_t(std::strtoul(token, nullptr, 16));
            record.lPid = int32_t(std::strtoul(token + 5, nullptr, 16));
            Add(record);
        }
    }
}

void COsUsbEnumImpl::ReadDeviceTree()
{
    const char* const root = COsFile::Exists("/sys/devices") ? "/sys/devices" : "/sys/bus/usb/devices";
    OsUnique<COsThread> child = OS_MAKE(COsThread);
    if (child == nullptr)
        return;
    const EOSSTS spawned = child->Spawn(kSpawnFlags, kStdbuf, kStdbuf, "-oL", "-eL", kFind, root, "-name", "idProduct",
                                        static_cast<const char*>(nullptr));
    if (spawned != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> Spawn failed...%d <%s>", int(spawned), root);
        return;
    }
    char line[kPathLine];
    for (;;) {
        size_t read = 0;
        const EOSSTS status = child->SpawnReadLine(line, sizeof line, &read, kLineTimeoutMs);
        if (status != OS_STS_SUCCESS) {
            if (status != OS_STS_PROCESSEXITED)
                OS_LOG_ERROR("usb>>> find ended early...%d", int(status));
            break;
        }
        line[sizeof line - 1] = '\0';
        line[std::strcspn(line, "\r\n")] = '\0';
        if (line[0] != '\0')
            AddDevice(line);
    }
    if (child->SpawnWait(kReapMs) != OS_STS_SUCCESS)
        child->SpawnStop(kReapMs);
}

void COsUsbEnumImpl::AddDevice(const char* a_szProductPath)
{
    std::string path = a_szProductPath;
    const std::string product = ReadValue(path, kIdText);
    if (!ReplaceLast(path, "idProduct", "idVendor"))
        return;
    const std::string vendor = ReadValue(path, kIdText);
    ReplaceLast(path, "idVendor", "serial");
    const std::string serial = ReadValue(path, kSerialText);
    // Hubs and other devices without a serial number are not scanners.
    if (vendor.empty() || product.empty() || serial.empty())
        return;
    OsUsbFind record{};
    record.lVid = HexId(vendor);
    record.lPid = HexId(product);
    if (record.lVid == 0 || record.lPid == 0)
        return;
    std::memcpy(record.szSerialNumber, serial.data(), serial.size());
    for (OsUsbFind* known =
             static_cast<OsUsbFind*>(m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, false, false));
         known != nullptr; known = static_cast<OsUsbFind*>(m_poslnk->GetNext(known))) {
        if (known->lVid == record.lVid && known->lPid == record.lPid &&
            std::strcmp(known->szSerialNumber, record.szSerialNumber) == 0)
            return;
    }
    Add(record);
}
