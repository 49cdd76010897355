// The header that opens a new log file: machine, program and versions, before the message that triggered it.
#include "runtime/os_coslog_header.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosresource.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_costhread.h"

namespace {

constexpr const char* kLibraryVersion = "19.16.0.0";
constexpr const char* kIntegrityNames[] = {"undefined", "protected-low",  "low",  "protected-medium",
                                           "medium",    "protected-high", "high", "last"};

struct HeaderFacts
{
    char szCd[65] = {};
    char szProgram[512] = {};
    char szVersionCfg[32] = {};
    char szVersion[32] = {};
    char szVersionSimple[32] = {};
    char szOwnVersion[32] = {};
    char szOwnVersionSimple[32] = {};
};

class HeaderWriter
{
public:
    HeaderWriter(COsLogImpl& impl, LogMessageTemp& slot) : m_impl(impl), m_slot(slot)
    {
        m_state = impl.m_pu8DsState != nullptr ? *impl.m_pu8DsState : impl.m_u8DsState;
    }

    // One line: the prefix (extended with a zero field when asked), the text, CR LF, in a single write.
    void Write(bool extended, const char* format, ...) OS_PRINTF(3, 4)
    {
        char* const buffer = m_slot.pszBuffer;
        const size_t size = size_t(m_slot.iBufferSize);
        // In zero-fields mode the header's prefixes carry zeros too, so that logs of two runs compare.
        const bool zero = (m_impl.m_u32Level.load(std::memory_order_relaxed) & OS_LOGLEVEL_ZEROFIELDS) != 0;
        const OsTimeRecord t = zero ? OsTimeRecord{} : m_slot.timerecord;
        const int32_t error = zero ? 0 : m_slot.iErrno;
        if (zero)
            m_sequence = 0;
        const int prefix =
            extended
                ? COsLog::LogSStrPrintf(buffer, size, "%05d %02d%02d%02d%03d%03d %-32.32s %5d %5d T%04llu S%d V%c ",
                                        int(m_sequence), t.u16Hour, t.u16Minute, t.u16Second, t.u16Millisecond, 0,
                                        m_slot.szModule, m_slot.iLine, error,
                                        (unsigned long long)m_slot.u64ThreadId.load(), int(m_state), m_slot.cFlag)
                : COsLog::LogSStrPrintf(buffer, size, "%05ld %02d%02d%02d%03d %-32.32s %5d %5d T%04llu S%d V%c ",
                                        long(m_sequence), t.u16Hour, t.u16Minute, t.u16Second, t.u16Millisecond,
                                        m_slot.szModule, m_slot.iLine, error,
                                        (unsigned long long)m_slot.u64ThreadId.load(), int(m_state), m_slot.cFlag);
        m_last = m_sequence++;
        if (prefix < 0)
            return;
        va_list args;
        va_start(args, format);
        char text[8192];
        const int length = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (length < 0 || size_t(length) >= sizeof text) {
            (void)std::fprintf(stderr, "LogSStrCatf failed...<%s>", format);
            (void)std::fflush(stderr);
            return;
        }
        if (COsLog::LogSStrCatf(buffer, size, "%s\r\n", text) < 0)
            return;
        const ssize_t written = ::write(m_slot.iFd, buffer, std::strlen(buffer));
        (void)written;
    }

    uint32_t Last() const { return m_last; }

private:
    COsLogImpl& m_impl;
    LogMessageTemp& m_slot;
    uint8_t m_state = 0;
    uint32_t m_sequence = 0;
    uint32_t m_last = 0;
};

const char* OrText(const char* text, const char* otherwise)
{
    return text[0] != '\0' ? text : otherwise;
}

void ReadProgramPath(char (&program)[512])
{
    char procPath[64];
    (void)std::snprintf(procPath, sizeof procPath, "/proc/%llu/cmdline", (unsigned long long)getpid());
    const int fd = ::open(procPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t got = ::read(fd, program, sizeof program - 1);
    ::close(fd);
    program[got > 0 ? size_t(got) : 0] = '\0';
}

void ReadResourceVersions(const char* file, char (&version)[32], char (&simple)[32])
{
    COsResource resource;
    if (resource.GetVersion(file, version, sizeof version, "VERSION", true) != OS_STS_SUCCESS)
        version[0] = '\0';
    if (resource.GetVersion(file, simple, sizeof simple, "VERSIONSIMPLE", true) != OS_STS_SUCCESS)
        simple[0] = '\0';
}

void ConfigVersion(char (&text)[32])
{
    int32_t fields[4] = {};
    if (COsCfg* const cfg = g_poscfg) {
        for (uint32_t i = 0; i < 4; ++i)
            fields[i] =
                int32_t(std::strtol(cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VERSION_MAJORNUM + i), nullptr, 10));
    }
    COsString::StrConvertVersionFromFields(text, sizeof text, true, fields[0], fields[1], fields[2], fields[3]);
}

// The value CD of section "versions" of the setup file. Read directly, not through the profile cache: the
// message that triggered the header may come from a thread that holds the cache's lock.
void ReadSetupCd(char (&cd)[65])
{
    char setup[512] = {};
    if (g_poscfg == nullptr ||
        COsCfg::GetPath(setup, sizeof setup, OS_PATH_READABLE_FILE_MODELDIR_SETUPTXT) != OS_STS_SUCCESS)
        return;
    FILE* const file = std::fopen(setup, "rb");
    if (file == nullptr)
        return;
    char line[1024];
    bool inVersions = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        char* text = line;
        while (*text == ' ' || *text == '\t')
            ++text;
        text[std::strcspn(text, "\r\n")] = '\0';
        if (text[0] == '[') {
            inVersions = strncasecmp(text, "[versions]", 10) == 0;
            continue;
        }
        char* const equals = std::strchr(text, '=');
        if (!inVersions || equals == nullptr)
            continue;
        char* end = equals;
        while (end > text && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        if (end - text != 2 || strncasecmp(text, "CD", 2) != 0)
            continue;
        const char* value = equals + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        size_t length = std::strlen(value);
        while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t'))
            --length;
        (void)std::snprintf(cd, sizeof cd, "%.*s", int(length), value);
        break;
    }
    (void)std::fclose(file);
}

void GatherFacts(HeaderFacts& facts, bool library)
{
    ReadSetupCd(facts.szCd);
    ReadProgramPath(facts.szProgram);
    if (!library) {
        ConfigVersion(facts.szVersionCfg);
        ReadResourceVersions(OS_RESOURCE_LOCAL, facts.szVersion, facts.szVersionSimple);
        return;
    }
    if (facts.szProgram[0] != '\0')
        ReadResourceVersions(facts.szProgram, facts.szVersion, facts.szVersionSimple);
    ReadResourceVersions(OS_RESOURCE_LOCAL, facts.szOwnVersion, facts.szOwnVersionSimple);
}

// The computer and its system.
void WriteSystemLines(HeaderWriter& writer)
{
    const int32_t machineBits = COsCfg::InfoGetLong(OS_CFGINFO_CPU_MACHINEBITS, 0, false);
    const int32_t integrity = COsThread::GetProcessIntegrity();
    const char* const integrityName =
        integrity >= 0 && integrity < int32_t(std::size(kIntegrityNames)) ? kIntegrityNames[integrity] : "undefined";
    writer.Write(
        false,
        "### systemInfo <arch:%d ps:%d pmask:0x%08lx ncpu:%d cputype:%d cpulevel:%d cpurev:%d "
        "bits:proc-%d/mach-%d spd:~%d pid:%llu pmem:%lld/%lld vmem:%lld/%lld memload:%d integrity:%s>",
        machineBits == 64 ? 9 : 0, int(sysconf(_SC_PAGESIZE)), 0ul, COsCfg::InfoGetLong(OS_CFGINFO_CPU_TOTAL, 0, false),
        COsCfg::InfoGetLong(OS_CFGINFO_CPU_MODEL, 0, false), COsCfg::InfoGetLong(OS_CFGINFO_CPU_LEVEL, 0, false), 0,
        COsCfg::InfoGetLong(OS_CFGINFO_CPU_PROCESSBITS, 0, false), machineBits,
        COsCfg::InfoGetLong(OS_CFGINFO_CPU_MHZ, 0, false), (unsigned long long)getpid(),
        (long long)COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_TOTALPHYSICAL, 0, false),
        (long long)COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_AVAILABLEPHYSICAL, 0, false),
        (long long)COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_TOTALVIRTUAL, 0, false),
        (long long)COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_AVAILABLEVIRTUAL, 0, false),
        COsCfg::InfoGetLong(OS_CFGINFO_MEM_LOAD, 0, false), integrityName);

    const char* osName = COsCfg::InfoGetString(OS_CFGINFO_OS_NAMESTRING, 0, false);
    const char* kernel = COsCfg::InfoGetString(OS_CFGINFO_OS_KERNELVERSIONSTRING, 0, false);
    writer.Write(true, "### osInfo <Os:%s Kernel:%s>", osName != nullptr ? osName : "",
                 kernel != nullptr ? kernel : "");
}

// The program and, in a library, the library itself.
void WriteProgramLines(HeaderWriter& writer, bool library)
{
    HeaderFacts facts;
    GatherFacts(facts, library);
    writer.Write(false, "### appInfo <%s> cd=%s versioncfg=%s versionresource=%s versionsimple=%s", facts.szProgram,
                 OrText(facts.szCd, "(n/a)"), OrText(facts.szVersionCfg, "(n/a)"), OrText(facts.szVersion, "(none)"),
                 OrText(facts.szVersionSimple, "(none)"));
    if (library) {
        Dl_info info{};
        const void* locator = reinterpret_cast<const void*>(g_oscfglocatorfunction);
        const bool found = locator != nullptr && dladdr(locator, &info) != 0;
        writer.Write(false, "### dllInfo <%s> %p cd=%s versioncfg=%s versionresource=%s versionsimple=%s",
                     found && info.dli_fname != nullptr ? info.dli_fname : "", found ? info.dli_fbase : nullptr,
                     OrText(facts.szCd, "(n/a)"), facts.szVersionCfg, OrText(facts.szOwnVersion, "(none)"),
                     OrText(facts.szOwnVersionSimple, "(none)"));
    }
}

} // namespace

void OsLogWriteHeader(COsLogImpl& impl, LogMessageTemp& slot, const char* logPath)
{
    // No other thread logs while the header is written, and nothing this header calls is logged. Only an active log
    // turns busy: one disabled or constructed anew since this line was admitted keeps the others out already, and
    // busy in its place would let a Setup revive a disabled log and make a child forked meanwhile active.
    int64_t previous = OS_LOGSTATE_ACTIVE;
    COsLogImpl::s_lHopeless.compare_exchange_strong(previous, OS_LOGSTATE_BUSY);
    if (impl.m_u32Preserve == 0) {
        const int truncated = ::ftruncate(slot.iFd, 0);
        (void)truncated;
    }
    HeaderWriter writer(impl, slot);
    const OsTimeRecord& t = slot.timerecord;
    // Setup may rewrite the filter while this thread writes the header.
    char filter[sizeof impl.m_szFilterDisplay];
    COsSync::SpinLock(&impl.m_filterLock);
    std::memcpy(filter, impl.m_szFilterDisplay, sizeof filter);
    COsSync::SpinUnlock(&impl.m_filterLock);
    filter[sizeof filter - 1] = '\0';
    writer.Write(false, "### (%04d/%02d/%02d %02d:%02d:%02d.%03d) Debug=%d DebugFilter=<%s> Version=~%s", t.u16Year,
                 t.u16Month, t.u16Day, t.u16Hour, t.u16Minute, t.u16Second, t.u16Millisecond,
                 int(impl.m_u32RawLevel.load(std::memory_order_relaxed)), filter, kLibraryVersion);

    WriteSystemLines(writer);

    const bool library = COsCfg::IsLibrary();
    WriteProgramLines(writer, library);
    writer.Write(true, "### log <%s>", logPath);
    // The triggering message follows with the next number.
    impl.m_u32Sequence = writer.Last();
    // Back from busy only: a Setup that made the log active meanwhile, or a failure that disabled it for good,
    // stands. Busy before means another thread's internal work overlapped this header; that thread may have left
    // busy already, so this one ends it, or the log would drop every line until the next Setup.
    if (previous == OS_LOGSTATE_ACTIVE || previous == OS_LOGSTATE_BUSY)
        COsLogImpl::LeaveBusy();
}
