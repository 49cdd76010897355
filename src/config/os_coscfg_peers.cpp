// What the paths, folders and identity read of the rest of the services layer, in one place.
#include "config/os_coscfg_peers.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_number.h"
#include "os_coslocale.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_costime.h"

namespace oscfg {

COsCfgImpl* StoreImpl()
{
    return COsCfg::StoreImpl();
}

bool HasStore()
{
    return g_poscfg != nullptr;
}

const char* TagIn(uint32_t section, uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return "";
    const char* value = cfg->Get(section, tag);
    return value != nullptr ? value : "";
}

std::string Tag(uint32_t tag)
{
    return TagIn(OS_CFG_SECTION_DSIDENTITY, tag);
}

long TagNumber(uint32_t tag)
{
    return long(OsCfgNumber(tag, 0));
}

std::string Brand(EOSCFGBRANDTAG tag)
{
    const char* value = COsCfg::GetBrandValue(tag);
    return value != nullptr ? value : "";
}

std::string BrandShortForPath()
{
    const char* value = COsCfg::GetBrandCompanyNameShortForPath();
    return value != nullptr ? value : "";
}

std::string SysConst(const char* name, const char* defaultValue)
{
    const char* value = COsCfg::SysConstGetValue(name, defaultValue, nullptr);
    return value != nullptr ? value : (defaultValue != nullptr ? defaultValue : "");
}

[[gnu::weak]] std::string ServicesArguments()
{
    return {};
}

[[gnu::weak]] void ServicesArgumentsReplace(const char*, const char*) {}

[[gnu::weak]] std::string UniqueName()
{
    const COsCfgImpl* const impl = StoreImpl();
    return impl != nullptr ? impl->m_szFudge : "";
}

[[gnu::weak]] std::string UniqueNameCaller()
{
    return {};
}

[[gnu::weak]] std::string InterfaceOpenUsername()
{
    return {};
}

bool Base64Decode(std::string_view text, std::string& out, size_t limit)
{
    out.assign(limit + 4, '\0');
    int count = 0;
    if (COsMem::ConvertFromBase64(out.data(), int(out.size()), &count, text.data(), int(text.size())) !=
        OS_STS_SUCCESS) {
        out.clear();
        return false;
    }
    out.resize(std::min(size_t(count), limit));
    return true;
}

std::string Base64Encode(std::string_view data)
{
    std::string out(data.size() * 2 + 16, '\0');
    int count = 0;
    if (COsMem::ConvertToBase64(out.data(), int(out.size()), &count, data.data(), int(data.size()), false) !=
        OS_STS_SUCCESS)
        return {};
    out.resize(size_t(count));
    return out;
}

std::string RunTimeText()
{
    // Two runs started in the same millisecond still get folders of their own.
    static std::atomic<uint64_t> s_u64Counter{0};
    OsTimeRecord record{};
    COsTime::GetSystemTime(&record);
    char text[64] = {};
    COsTime::GetStringTimeEx(&record, s_u64Counter.fetch_add(1) % 1000, text, sizeof text);
    return text;
}

uint32_t LogLevel()
{
    const COsLog* const log = g_poslog;
    return log != nullptr ? log->GetDebugLevel() : 0;
}

std::string LogFileName()
{
    const COsLog* const log = g_poslog;
    if (log == nullptr)
        return {};
    char name[512] = {};
    log->GetFilename(name, sizeof name);
    return name;
}

std::string LanguageLexicon()
{
    COsLocale* const locale = g_poslocale;
    if (locale == nullptr)
        return {};
    const char* lexicon = locale->GetLanguageLexicon(locale->GetCurrentLanguage());
    return lexicon != nullptr ? lexicon : "";
}

} // namespace oscfg
