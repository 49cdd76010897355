// The configuration dump: everything that decides this process's behaviour, in one text file for support.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "os_costime.h"
#include "runtime/os_base_env.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr size_t kLineSize = 1024;
constexpr int kBrandWidth = 38;
constexpr int kLocalLogWidth = 32;
constexpr int kPathWidth = 84;
constexpr const char* kDots = "................................................................................"
                              "........................................";

// Brand values that are log-package password material: never in a file everyone can read.
bool IsSecretBrandName(std::string_view name)
{
    return name == "slg" || name == "tlg";
}

// Lines are cut at the line buffer, as every item line of the dump is.
void Line(COsFile& file, const char* format, ...) OS_PRINTF(2, 3);
void Line(COsFile& file, const char* format, ...)
{
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    if (size_t(length) >= sizeof line)
        length = int(sizeof line - 1);
    file.Write(line, size_t(length));
}

void Dotted(COsFile& file, const char* name, int width, const char* value)
{
    const int fill = std::max(0, width - int(std::strlen(name)));
    Line(file, "%s%*.*s%s\r\n", name, fill, fill, kDots, value);
}

void Item(COsFile& file, const char* name, const char* value)
{
    Line(file, "%-48s <%s>\r\n", name, value);
}

// Words in a variable's name that mark its value a secret.
constexpr const char* kSecretWords[] = {"TOKEN", "SECRET", "PASS", "KEY", "AUTH", "CREDENTIAL"};
constexpr std::string_view kMasked = "********";

bool NamesSecret(std::string_view name)
{
    std::string upper(name);
    for (char& c : upper)
        c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    for (const char* word : kSecretWords)
        if (upper.find(word) != std::string::npos)
            return true;
    return false;
}

// The password of every URL in the value ("scheme://user:password@host") is masked; the rest stays readable.
std::string MaskUrlPasswords(std::string value)
{
    for (size_t scheme = value.find("://"); scheme != std::string::npos; scheme = value.find("://", scheme + 3)) {
        const size_t start = scheme + 3;
        const size_t end = std::min(value.find_first_of("/?#", start), value.size());
        const size_t at = value.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < start)
            continue;
        const size_t colon = value.find(':', start);
        if (colon == std::string::npos || colon > at)
            continue;
        value.replace(colon + 1, at - colon - 1, kMasked);
    }
    return value;
}

} // namespace

// Every variable keeps its name; a value that holds a secret does not reach the file.
std::string OsCfgDumpMaskEntry(std::string_view entry)
{
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos)
        return std::string(entry);
    const std::string_view name = entry.substr(0, equals);
    if (NamesSecret(name))
        return std::string(name) + "=" + std::string(kMasked);
    return std::string(name) + "=" + MaskUrlPasswords(std::string(entry.substr(equals + 1)));
}

namespace {

void WriteEnvironment(COsFile& file)
{
    Line(file, "\r\n*** Environmentals ***************************************\r\n\r\n");
    // Copied first: writing may log, and the log reads the environment.
    std::vector<std::string> entries;
    {
        const OsEnvScope environment;
        for (char** entry = environment.Entries(); entry != nullptr && *entry != nullptr; ++entry)
            entries.emplace_back(*entry);
    }
    for (const std::string& entry : entries) {
        const std::string shown = OsCfgDumpMaskEntry(entry);
        file.Write(shown.data(), shown.size());
        file.Write("\r\n", 2);
    }
}

// The brand entries in table order: the elements of the brand text, then the two folder names.
void WriteBrand(COsFile& file)
{
    Line(file, "\r\n*** BRAND ************************************************\r\n\r\n");
    const auto row = [&](const std::string& name) {
        const char* value = COsCfg::GetBrandValue(name.c_str());
        Dotted(file, name.c_str(), kBrandWidth, IsSecretBrandName(name) ? "(redacted)" : value != nullptr ? value : "");
    };
    const std::string_view text = g_poscfg != nullptr ? g_poscfg->GetBrandXml(0, false) : "";
    size_t at = text.find("<brand>");
    at = at == std::string_view::npos ? 0 : at + 7;
    while (true) {
        const size_t open = text.find('<', at);
        if (open == std::string_view::npos || text.compare(open, 8, "</brand>") == 0)
            break;
        const size_t close = text.find('>', open);
        if (close == std::string_view::npos)
            break;
        const std::string name(text.substr(open + 1, close - open - 1));
        const std::string end = "</" + name + ">";
        const size_t valueEnd = text.find(end, close + 1);
        if (name.empty() || name[0] == '/' || valueEnd == std::string_view::npos)
            break;
        if (name != "readablefoldername" && name != "writeablefoldername")
            row(name);
        at = valueEnd + end.size();
    }
    row("readablefoldername");
    row("writeablefoldername");
}

// The system facts in the dump, each with the reader of its kind.
struct CfgInfoRow
{
    const char* name;
    EOSCFGINFO id;
    char kind; // s text, q long long, l long, u unsigned, b flag
};
constexpr CfgInfoRow kCfgInfoRows[] = {
    {"OS_CFGINFO_OS_BUILDSTRING", OS_CFGINFO_OS_BUILDSTRING, 's'},
    {"OS_CFGINFO_OS_NAMESTRING", OS_CFGINFO_OS_NAMESTRING, 's'},
    {"OS_CFGINFO_OS_NAMERAWSTRING", OS_CFGINFO_OS_NAMERAWSTRING, 's'},
    {"OS_CFGINFO_OS_VERSIONSTRING", OS_CFGINFO_OS_VERSIONSTRING, 's'},
    {"OS_CFGINFO_OS_KERNELVERSIONSTRING", OS_CFGINFO_OS_KERNELVERSIONSTRING, 's'},
    {"OS_CFGINFO_OS_USERNAME", OS_CFGINFO_OS_USERNAME, 's'},
    {"OS_CFGINFO_MEM_TOTALPHYSICAL", OS_CFGINFO_MEM_TOTALPHYSICAL, 'q'},
    {"OS_CFGINFO_MEM_AVAILABLEPHYSICAL", OS_CFGINFO_MEM_AVAILABLEPHYSICAL, 'q'},
    {"OS_CFGINFO_MEM_TOTALVIRTUAL", OS_CFGINFO_MEM_TOTALVIRTUAL, 'q'},
    {"OS_CFGINFO_MEM_AVAILABLEVIRTUAL", OS_CFGINFO_MEM_AVAILABLEVIRTUAL, 'q'},
    {"OS_CFGINFO_MEM_TOTALPAGEFILE", OS_CFGINFO_MEM_TOTALPAGEFILE, 'q'},
    {"OS_CFGINFO_MEM_AVAILABLEPAGEFILE", OS_CFGINFO_MEM_AVAILABLEPAGEFILE, 'q'},
    {"OS_CFGINFO_MEM_LOAD", OS_CFGINFO_MEM_LOAD, 'u'},
    {"OS_CFGINFO_CPU_CACHESIZE", OS_CFGINFO_CPU_CACHESIZE, 'l'},
    {"OS_CFGINFO_CPU_FAMILY", OS_CFGINFO_CPU_FAMILY, 'l'},
    {"OS_CFGINFO_CPU_IS_3DNOW", OS_CFGINFO_CPU_IS_3DNOW, 'b'},
    {"OS_CFGINFO_CPU_IS_FPU", OS_CFGINFO_CPU_IS_FPU, 'b'},
    {"OS_CFGINFO_CPU_IS_HYPERTHREADING", OS_CFGINFO_CPU_IS_HYPERTHREADING, 'b'},
    {"OS_CFGINFO_CPU_IS_MMX", OS_CFGINFO_CPU_IS_MMX, 'b'},
    {"OS_CFGINFO_CPU_IS_POPCNT", OS_CFGINFO_CPU_IS_POPCNT, 'b'},
    {"OS_CFGINFO_CPU_IS_SSE", OS_CFGINFO_CPU_IS_SSE, 'b'},
    {"OS_CFGINFO_CPU_IS_SSE2", OS_CFGINFO_CPU_IS_SSE2, 'b'},
    {"OS_CFGINFO_CPU_IS_SSE3", OS_CFGINFO_CPU_IS_SSE3, 'b'},
    {"OS_CFGINFO_CPU_IS_SSE41", OS_CFGINFO_CPU_IS_SSE41, 'b'},
    {"OS_CFGINFO_CPU_IS_SSE42", OS_CFGINFO_CPU_IS_SSE42, 'b'},
    {"OS_CFGINFO_CPU_IS_SSE4A", OS_CFGINFO_CPU_IS_SSE4A, 'b'},
    {"OS_CFGINFO_CPU_LEVEL", OS_CFGINFO_CPU_LEVEL, 'l'},
    {"OS_CFGINFO_CPU_MACHINEBITS", OS_CFGINFO_CPU_MACHINEBITS, 'l'},
    {"OS_CFGINFO_CPU_MHZ", OS_CFGINFO_CPU_MHZ, 'l'},
    {"OS_CFGINFO_CPU_MODEL", OS_CFGINFO_CPU_MODEL, 'l'},
    {"OS_CFGINFO_CPU_MODELSTRING", OS_CFGINFO_CPU_MODELSTRING, 's'},
    {"OS_CFGINFO_CPU_PROCESSBITS", OS_CFGINFO_CPU_PROCESSBITS, 'l'},
    {"OS_CFGINFO_CPU_STEPPING", OS_CFGINFO_CPU_STEPPING, 'l'},
    {"OS_CFGINFO_CPU_TOTAL", OS_CFGINFO_CPU_TOTAL, 'l'},
    {"OS_CFGINFO_CPU_VENDORSTRING", OS_CFGINFO_CPU_VENDORSTRING, 's'},
    {"OS_CFGINFO_CPU_VENDORNAMESTRING", OS_CFGINFO_CPU_VENDORNAMESTRING, 's'},
    {"OS_CFGINFO_CPU_HYPERVENDORSTRING", OS_CFGINFO_CPU_HYPERVENDORSTRING, 's'},
};

void FormatCfgInfo(const CfgInfoRow& row, char* value, size_t size)
{
    switch (row.kind) {
    case 's': {
        const char* text = COsCfg::InfoGetString(row.id, 0, false);
        (void)std::snprintf(value, size, "%s", text != nullptr ? text : "");
        break;
    }
    case 'q':
        (void)std::snprintf(value, size, "%llu",
                            static_cast<unsigned long long>(COsCfg::InfoGetLongLong(row.id, 0, false)));
        break;
    case 'u':
        (void)std::snprintf(value, size, "%lu", static_cast<unsigned long>(COsCfg::InfoGetLong(row.id, 0, false)));
        break;
    case 'b':
        (void)std::snprintf(value, size, "%d", COsCfg::InfoGetBool(row.id, 0, false) ? 1 : 0);
        break;
    default:
        (void)std::snprintf(value, size, "%d", COsCfg::InfoGetLong(row.id, 0, false));
        break;
    }
}

void WriteCfgInfo(COsFile& file)
{
    Line(file, "\r\n*** CFG Info *********************************************\r\n\r\n");
    for (const CfgInfoRow& row : kCfgInfoRows) {
        char value[kLineSize];
        FormatCfgInfo(row, value, sizeof value);
        Dotted(file, row.name, kBrandWidth, value);
    }
}

void WriteLocalLogFlags(COsFile& file)
{
    Line(file, "\r\n*** LocalLogFlags ***************************************\r\n\r\n");
    char name[256];
    bool local = false;
    for (int index = 0; COsCfg::GetLocalLogFlag(nullptr, index, name, sizeof name, &local); ++index)
        Dotted(file, name, kLocalLogWidth, local ? "local" : "roaming or legacy");
}

void WritePaths(COsFile& file)
{
    Line(file, "\r\n*** Paths ***********************************************\r\n\r\n");
    for (uint32_t id = 1; id <= 135; ++id) {
        char path[kLineSize] = {};
        COsCfg::GetPath(path, sizeof path, static_cast<EOSPATH>(id));
        const char* name = COsCfg::GetNameFromEospath(static_cast<EOSPATH>(id));
        Dotted(file, name != nullptr ? name : "", kPathWidth, path);
    }
}

const char* BuiltinTagName(uint32_t tag)
{
    switch (tag) {
#define OS_CFG_DUMP_NAME_ROW(id, ident, name, section, value)                                                          \
    case id:                                                                                                           \
        return name;
        OS_CFG_TAG_TABLE(OS_CFG_DUMP_NAME_ROW)
#undef OS_CFG_DUMP_NAME_ROW
    default:
        return nullptr;
    }
}

void WriteLibraryItems(COsFile& file, const COsCfgImpl& impl)
{
    Line(file, "\r\n*** OS Library Items *************************************\r\n");
    const std::string& prefix = OsCfgIniSectionPrefix();
    if (prefix.empty())
        Line(file, "\r\n[dsidentity]\r\n");
    else
        Line(file, "\r\n[%sdsidentity]\r\n", prefix.c_str());
    for (uint32_t tag = 1; tag <= 249; ++tag) {
        char hex[16];
        const char* name = BuiltinTagName(tag);
        if (name == nullptr) {
            (void)std::snprintf(hex, sizeof hex, "0x%06x", tag);
            name = hex;
        }
        Item(file, name, impl.Get(OS_CFG_SECTION_DSIDENTITY, tag));
    }
    if (prefix.empty())
        Line(file, "\r\n[supportedsizes]\r\n");
    else
        Line(file, "\r\n[%ssupportedsizes]\r\n", prefix.c_str());
    for (uint32_t tag = 297; tag <= 347; ++tag) {
        char name[16];
        (void)std::snprintf(name, sizeof name, "N%02u", tag - 297);
        Item(file, name, impl.Get(OS_CFG_SECTION_SUPPORTEDSIZES, tag));
    }
    if (prefix.empty())
        Line(file, "\r\n[vtx_all.ds]\r\n");
    else
        Line(file, "\r\n[%svtx_all.ds]\r\n", prefix.c_str());
    for (uint32_t tag = 255; tag <= 296; ++tag) {
        char name[64];
        const uint32_t index = tag - 255;
        (void)std::snprintf(name, sizeof name, "OS_CFGTAG_JPEGQUANTIZATION_%s_%02u", (index % 2) == 0 ? "Y" : "CBCR",
                            (index / 2) * 5);
        Item(file, name, impl.Get(OS_CFG_SECTION_VTXALLDS, tag));
    }
}

const char* CallerName(const OsCfgLookup* table, uint32_t id)
{
    for (const OsCfgLookup* row = table; row != nullptr && row->szName != nullptr; ++row) {
        if (row->uId == id)
            return row->szName;
    }
    return nullptr;
}

void WriteLocalItems(COsFile& file, const COsCfgImpl& impl)
{
    if (impl.m_poscfgcallerdata == nullptr) {
        Line(file, "\r\n*** There are no local items ************************\r\n");
        return;
    }
    Line(file, "\r\n*** Local Items *************************************\r\n");
    const std::string& prefix = OsCfgIniSectionPrefix();
    for (uint32_t row = 1; row < impl.m_u32CallerRows; ++row) {
        const uint32_t section = OS_CFG_CALLER_FIRST + row;
        if (const char* name = CallerName(impl.m_poscfgcallersection, section); name == nullptr)
            Line(file, "\r\n[0x%06x]\r\n", row);
        else if (prefix.empty())
            Line(file, "\r\n[%s]\r\n", name);
        else
            Line(file, "\r\n[%s%s]\r\n", prefix.c_str(), name);
        for (uint32_t column = 1; column < impl.m_u32CallerColumns; ++column) {
            const uint32_t tag = OS_CFG_CALLER_FIRST + column;
            char hex[16];
            const char* name = CallerName(impl.m_poscfgcallertag, tag);
            if (name == nullptr) {
                (void)std::snprintf(hex, sizeof hex, "0x%06x", column);
                name = hex;
            }
            Item(file, name, impl.Get(section, tag));
        }
    }
}

void Member(COsFile& file, const char* name, const char* value)
{
    Line(file, "%-36s= <%s>\r\n", name, value);
}

#define OS_DUMP_MEMBER(owner, member) Member(file, #member, (owner).member)

// The folders and files that the store resolved.
void WriteFolders(COsFile& file, const OsCfgFolders& f)
{
    Line(file, "\r\n*** Directories *************************************\r\n\r\n---\r\n");
    OS_DUMP_MEMBER(f, m_szSystemDirectory);
    OS_DUMP_MEMBER(f, m_szHomeDirectory);
    OS_DUMP_MEMBER(f, m_szLibraryPath);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(f, m_szLegacyRootWriteableDirectory);
    OS_DUMP_MEMBER(f, m_szLegacyRootCommonDirectory);
    OS_DUMP_MEMBER(f, m_szLegacyRootModelDirectory);
    OS_DUMP_MEMBER(f, m_szLegacyCommonDirectory);
    OS_DUMP_MEMBER(f, m_szLegacyDeviceDirectory);
    OS_DUMP_MEMBER(f, m_szLegacyUserDirectory);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(f, m_szUserRootWriteableDirectory);
    OS_DUMP_MEMBER(f, m_szUserRootCommonDirectory);
    OS_DUMP_MEMBER(f, m_szUserRootModelDirectory);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(f, m_szSharedRootWriteableDirectory);
    OS_DUMP_MEMBER(f, m_szSharedRootCommonDirectory);
    OS_DUMP_MEMBER(f, m_szSharedRootModelDirectory);
    OS_DUMP_MEMBER(f, m_szSharedCommonDirectory);
    OS_DUMP_MEMBER(f, m_szSharedDeviceDirectory);
    OS_DUMP_MEMBER(f, m_szSharedUserDirectory);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(f, m_szRootWriteableDirectory);
    OS_DUMP_MEMBER(f, m_szRootCommonDirectory);
    OS_DUMP_MEMBER(f, m_szRootModelDirectory);
    OS_DUMP_MEMBER(f, m_szCommonDirectory);
    OS_DUMP_MEMBER(f, m_szUserDirectory);
    OS_DUMP_MEMBER(f, m_szDriverDirectory);
    OS_DUMP_MEMBER(f, m_szLogDirectory);
    OS_DUMP_MEMBER(f, m_szFwDirectory);
    OS_DUMP_MEMBER(f, m_szWalrusDirectory);
    OS_DUMP_MEMBER(f, m_szUiDirectory);
    OS_DUMP_MEMBER(f, m_szTmpDirectory);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(f, m_szConfigFilenameConstIni);
    OS_DUMP_MEMBER(f, m_szSharedConfigFilenameConstIni);
    OS_DUMP_MEMBER(f, m_szLegacyConfigFilenameConstIni);
    OS_DUMP_MEMBER(f, m_szLogFilename);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(f, m_szMultimediaDirectory);
    Line(file, "---\r\n");
}

// The program's own names, log settings and brand.
void WriteProgram(COsFile& file, const COsCfgImpl& impl, const OsCfgFolders& f)
{
    OS_DUMP_MEMBER(impl, m_szApplication);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(impl, m_szFudge);
    OS_DUMP_MEMBER(impl, m_szRootDirectory);
    OS_DUMP_MEMBER(f, m_szModelDirectory);
    OS_DUMP_MEMBER(f, m_szModelDirectoryReal);
    OS_DUMP_MEMBER(f, m_szProgramFileName);
    OS_DUMP_MEMBER(f, m_szLibraryName);
    OS_DUMP_MEMBER(f, m_szLogTimeStamp);
    Line(file, "---\r\n");
    {
        char scratch[sizeof f.m_szTmp];
        {
            std::lock_guard lock(COsCfgImpl::FoldersLock());
            std::memcpy(scratch, f.m_szTmp, sizeof scratch);
        }
        scratch[sizeof scratch - 1] = '\0';
        Member(file, "m_szTmp", scratch);
    }
    OS_DUMP_MEMBER(impl, m_szFileData);
    OS_DUMP_MEMBER(impl, m_szFileDataLegacy);
    OS_DUMP_MEMBER(impl, m_szFileDataUnprotected);
    OS_DUMP_MEMBER(impl, m_szUnitsBehavior);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(impl, m_szLogDebug);
    OS_DUMP_MEMBER(impl, m_szLogFilter);
    OS_DUMP_MEMBER(impl, m_szDebugDisplayLength);
    OS_DUMP_MEMBER(impl, m_szForceUsbMonitorTimeout);
    OS_DUMP_MEMBER(impl, m_szUiTimeout);
    Line(file, "---\r\n");
    OS_DUMP_MEMBER(impl, m_szCompanyName);
    OS_DUMP_MEMBER(impl, m_szCompanyNameShort);
    OS_DUMP_MEMBER(impl, m_szCopyright);
    OS_DUMP_MEMBER(impl, m_szProductFamily);
    OS_DUMP_MEMBER(impl, m_szProductName);
    OS_DUMP_MEMBER(impl, m_szServiceName);
    OS_DUMP_MEMBER(impl, m_szDefaultLanguageOnNoMatch);
    Line(file, "---\r\n");
}

#undef OS_DUMP_MEMBER

void WriteDirectories(COsFile& file, const COsCfgImpl& impl)
{
    const OsCfgFolders& f = impl.Folders();
    WriteFolders(file, f);
    WriteProgram(file, impl, f);
}

std::string DumpFileName(const COsCfgImpl& impl, const std::string& folder)
{
    char fromEnv[1025] = {};
    if (COsCfg::GetEnv("VTX_OSCFGDIR", "", sizeof fromEnv, fromEnv, false) == OS_STS_SUCCESS && fromEnv[0] != '\0') {
        OsTimeRecord now{};
        COsTime::GetSystemTime(&now);
        char stamp[32] = {};
        COsTime::GetStringTime(&now, stamp, sizeof stamp);
        char name[2048];
        (void)std::snprintf(name, sizeof name, "%s/vtxoscfg_%s.txt", fromEnv, stamp);
        return name;
    }
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += "vtxoscfg";
    if (impl.m_eoscfgentity == OS_CFG_ENTITY_UTILITY || impl.m_eoscfgentity == OS_CFG_ENTITY_APPUTILITY)
        name.append("_").append(impl.Folders().m_szModelDirectoryReal);
    return name + ".txt";
}

// Listing the paths must create nothing; the flag is this thread's, so other threads still create folders.
struct NoCreateScope
{
    NoCreateScope() { COsCfg::DisableCreateDirectory(true); }
    ~NoCreateScope() { COsCfg::DisableCreateDirectory(false); }
    NoCreateScope(const NoCreateScope&) = delete;
    NoCreateScope& operator=(const NoCreateScope&) = delete;
};

} // namespace

EOSSTS COsCfgImpl::Dump(const char* folder)
{
    if (COsLog::GetHopeless() == 99)
        return OS_STS_SUCCESS;
    const std::string target = folder != nullptr ? folder : Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY);
    const EOSSTS created = COsFile::Create(target.c_str());
    if (created != OS_STS_SUCCESS && created != OS_STS_FILE_ALREADYEXISTS) {
        OS_LOG_ERROR("Error creating...<%s>", target.c_str());
        return OS_STS_FILE_CREATEFAILED;
    }
    const NoCreateScope noCreate;
    const std::string name = DumpFileName(*this, target);
    OsUnique<COsFile> file = OS_MAKE(COsFile);
    if (!file) {
        OS_LOG_ERROR("OsMemNew failed...<%s>", name.c_str());
        return OS_STS_FAIL;
    }
    // Created or truncated: the tail of an older, longer dump must not remain.
    if (file->Open(name.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Error creating...<%s>", name.c_str());
        return OS_STS_FILE_CREATEFAILED;
    }
    WriteEnvironment(*file);
    WriteBrand(*file);
    WriteCfgInfo(*file);
    WriteLocalLogFlags(*file);
    WritePaths(*file);
    WriteLibraryItems(*file, *this);
    WriteLocalItems(*file, *this);
    WriteDirectories(*file, *this);
    file->Close();
    // Readable by all for support, but only its writer may change what it says.
    (void)vtxwalk::Chmod(name.c_str(), 0644);
    return OS_STS_SUCCESS;
}

EOSSTS COsCfg::Dump(const char* folder)
{
    if (m_poscfgimpl == nullptr) {
        OS_LOG_ALWAYS("null impl...");
        return OS_STS_FAIL;
    }
    return m_poscfgimpl->Dump(folder);
}
