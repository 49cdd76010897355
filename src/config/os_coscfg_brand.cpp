// The brand: a short XML text naming the maker and its folders, built once per process, and the object's copies.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_text.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosresource.h"
#include "os_cossync.h"
#include "os_cosxml.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kBrandTextSize = 8192;
constexpr size_t kBrandRows = 32;

struct BrandRow
{
    char szName[64];
    char szValue[512];
};

struct BrandState
{
    char szText[kBrandTextSize];
    BrandRow rows[kBrandRows];
    char szShortForPath[64];
};

BrandState s_osbrand;
std::atomic<bool> s_blBrandBuilt{false};
OsSpinWord s_vpvBrandLock{0};

std::string BuiltinBrandText()
{
    std::string text = "<brand>\r\n";
    const auto add = [&](const char* name, const std::string& value) {
        text.append("\t<").append(name).append(">").append(value).append("</").append(name).append(">\r\n");
    };
    add("master", OS_BUILD_BRAND_MASTER);
    add("companyname", OS_BUILD_BRAND_COMPANYNAME);
    add("companynameshort", OS_BUILD_BRAND_COMPANYNAMESHORT);
    add("companyprefix", OS_BUILD_BRAND_COMPANYPREFIX);
    add("urlcompany", OS_BUILD_BRAND_WEBSITE);
    add("urlsupport", OS_BUILD_BRAND_SUPPORT);
    add("urlsupportmodel", std::string(OS_BUILD_BRAND_SUPPORT) + "/$MODEL$");
    add("macmfgidentity", "com.example." OS_BUILD_BRAND_MASTER);
    text.append("</brand>");
    return text;
}

// The BRAND resource of this library, when it has one that fits.
std::string ResourceBrandText()
{
    COsResource resource;
    if (resource.Open(OS_RESOURCE_LOCAL, "BRAND") != OS_STS_SUCCESS)
        return {};
    std::string text;
    const void* data = resource.GetPointer();
    const uint64_t size = resource.GetSize();
    if (data != nullptr && size > 0 && size < kBrandTextSize) {
        text.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        text.resize(std::strlen(text.c_str()));
    }
    resource.Close();
    if (text.find("</brand>") == std::string::npos)
        return {};
    return text;
}

void FillRows(BrandState& state, std::string_view shortName)
{
    const std::string_view text = state.szText;
    size_t row = 0;
    size_t at = 0;
    // Two folder rows and the empty end row always fit.
    while (row + 3 <= kBrandRows) {
        const size_t close = text.find("</", at);
        if (close == std::string_view::npos)
            break;
        const size_t closeEnd = text.find('>', close);
        if (closeEnd == std::string_view::npos)
            break;
        const std::string_view name = text.substr(close + 2, closeEnd - close - 2);
        at = closeEnd + 1;
        if (name == "brand" || name.empty() || name.size() >= sizeof(BrandRow::szName))
            continue;
        const std::string open = "<" + std::string(name) + ">";
        const size_t start = text.rfind(open, close);
        if (start == std::string_view::npos)
            continue;
        oscfgtext::CopyCut(state.rows[row].szName, name);
        oscfgtext::CopyCut(state.rows[row].szValue, OsXmlElementView(text.substr(start), name));
        ++row;
    }
    const std::string folder = oscfgtext::LowerCopy(shortName);
    oscfgtext::CopyCut(state.rows[row].szName, "readablefoldername");
    oscfgtext::CopyCut(state.rows[row].szValue, folder);
    ++row;
    oscfgtext::CopyCut(state.rows[row].szName, "writeablefoldername");
    oscfgtext::CopyCut(state.rows[row].szValue, folder);
}

thread_local bool s_blBrandBuilding = false;

void FillFromText(BrandState& state, const std::string& text, const char* shortName);

// What a lookup made while the brand is being built sees: the built-in brand, never stored.
const BrandState& BuiltinOnly()
{
    static const std::unique_ptr<BrandState> state = [] {
        auto built = std::make_unique<BrandState>();
        FillFromText(*built, BuiltinBrandText(), "");
        return built;
    }();
    return *state;
}

const BrandState& Brand();

void BuildBrand()
{
    if (s_blBrandBuilt.load(std::memory_order_acquire) || s_blBrandBuilding)
        return;
    s_blBrandBuilding = true;
    // Everything that may ask for configuration again is done before the lock is taken.
    const auto owned = std::make_unique<BrandState>();
    BrandState& local = *owned;
    std::string text = ResourceBrandText();
    if (text.empty())
        text = BuiltinBrandText();
    char shortName[64] = {};
    if (COsCfg::GetEnv("VTX_COMPANYNAMESHORT", "", sizeof shortName, shortName, false) != OS_STS_SUCCESS)
        shortName[0] = '\0';
    FillFromText(local, text, shortName);
    COsSync::SpinLock(&s_vpvBrandLock);
    if (!s_blBrandBuilt.load(std::memory_order_relaxed)) {
        s_osbrand = local;
        s_blBrandBuilt.store(true, std::memory_order_release);
    }
    COsSync::SpinUnlock(&s_vpvBrandLock);
    s_blBrandBuilding = false;
}

void FillFromText(BrandState& local, const std::string& text, const char* shortName)
{
    oscfgtext::CopyCut(local.szText, text);
    if (shortName[0] != '\0') {
        COsXml::ReplaceContent(local.szText, sizeof local.szText, "<companyname>", "</companyname>", shortName);
        COsXml::ReplaceContent(local.szText, sizeof local.szText, "<companynameshort>", "</companynameshort>",
                               shortName);
    }
    std::string_view view = local.szText;
    if (view.find("<companyprefix>") == std::string_view::npos) {
        std::string prefix;
        for (const char c : OsXmlElementView(view, "companyname")) {
            if (c != ' ' && c != '.' && c != ',')
                prefix.push_back(oscfgtext::Lower(c));
        }
        std::string patched(view);
        const size_t end = patched.rfind("</brand>");
        if (end != std::string::npos) {
            patched.insert(end, "\t<companyprefix>" + prefix + "</companyprefix>\r\n");
            if (patched.size() < sizeof local.szText)
                oscfgtext::CopyCut(local.szText, patched);
        }
    }
    const std::string shortFromText(OsXmlElementView(local.szText, "companynameshort"));
    FillRows(local, shortName[0] != '\0' ? std::string_view(shortName) : std::string_view(shortFromText));
}

const BrandState& Brand()
{
    BuildBrand();
    if (!s_blBrandBuilt.load(std::memory_order_acquire))
        return BuiltinOnly();
    return s_osbrand;
}

const char* BrandTagName(EOSCFGBRANDTAG tag)
{
    static const char* const names[] = {nullptr,
                                        "brandxml",
                                        "master",
                                        "companyname",
                                        "companynameshort",
                                        "companyprefix",
                                        "productname",
                                        "urlcompany",
                                        "urlsupport",
                                        "urlsupportmodel",
                                        "macmfgidentity",
                                        "defaultlanguage",
                                        "supportedlanguages",
                                        "copyright",
                                        "tallowtitle",
                                        "compname",
                                        "cdtchk",
                                        "slg",
                                        "readablefoldername",
                                        "writeablefoldername"};
    const auto index = static_cast<int32_t>(tag);
    if (index < 1 || index >= static_cast<int32_t>(sizeof names / sizeof names[0]))
        return nullptr;
    return names[index];
}

} // namespace

const char* COsCfg::GetBrandValue(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return "";
    const BrandState& brand = Brand();
    if (oscfgtext::EqualNoCase(name, "brandxml"))
        return brand.szText;
    for (const BrandRow& row : brand.rows) {
        if (row.szName[0] == '\0')
            break;
        if (oscfgtext::EqualNoCase(row.szName, name))
            return row.szValue;
    }
    return "";
}

const char* COsCfg::GetBrandValue(EOSCFGBRANDTAG tag)
{
    const char* const name = BrandTagName(tag);
    return name != nullptr ? GetBrandValue(name) : "";
}

const char* COsCfg::GetBrandCompanyNameShortForPath()
{
    static char cached[64];
    static std::atomic<bool> ready{false};
    if (ready.load(std::memory_order_acquire))
        return cached;
    const char* const value = GetBrandValue(OS_CFG_BRAND_COMPANYNAMESHORT);
    const bool maker = oscfgtext::EqualNoCase(value, "vantrel");
    // A path resolved while the brand is being built gets the built-in name, which is not kept.
    if (s_blBrandBuilding)
        return maker ? "vantrel" : value;
    char local[64] = {};
    oscfgtext::CopyCut(local, maker ? "vantrel" : value);
    COsSync::SpinLock(&s_vpvBrandLock);
    if (!ready.load(std::memory_order_relaxed)) {
        std::memcpy(cached, local, sizeof cached);
        ready.store(true, std::memory_order_release);
    }
    COsSync::SpinUnlock(&s_vpvBrandLock);
    return cached;
}

bool COsCfg::BrandGetCopyright(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    const char* const copyright = GetBrandValue(OS_CFG_BRAND_COPYRIGHT);
    if (copyright[0] == '\0')
        return false;
    buffer[0] = '\0';
    oscfgtext::CopyCut(buffer, size, copyright);
    return true;
}

const char* COsCfg::GetBrandXml(uint32_t indent, bool report)
{
    if (m_poscfgimpl == nullptr)
        return "";
    const BrandState& brand = Brand();
    if (indent == 0)
        return brand.szText;
    static std::mutex lock;
    static char copy[4 * kBrandTextSize];
    std::lock_guard guard(lock);
    std::string out;
    const std::string_view text = brand.szText;
    if (indent == 0xFFFFFFFFu) {
        for (const char c : text) {
            if (c != '\t')
                out.push_back(c);
        }
        out = out.substr(0, 2047);
    } else {
        std::string lead;
        if (indent <= 4)
            lead.assign(indent, '\t');
        else
            lead.assign(indent - 4, ' ').append(4, '\t');
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.empty())
                continue;
            out.append(lead).append(line).append("\n");
        }
    }
    if (report) {
        const auto swap = [&](std::string_view from, std::string_view to) {
            const size_t at = out.find(from);
            if (at != std::string::npos)
                out.replace(at, from.size(), to);
        };
        swap("<brand>", "<reportbrand>");
        swap("</brand>", "</reportbrand>");
    }
    oscfgtext::CopyCut(copy, out);
    return copy;
}

void COsCfgImpl::GetBrand()
{
    char shortName[kPathSize] = {};
    COsCfg::GetEnv("VTX_COMPANYNAMESHORT", "", sizeof shortName, shortName, false);
    oscfgtext::CopyCut(m_szRootDirectory, shortName);
    const auto take = [&](char* member, size_t size, uint32_t tag, const char* value) {
        oscfgtext::CopyCut(member, size, value);
        Set(OS_CFG_SECTION_BRAND, tag, member, false);
    };
    if (m_szRootDirectory[0] == '\0') {
        oscfgtext::CopyCut(m_szRootDirectory, COsCfg::GetBrandValue(OS_CFG_BRAND_WRITEABLEFOLDERNAME));
        take(m_szCompanyName, sizeof m_szCompanyName, OS_CFG_TAG_COMPANYNAME,
             COsCfg::GetBrandValue(OS_CFG_BRAND_COMPANYNAME));
        take(m_szProductFamily, sizeof m_szProductFamily, OS_CFG_TAG_PRODUCTFAMILY, "Pageworks");
        take(m_szCompanyNameShort, sizeof m_szCompanyNameShort, OS_CFG_TAG_COMPANYNAMESHORT,
             COsCfg::GetBrandValue(OS_CFG_BRAND_COMPANYNAMESHORT));
        const std::string service = std::string(COsCfg::GetBrandValue(OS_CFG_BRAND_COMPANYPREFIX)) + "scanner";
        take(m_szServiceName, sizeof m_szServiceName, OS_CFG_TAG_SERVICENAME, service.c_str());
        take(m_szCopyright, sizeof m_szCopyright, OS_CFG_TAG_COPYRIGHT, COsCfg::GetBrandValue(OS_CFG_BRAND_COPYRIGHT));
        take(m_szProductName, sizeof m_szProductName, OS_CFG_TAG_PRODUCTNAME,
             COsCfg::GetBrandValue(OS_CFG_BRAND_PRODUCTNAME));
        take(m_szUrlCompany, sizeof m_szUrlCompany, OS_CFG_TAG_URLCOMPANY,
             COsCfg::GetBrandValue(OS_CFG_BRAND_URLCOMPANY));
        take(m_szUrlSupport, sizeof m_szUrlSupport, OS_CFG_TAG_URLSUPPORT,
             COsCfg::GetBrandValue(OS_CFG_BRAND_URLSUPPORT));
        take(m_szUrlSupportModel, sizeof m_szUrlSupportModel, OS_CFG_TAG_URLSUPPORTMODEL,
             COsCfg::GetBrandValue(OS_CFG_BRAND_URLSUPPORTMODEL));
        take(m_szMacMfgIdentity, sizeof m_szMacMfgIdentity, OS_CFG_TAG_MACMFGIDENTITY,
             COsCfg::GetBrandValue(OS_CFG_BRAND_MACMFGIDENTITY));
        take(m_szDefaultLanguageOnNoMatch, sizeof m_szDefaultLanguageOnNoMatch, OS_CFG_TAG_DEFAULTLANGUAGEONNOMATCH,
             COsCfg::GetBrandValue(OS_CFG_BRAND_DEFAULTLANGUAGE));
        take(m_szSupportedLanguages, sizeof m_szSupportedLanguages, OS_CFG_TAG_SUPPORTEDLANGUAGES,
             COsCfg::GetBrandValue(OS_CFG_BRAND_SUPPORTEDLANGUAGES));
        take(m_szTallowTitle, sizeof m_szTallowTitle, OS_CFG_TAG_TALLOWTITLE,
             COsCfg::GetBrandValue(OS_CFG_BRAND_TALLOWTITLE));
        return;
    }
    take(m_szCompanyName, sizeof m_szCompanyName, OS_CFG_TAG_COMPANYNAME, shortName);
    take(m_szCompanyNameShort, sizeof m_szCompanyNameShort, OS_CFG_TAG_COMPANYNAMESHORT, shortName);
}
