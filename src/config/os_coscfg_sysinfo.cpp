// System facts: operating system, distribution, memory, processors, root volume and host name.
#include <cpuid.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_pathutil.h"
#include "os_coscfg.h"
#include "runtime/os_base_log.h"

using namespace oscfg;

namespace {

constexpr int32_t kPlatformLinux = 3;
constexpr size_t kRawSize = 8192;
constexpr size_t kReleaseFileSize = 64 * 1024;

enum EOSDISTRIBUTION : int32_t
{
    OS_DISTRIBUTION_UNKNOWN = 1,
    OS_DISTRIBUTION_CENTOS = 2,
    OS_DISTRIBUTION_DEBIAN = 3,
    OS_DISTRIBUTION_FEDORA = 4,
    OS_DISTRIBUTION_GENTOO = 5,
    OS_DISTRIBUTION_KYLIN = 6,
    OS_DISTRIBUTION_MANDRAKE = 7,
    OS_DISTRIBUTION_NEOKYLIN = 8,
    OS_DISTRIBUTION_REDHAT = 9,
    OS_DISTRIBUTION_SLACKWARE = 10,
    OS_DISTRIBUTION_SUSE = 11,
    OS_DISTRIBUTION_UBUNTU = 12,
    OS_DISTRIBUTION_UOS = 13,
    OS_DISTRIBUTION_YELLOWDOG = 14,
};

// One processor; the feature flags are indexed by the EOSCFGINFO id of each.
struct CpuRecord
{
    int32_t lIndex = 0;
    char szVendor[13] = {};
    char szVendorName[13] = {};
    char szHyperVendor[13] = {};
    char szModel[49] = {};
    int32_t lFamily = 0;
    int32_t lModel = 0;
    int32_t lStepping = 0;
    int32_t lMhz = 0;
    int32_t lCacheSize = 0;
    int32_t lLevel = 0;
    int32_t lProcessBits = 64;
    int32_t lMachineBits = 64;
    uint8_t au8Flag[OS_CFGINFO_CPU_IS_HYPERTHREADING + 1] = {};
};

struct SystemInfo
{
    int32_t lDistribution = OS_DISTRIBUTION_UNKNOWN;
    std::string szOsName;
    std::string szRaw;
    char szVersion[16] = {};
    char szKernelVersion[16] = {};
    std::vector<CpuRecord> aCpu;
    int32_t lCpuCount = 1;
};

SystemInfo s_info;
std::recursive_mutex s_infoLock;
// 0 not loaded, 1 loading (a reader on the loading thread sees what is there), 2 loaded.
std::atomic<int> s_infoState{0};

std::atomic<int64_t> s_i64TotalPhysical{0};
std::atomic<int64_t> s_i64AvailablePhysical{0};
std::atomic<int64_t> s_i64TotalVirtual{0};
std::atomic<int64_t> s_i64AvailableVirtual{0};
std::atomic<int32_t> s_lMemoryLoad{100};

int LeadingNumber(std::string_view text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

void LoadVersion()
{
    utsname names{};
    if (::uname(&names) != 0)
        return;
    std::string version;
    std::string_view release = names.release;
    while (true) {
        const size_t dot = release.find('.');
        char part[16];
        (void)std::snprintf(part, sizeof part, "%02d", LeadingNumber(release.substr(0, dot)) % 100);
        version += part;
        if (dot == std::string_view::npos)
            break;
        release.remove_prefix(dot + 1);
    }
    version += "00000000";
    version.resize(8);
    CopyOut(s_info.szVersion, sizeof s_info.szVersion, version);
    CopyOut(s_info.szKernelVersion, sizeof s_info.szKernelVersion, version);
}

int32_t DistributionOf(const std::string& name)
{
    static const std::pair<const char*, EOSDISTRIBUTION> exact[] = {
        {"debian", OS_DISTRIBUTION_DEBIAN},       {"fedora", OS_DISTRIBUTION_FEDORA},
        {"gentoo", OS_DISTRIBUTION_GENTOO},       {"kylin", OS_DISTRIBUTION_KYLIN},
        {"mandrake", OS_DISTRIBUTION_MANDRAKE},   {"neokylin", OS_DISTRIBUTION_NEOKYLIN},
        {"redhat", OS_DISTRIBUTION_REDHAT},       {"slackware", OS_DISTRIBUTION_SLACKWARE},
        {"ubuntu", OS_DISTRIBUTION_UBUNTU},       {"uos", OS_DISTRIBUTION_UOS},
        {"yellowdog", OS_DISTRIBUTION_YELLOWDOG},
    };
    if (name.find("suse") != std::string::npos)
        return OS_DISTRIBUTION_SUSE;
    for (const auto& [text, number] : exact)
        if (name == text)
            return number;
    return OS_DISTRIBUTION_UNKNOWN;
}

// "major.minor..." as "%02d%02d".
std::string TwoNumbers(std::string_view text)
{
    const int major = LeadingNumber(text);
    const size_t dot = text.find('.');
    const int minor = dot == std::string_view::npos ? 0 : LeadingNumber(text.substr(dot + 1));
    char out[32];
    (void)std::snprintf(out, sizeof out, "%02d%02d", major, minor);
    return out;
}

// A release file of KEY=VALUE lines; the raw description keeps it with tabs for newlines.
bool LoadKeyValueRelease(const char* path, const char* nameKey, const char* versionKey)
{
    std::string text;
    if (!ReadText(path, text, kRawSize - 1))
        return false;
    for (char& c : text)
        if (c == '\n')
            c = '\t';
    s_info.szRaw = text;
    std::string name;
    std::string version;
    bool haveName = false;
    bool haveVersion = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\t', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!haveName && IStartsWith(line, nameKey)) {
            name = Lower(Trim(line.substr(std::strlen(nameKey))));
            std::erase(name, '"');
            haveName = true;
        } else if (!haveVersion && IStartsWith(line, versionKey)) {
            std::string value = Lower(Trim(line.substr(std::strlen(versionKey))));
            value = value.substr(0, value.find(' '));
            value = value.substr(0, value.find('_'));
            std::erase(value, '"');
            std::erase(value, 'v');
            version = TwoNumbers(value);
            haveVersion = true;
        }
        if (haveName && haveVersion) {
            s_info.szOsName = name + version;
            s_info.lDistribution = DistributionOf(name);
            return true;
        }
    }
    return false;
}

std::string ReleaseName(EOSDISTRIBUTION number, long major, long minor)
{
    char name[64] = {};
    switch (number) {
    case OS_DISTRIBUTION_SUSE:
        (void)std::snprintf(name, sizeof name, "suse%02ld%02ld", major, minor);
        break;
    case OS_DISTRIBUTION_MANDRAKE:
        (void)std::snprintf(name, sizeof name, "mandrake%02ld%02ld", major, minor);
        break;
    case OS_DISTRIBUTION_CENTOS:
        (void)std::snprintf(name, sizeof name, "centos%02ld%02ld", major, minor);
        break;
    case OS_DISTRIBUTION_FEDORA:
        (void)std::snprintf(name, sizeof name, "fedora%02ld%02ld", major, minor);
        break;
    case OS_DISTRIBUTION_REDHAT:
        (void)std::snprintf(name, sizeof name, "redhat%02ld%02ld", major, minor);
        break;
    case OS_DISTRIBUTION_NEOKYLIN:
        (void)std::snprintf(name, sizeof name, "neokylin%02ld%02ld", major, minor);
        break;
    default:
        break;
    }
    return name;
}

// The older release files: the first that opens wins.
void LoadReleaseFiles()
{
    struct ReleaseFile
    {
        const char* path;
        EOSDISTRIBUTION number;
        const char* word; // the version follows this word; null: no version is read
        const char* name;
    };
    static const ReleaseFile files[] = {
        {"/etc/SuSE-release", OS_DISTRIBUTION_SUSE, "VERSION", "suse"},
        {"/etc/mandrake-release", OS_DISTRIBUTION_MANDRAKE, "release", "mandrake"},
        {"/etc/centos-release", OS_DISTRIBUTION_CENTOS, "release", "centos"},
        {"/etc/fedora-release", OS_DISTRIBUTION_FEDORA, "release", "fedora"},
        {"/etc/redhat-release", OS_DISTRIBUTION_REDHAT, "release", "redhat"},
        {"/etc/slackware-release", OS_DISTRIBUTION_SLACKWARE, nullptr, nullptr},
        {"/etc/debian-release", OS_DISTRIBUTION_DEBIAN, nullptr, nullptr},
        {"/etc/system-release", OS_DISTRIBUTION_NEOKYLIN, " ", "neokylin"},
        {"/etc/yellowdog-release", OS_DISTRIBUTION_YELLOWDOG, nullptr, nullptr},
        {"/etc/gentoo-release", OS_DISTRIBUTION_GENTOO, nullptr, nullptr},
    };
    for (const ReleaseFile& file : files) {
        std::string text;
        if (!ReadText(file.path, text, kReleaseFileSize))
            continue;
        if (file.number == OS_DISTRIBUTION_NEOKYLIN && !text.empty() && !IContains(text, "NeoKylin"))
            continue;
        s_info.lDistribution = file.number;
        if (file.word == nullptr)
            return;
        std::string_view rest = text;
        if (file.number == OS_DISTRIBUTION_SUSE) {
            const size_t line = rest.find("VERSION");
            rest = line == std::string_view::npos ? std::string_view() : rest.substr(line);
            rest = rest.substr(0, rest.find('\n'));
            const size_t equals = rest.rfind('=');
            rest = equals == std::string_view::npos ? std::string_view() : rest.substr(equals + 1);
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        } else if (file.number == OS_DISTRIBUTION_NEOKYLIN) {
            rest = rest.substr(0, rest.find('\n'));
            size_t at = 0;
            while (at + 1 < rest.size() && !(rest[at] == ' ' && rest[at + 1] >= '0' && rest[at + 1] <= '9'))
                ++at;
            rest = at + 1 < rest.size() ? rest.substr(at + 1) : std::string_view();
        } else {
            const size_t word = rest.find(file.word);
            rest = word == std::string_view::npos ? std::string_view() : rest.substr(word + std::strlen(file.word));
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
        const long major = LeadingNumber(rest);
        const size_t dot = rest.find('.');
        const long minor = dot == std::string_view::npos ? 0 : LeadingNumber(rest.substr(dot + 1));
        s_info.szOsName = ReleaseName(file.number, major, minor);
        return;
    }
}

void LoadDistribution()
{
    if (LoadKeyValueRelease("/etc/os-release", "NAME=", "VERSION="))
        return;
    if (LoadKeyValueRelease("/etc/lsb-release", "DISTRIB_ID=", "DISTRIB_RELEASE="))
        return;
    LoadReleaseFiles();
}

void Registers(uint32_t leaf, uint32_t out[4])
{
    __cpuid_count(leaf, 0, out[0], out[1], out[2], out[3]);
}

void Text12(char* target, uint32_t a, uint32_t b, uint32_t c)
{
    std::memcpy(target, &a, 4);
    std::memcpy(target + 4, &b, 4);
    std::memcpy(target + 8, &c, 4);
    target[12] = '\0';
}

void LoadProcessor(CpuRecord& cpu)
{
    uint32_t r[4] = {}; // eax, ebx, ecx, edx
    Registers(0, r);
    Text12(cpu.szVendor, r[1], r[3], r[2]);
    Registers(1, r);
    cpu.lFamily = int32_t((r[0] >> 8) & 0xF);
    cpu.lModel = int32_t((r[0] >> 4) & 0xF);
    cpu.lStepping = int32_t(r[0] & 0xF);
    const uint32_t ecx = r[2];
    const uint32_t edx = r[3];
    const auto bit = [](uint32_t word, int n) { return uint8_t((word >> n) & 1u); };
    cpu.au8Flag[OS_CFGINFO_CPU_IS_FPU] = bit(edx, 0);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_MMX] = bit(edx, 23);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_SSE] = bit(edx, 25);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_SSE2] = bit(edx, 26);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_HYPERTHREADING] = bit(edx, 28);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_SSE3] = bit(ecx, 0);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_SSSE3] = bit(ecx, 9);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_SSE41] = bit(ecx, 19);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_SSE42] = bit(ecx, 20);
    cpu.au8Flag[OS_CFGINFO_CPU_IS_POPCNT] = bit(ecx, 23);
    if (bit(ecx, 31) != 0) {
        Registers(0x40000000, r);
        Text12(cpu.szHyperVendor, r[1], r[2], r[3]);
    }
    Registers(0x80000000, r);
    const uint32_t highest = r[0];
    if (highest >= 0x80000001) {
        Registers(0x80000001, r);
        cpu.au8Flag[OS_CFGINFO_CPU_IS_SSE4A] = bit(r[2], 6);
        cpu.au8Flag[OS_CFGINFO_CPU_IS_3DNOW] = bit(r[3], 31);
    }
    if (highest >= 0x80000004) {
        char model[49] = {};
        for (uint32_t leaf = 0; leaf < 3; ++leaf) {
            Registers(0x80000002 + leaf, r);
            std::memcpy(model + leaf * 16, r, 16);
        }
        CopyOut(cpu.szModel, sizeof cpu.szModel, Trim(model));
    }
    if (highest >= 0x80000006) {
        Registers(0x80000006, r);
        cpu.lCacheSize = int32_t(r[2] >> 16);
    }
}

void LoadProcessors()
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    s_info.lCpuCount = online < 1 ? 1 : int32_t(online);
    s_info.aCpu.assign(size_t(s_info.lCpuCount) + 1, CpuRecord{});
    LoadProcessor(s_info.aCpu[0]);
    for (int32_t i = 1; i < s_info.lCpuCount; ++i) {
        s_info.aCpu[size_t(i)] = s_info.aCpu[0];
        s_info.aCpu[size_t(i)].lIndex = i;
    }
    std::string text;
    const long limit = std::strtol(Env("VTX_FORCECPUINFO").c_str(), nullptr, 10);
    if (!ReadText("/proc/cpuinfo", text, limit > 0 ? size_t(limit) : 1000000))
        return;
    long current = -1;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos)
            continue;
        const std::string key = Trim(line.substr(0, colon));
        const std::string value(line.substr(colon + 2));
        if (key == "processor") {
            current = std::strtol(value.c_str(), nullptr, 10);
            if (current >= 0 && current < s_info.lCpuCount)
                s_info.aCpu[size_t(current)].lIndex = int32_t(current);
        } else if (key == "cpu MHz" && current >= 0 && current < s_info.lCpuCount) {
            s_info.aCpu[size_t(current)].lMhz = int32_t(std::strtol(value.c_str(), nullptr, 10));
        }
    }
}

void LoadMemory()
{
    std::string text;
    if (!ReadText("/proc/meminfo", text, 65535))
        return;
    int64_t total = 0;
    int64_t free = 0;
    const auto field = [&](const char* name, std::atomic<int64_t>& target) {
        const std::string key = std::string("\n") + name + ":";
        size_t at = ("\n" + text).find(key);
        if (at == std::string::npos)
            return int64_t(-1);
        at += key.size() - 1;
        const int64_t kib = std::strtoll(text.c_str() + at, nullptr, 10);
        target = kib * 1024;
        return kib;
    };
    total = field("MemTotal", s_i64TotalPhysical);
    free = field("MemFree", s_i64AvailablePhysical);
    field("SwapTotal", s_i64TotalVirtual);
    field("SwapFree", s_i64AvailableVirtual);
    // A total too small to take a hundredth of gives full load instead of a division by zero.
    if (total < 100 || free < 0)
        s_lMemoryLoad = 100;
    else
        s_lMemoryLoad = int32_t(100 - free / (total / 100));
}

void EnsureLoaded()
{
    if (s_infoState.load(std::memory_order_acquire) == 2)
        return;
    std::lock_guard guard(s_infoLock);
    if (s_infoState.load(std::memory_order_relaxed) != 0)
        return;
    s_infoState.store(1, std::memory_order_relaxed);
    s_info.lDistribution = OS_DISTRIBUTION_UNKNOWN;
    s_info.szOsName = "LINUX";
    LoadVersion();
    LoadDistribution();
    if (s_info.szRaw.empty())
        s_info.szRaw = s_info.szOsName;
    LoadProcessors();
    LoadMemory();
    s_infoState.store(2, std::memory_order_release);
}

bool IsProcessorFact(EOSCFGINFO id)
{
    return (id >= OS_CFGINFO_CPU_CACHESIZE && id <= OS_CFGINFO_CPU_STEPPING) ||
           (id >= OS_CFGINFO_CPU_VENDORSTRING && id <= OS_CFGINFO_CPU_IS_HYPERTHREADING) ||
           id == OS_CFGINFO_CPU_VENDORNAMESTRING;
}

const CpuRecord* Processor(int index)
{
    if (index < 0 || index >= s_info.lCpuCount || s_info.aCpu.empty())
        return nullptr;
    return &s_info.aCpu[size_t(index)];
}

struct Volume
{
    std::string device = "/";
    std::string serial;
};

const Volume& RootVolume()
{
    static const Volume s_volume = [] {
        Volume volume;
        std::string mounts;
        ReadText("/proc/mounts", mounts, kReleaseFileSize);
        constexpr std::string_view prefix = "/dev/disk/by-uuid/";
        size_t start = 0;
        while (start < mounts.size()) {
            size_t end = mounts.find('\n', start);
            if (end == std::string::npos)
                end = mounts.size();
            const std::string_view line(mounts.data() + start, end - start);
            start = end + 1;
            if (line.starts_with(prefix) && line.find(" / ") != std::string_view::npos) {
                volume.serial = line.substr(prefix.size(), 36);
                break;
            }
        }
        OS_LOG_DEBUG("OS_CFGINFO_VOLUME_DEVICEID.............<%s>", volume.device.c_str());
        OS_LOG_DEBUG("OS_CFGINFO_VOLUME_SERIALNUMBER.........<%s>", volume.serial.c_str());
        return volume;
    }();
    return s_volume;
}

const std::string& HostName()
{
    static const std::string s_host = [] {
        char name[512] = {};
        ::gethostname(name, sizeof name - 1);
        std::string host = name;
        host = host.substr(0, host.find('.'));
        OS_LOG_DEBUG("OS_CFGINFO_NETWORK_HOSTNAME...........%s", host.c_str());
        return host;
    }();
    return s_host;
}

const std::string& UserName()
{
    static const std::string s_user = COsCfg::GetUsername();
    return s_user;
}

enum class Accessor
{
    Long,
    LongLong,
    Bool,
};

void LogUnsupported(Accessor who, EOSCFGINFO id)
{
    if (who == Accessor::Long)
        OS_LOG_ERROR("COsCfg::InfoGetLong: Unsupported...%d", int(id));
    else if (who == Accessor::LongLong)
        OS_LOG_ERROR("COsCfg::InfoGetLongLong: Unsupported...%d", int(id));
    else
        OS_LOG_ERROR("COsCfg::InfoGetBool: Unsupported...%d", int(id));
}

void LogUnsupportedIndex(Accessor who, int index)
{
    if (who == Accessor::Long)
        OS_LOG_ERROR("COsCfg::InfoGetLong: Unsupported...%ld >= %ld", long(index), long(s_info.lCpuCount));
    else if (who == Accessor::LongLong)
        OS_LOG_ERROR("COsCfg::InfoGetLongLong: Unsupported...%ld >= %ld", long(index), long(s_info.lCpuCount));
    else
        OS_LOG_ERROR("COsCfg::InfoGetBool: Unsupported...%ld >= %ld", long(index), long(s_info.lCpuCount));
}

// A number that one processor's record holds.
int64_t ProcessorNumber(const CpuRecord& cpu, EOSCFGINFO id)
{
    switch (id) {
    case OS_CFGINFO_CPU_CACHESIZE:
        return cpu.lCacheSize;
    case OS_CFGINFO_CPU_FAMILY:
        return cpu.lFamily;
    case OS_CFGINFO_CPU_LEVEL:
        return cpu.lLevel;
    case OS_CFGINFO_CPU_MODEL:
        return cpu.lModel;
    case OS_CFGINFO_CPU_MHZ:
        return cpu.lMhz;
    case OS_CFGINFO_CPU_STEPPING:
        return cpu.lStepping;
    case OS_CFGINFO_CPU_PROCESSBITS:
        return cpu.lProcessBits;
    case OS_CFGINFO_CPU_MACHINEBITS:
        return cpu.lMachineBits;
    default:
        return cpu.au8Flag[id];
    }
}

// The numeric facts; false for an id that has none.
bool Number(EOSCFGINFO id, int index, int64_t& value, Accessor who, bool log)
{
    if (IsProcessorFact(id) && id != OS_CFGINFO_CPU_MODELSTRING && id != OS_CFGINFO_CPU_VENDORSTRING &&
        id != OS_CFGINFO_CPU_HYPERVENDORSTRING && id != OS_CFGINFO_CPU_VENDORNAMESTRING) {
        const CpuRecord* const cpu = Processor(index);
        if (cpu == nullptr) {
            if (log)
                LogUnsupportedIndex(who, index);
            return false;
        }
        value = ProcessorNumber(*cpu, id);
        return true;
    }
    switch (int(id)) {
    case OS_CFGINFO_OS_DISTRIBUTION:
        value = s_info.lDistribution;
        return true;
    case 6:
    case 8:
    case 44:
        value = 0;
        return true;
    case OS_CFGINFO_OS_PLATFORM:
        value = kPlatformLinux;
        return true;
    case OS_CFGINFO_MEM_LOAD:
        value = s_lMemoryLoad;
        return true;
    case OS_CFGINFO_CPU_TOTAL:
        value = s_info.lCpuCount;
        return true;
    default:
        break;
    }
    if (log)
        LogUnsupported(who, id);
    return false;
}

} // namespace

void COsCfgImpl::LoadSystemInfo()
{
    EnsureLoaded();
}

void COsCfgImpl::CleanupSystemInfo()
{
    std::lock_guard guard(s_infoLock);
    s_info = SystemInfo{};
    s_infoState.store(0, std::memory_order_release);
}

const char* COsCfg::InfoGetString(EOSCFGINFO id, int index, bool log)
{
    EnsureLoaded();
    switch (int(id)) {
    case OS_CFGINFO_OS_BUILDSTRING:
        return "0";
    case OS_CFGINFO_OS_NAMESTRING:
        return s_info.szOsName.c_str();
    case OS_CFGINFO_OS_VERSIONSTRING:
        return s_info.szVersion;
    case OS_CFGINFO_OS_KERNELVERSIONSTRING:
        return s_info.szKernelVersion;
    case OS_CFGINFO_OS_USERNAME:
        return UserName().c_str();
    case OS_CFGINFO_VOLUME_DEVICEID:
        return RootVolume().device.c_str();
    case OS_CFGINFO_VOLUME_SERIALNUMBER:
        return RootVolume().serial.c_str();
    case OS_CFGINFO_NETWORK_HOSTNAME:
        return HostName().c_str();
    case OS_CFGINFO_OS_NAMERAWSTRING:
        return s_info.szRaw.c_str();
    case OS_CFGINFO_CPU_MODELSTRING:
    case OS_CFGINFO_CPU_VENDORSTRING:
    case OS_CFGINFO_CPU_HYPERVENDORSTRING:
    case OS_CFGINFO_CPU_VENDORNAMESTRING: {
        if (s_info.aCpu.empty())
            return "***none***";
        const CpuRecord* const cpu = Processor(index);
        if (cpu == nullptr) {
            if (log)
                OS_LOG_ERROR("COsCfg::InfoGetString: Unsupported...%d %ld >= %ld", int(id), long(index),
                             long(s_info.lCpuCount));
            return "(nodata)";
        }
        if (id == OS_CFGINFO_CPU_MODELSTRING)
            return cpu->szModel;
        if (id == OS_CFGINFO_CPU_VENDORSTRING)
            return cpu->szVendor;
        if (id == OS_CFGINFO_CPU_HYPERVENDORSTRING)
            return cpu->szHyperVendor;
        return cpu->szVendorName;
    }
    default:
        break;
    }
    if (log)
        OS_LOG_ERROR("COsCfg::InfoGetString: Unsupported...%d", int(id));
    return "(nodata)";
}

int32_t COsCfg::InfoGetLong(EOSCFGINFO id, int index, bool log)
{
    EnsureLoaded();
    if (id == OS_CFGINFO_OS_KERNELVERSIONSTRING)
        return int32_t(std::strtol(s_info.szKernelVersion, nullptr, 10));
    int64_t value = 0;
    return Number(id, index, value, Accessor::Long, log) ? int32_t(value) : 0;
}

int64_t COsCfg::InfoGetLongLong(EOSCFGINFO id, int index, bool log)
{
    EnsureLoaded();
    switch (int(id)) {
    case OS_CFGINFO_MEM_AVAILABLEPHYSICAL:
    case OS_CFGINFO_MEM_AVAILABLEVIRTUAL:
    case OS_CFGINFO_MEM_AVAILABLEPAGEFILE:
    case OS_CFGINFO_MEM_LOAD:
        LoadMemory();
        break;
    default:
        break;
    }
    switch (int(id)) {
    case OS_CFGINFO_MEM_TOTALPHYSICAL:
        return s_i64TotalPhysical;
    case OS_CFGINFO_MEM_AVAILABLEPHYSICAL:
        return s_i64AvailablePhysical;
    case OS_CFGINFO_MEM_TOTALVIRTUAL:
        return s_i64TotalVirtual;
    case OS_CFGINFO_MEM_AVAILABLEVIRTUAL:
        return s_i64AvailableVirtual;
    case OS_CFGINFO_MEM_TOTALPAGEFILE:
    case OS_CFGINFO_MEM_AVAILABLEPAGEFILE:
        return 0;
    default:
        break;
    }
    int64_t value = 0;
    return Number(id, index, value, Accessor::LongLong, log) ? value : 0;
}

bool COsCfg::InfoGetBool(EOSCFGINFO id, int index, bool log)
{
    EnsureLoaded();
    const bool flag =
        (id >= OS_CFGINFO_CPU_IS_FPU && id <= OS_CFGINFO_CPU_IS_3DNOW) || id == OS_CFGINFO_CPU_IS_HYPERTHREADING;
    if (!flag) {
        if (log)
            LogUnsupported(Accessor::Bool, id);
        return false;
    }
    int64_t value = 0;
    return Number(id, index, value, Accessor::Bool, log) && value != 0;
}

int32_t COsCfg::NumberOfProcessors()
{
    return InfoGetLong(OS_CFGINFO_CPU_TOTAL, 0, true);
}

bool COsCfg::PcIsServerSystem()
{
    return false;
}
