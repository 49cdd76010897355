// The process-wide language service: which languages the brand allows and a caller registered, the current
// language and lookups by id, code, TWAIN code and folder name.
#include "os_coslocale.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <string>

#include "os_coscfg.h"
#include "runtime/os_base_log.h"
#include "xml/os_coslocale_impl.h"

namespace {

// Manages one process-wide language table and the current language chosen from it.
// LanguageTableReset sets which rows the brand allows, RegisterLanguage marks those a caller
// offers, and SetLanguage picks a usable row, falling back to its neutral and then to the default.
// The row states are shared by all COsLocale objects, so registration should come before
// SetLanguage, which otherwise opens the allowed rows itself. The group scans depend on dialects
// directly following their neutral in the table.
constexpr uint32_t kEndRow = OS_LANGUAGE_LAST;
// The last row that holds a language. The end row after it doubles as the "not found" result of
// FindRow.
constexpr uint32_t kLastLanguage = OS_LANGUAGE_LAST - 1;
constexpr const char* kFallbackLexicon = "en_usa";

// Read by any thread; the table itself is set during start-up.
std::atomic<bool> s_blTableReset{false};

// There is no range check here; callers must have compared the id with kEndRow.
OsLanguageLookup& Row(uint32_t id)
{
    return s_oslanguagelookup[id];
}

// Lookups by code run from the top of the table to the row before the end row; the first match wins.
uint32_t FindRow(const char* code, uint32_t first, bool byFolder)
{
    // Table fields may be blank, and an empty code would match the first of them.
    if (code == nullptr || code[0] == '\0')
        return kEndRow;
    for (uint32_t id = first; id < kEndRow; ++id) {
        const char* const value = byFolder ? Row(id).szDocumentation : Row(id).szLanguage;
        if (strcasecmp(value, code) == 0)
            return id;
    }
    return kEndRow;
}

// The result is never null: a missing configuration or value reads as an empty string, which lets
// callers build a std::string from it directly.
const char* BrandValue(uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return "";
    const char* const value = cfg->Get(OS_CFG_SECTION_BRAND, tag);
    return value != nullptr ? value : "";
}

bool IsUsable(uint32_t state)
{
    return state == OS_LANGSTATE_OPEN || state == OS_LANGSTATE_DIALECT || state == OS_LANGSTATE_REGISTERED;
}

// A dialect state is usable as a language but does not name a lexicon of its own;
// GetLanguageLexicon then goes to the neutral.
bool IsLexicon(uint32_t state)
{
    return state == OS_LANGSTATE_OPEN || state == OS_LANGSTATE_REGISTERED;
}

} // namespace

// The current language starts as the default, but m_u32LanguageSet stays 0 so that the first
// SetLanguage does its full work even for that same language. The newest object takes over the
// global pointer.
COsLocale::COsLocale() : m_eCurrentLanguage(DefaultLanguage()), m_u32LanguageSet(0), m_eSystemLanguage(OS_LANGUAGE_NONE)
{
    g_poslocale = this;
}

COsLocale::~COsLocale()
{
    // No one may reach a deleted object through the global.
    if (g_poslocale == this)
        g_poslocale = nullptr;
}

EOSLANGUAGE COsLocale::DefaultLanguage()
{
    static std::atomic<uint32_t> s_eDefault{OS_LANGUAGE_NONE};
    // The answer is kept for the life of the process, so a brand value that changes after the
    // first call has no effect. Concurrent first calls do the same lookup and store their result.
    if (const uint32_t known = s_eDefault.load(); known != OS_LANGUAGE_NONE)
        return EOSLANGUAGE(known);
    const uint32_t id = FindRow(BrandValue(OS_CFG_TAG_DEFAULTLANGUAGEONNOMATCH), 0, false);
    // The none and automatic rows cannot serve as a default, or callers resolving either of them
    // would get no real language back.
    const EOSLANGUAGE found = id < kEndRow && id > OS_LANGUAGE_AUTO ? EOSLANGUAGE(id) : OS_LANGUAGE_EN_USA;
    s_eDefault.store(found);
    return found;
}

bool COsLocale::SearchSemiColonString(const char* list, const char* text)
{
    if (list == nullptr || text == nullptr)
        return false;
    const char* item = list;
    while (*item != '\0') {
        const char* end = std::strchr(item, ';');
        const size_t length = end != nullptr ? size_t(end - item) : std::strlen(item);
        // An item matches when it is a prefix of the text, ignoring case: in "en_US;en_GB" the
        // second item matches "en_GB.UTF-8" over 5 characters. Empty items are skipped, since a
        // comparison of length 0 would match anything.
        if (length > 0 && strncasecmp(item, text, length) == 0)
            return true;
        if (end == nullptr)
            break;
        item = end + 1;
    }
    return false;
}

EOSLANGUAGE COsLocale::GetCurrentLanguage()
{
    if (m_eSystemLanguage != OS_LANGUAGE_NONE) {
        OS_LOG_DEBUG("GetCurrentLanguage: already set to %d", int(m_eSystemLanguage));
        return m_eSystemLanguage;
    }
    // A null locale argument only queries the setting and does not change it.
    const char* const name = std::setlocale(LC_ALL, nullptr);
    const char* const locale = name != nullptr ? name : "";
    OS_LOG_DEBUG("setlocale=<%s>", locale);
    EOSLANGUAGE found = OS_LANGUAGE_NONE;
    // The scan runs from the bottom up, so dialects are tried before their neutral. From the top,
    // a neutral with the prefix "en" would claim "en_GB" first. Row 2 is the last one tried.
    for (uint32_t id = kLastLanguage; id >= 2 && found == OS_LANGUAGE_NONE; --id) {
        if (Row(id).szOsLocale[0] == '\0') {
            OS_LOG_DEBUG("s_oslanguagelookup[%d]: szOsLocale is not assigned", int(id));
            continue;
        }
        OS_LOG_DEBUG("s_oslanguagelookup[%d]: szLanguage=<%s>", int(id), Row(id).szLanguage);
        if (SearchSemiColonString(Row(id).szOsLocale, locale))
            found = EOSLANGUAGE(id);
    }
    // The default is remembered as well, so a later change of the process locale goes unnoticed by
    // this object.
    m_eSystemLanguage = found != OS_LANGUAGE_NONE ? found : DefaultLanguage();
    return m_eSystemLanguage;
}

void COsLocale::LanguageTableReset(EOSLANGSTATE state, bool force)
{
    // The exchange stands first so that a forced reset also sets the flag; otherwise the next
    // unforced call would wipe its registrations.
    if (s_blTableReset.exchange(true) && !force)
        return;
    const std::string supported = BrandValue(OS_CFG_TAG_SUPPORTEDLANGUAGES);
    if (supported.empty()) {
        OS_LOG_DEBUG("LanguageTableReset: initialize all langauges to default of %d", int(state));
        for (uint32_t id = 0; id < kEndRow; ++id)
            Row(id).u32State = state;
        // The automatic row stays usable whatever state the others receive.
        Row(OS_LANGUAGE_AUTO).u32State = OS_LANGSTATE_DIALECT;
        return;
    }
    OS_LOG_DEBUG("LanguageTableReset: initialize all languages to not allowed");
    for (uint32_t id = 0; id < kEndRow; ++id)
        Row(id).u32State = OS_LANGSTATE_NOTALLOWED;
    Row(OS_LANGUAGE_AUTO).u32State = OS_LANGSTATE_DIALECT;

    size_t begin = 0;
    // After the last item begin is size + 1, which ends the loop. For "en, fr", size 6, the pieces
    // are "en" and " fr", and begin goes 0, 3, 7.
    while (begin <= supported.size()) {
        size_t end = supported.find(',', begin);
        if (end == std::string::npos)
            end = supported.size();
        std::string code = supported.substr(begin, end - begin);
        const size_t first = code.find_first_not_of(" \t");
        const size_t last = code.find_last_not_of(" \t");
        code = first == std::string::npos ? std::string() : code.substr(first, last - first + 1);
        begin = end + 1;
        if (code.empty())
            continue;
        uint32_t id = 0;
        // Codes in the brand list must match in exact case, unlike those passed through FindRow.
        // An unknown code is skipped and the rest of the list still counts.
        while (id < kEndRow && std::strcmp(Row(id).szLanguage, code.c_str()) != 0)
            ++id;
        if (id >= kEndRow) {
            OS_LOG_DEBUG("LanguageTableReset: no neutral langauge for %s", code.c_str());
            continue;
        }
        OS_LOG_DEBUG("LanguageTableReset: allow neutral langauge for %s", code.c_str());
        // A listed neutral allows its dialects; a listed dialect itself and the dialects after it.
        Row(id).u32State = state;
        // The walk stops at the next row that is its own neutral. With a neutral at 10, dialects
        // at 11 and 12 and another neutral at 13, listing 10 opens 10 to 12, and listing 11 opens
        // 11 and 12.
        for (uint32_t next = id + 1; next < kEndRow && Row(next).u32Neutral != next; ++next)
            Row(next).u32State = state;
    }
}

EOSLANGUAGE COsLocale::CheckLanguage(EOSLANGUAGE language, bool walk)
{
    uint32_t id = language;
    if (id >= kEndRow) {
        OS_LOG_ERROR("SetLanguage overflow...");
        return OS_LANGUAGE_NONE;
    }
    // The step limit ends the walk even if the neutral links form a circle.
    for (uint32_t steps = 0; steps <= kEndRow; ++steps) {
        const uint32_t state = Row(id).u32State;
        if (IsUsable(state))
            return EOSLANGUAGE(id);
        if (state > OS_LANGSTATE_NOTALLOWED) {
            OS_LOG_ERROR("SetLanguage invalid language state...");
            return OS_LANGUAGE_NONE;
        }
        // Without walk the answer concerns this row alone, which FindLanguageId needs to tell a
        // usable dialect from one covered by its neutral.
        if (!walk)
            return OS_LANGUAGE_NONE;
        const uint32_t neutral = Row(id).u32Neutral;
        // A row that is its own neutral is the end of the chain.
        if (neutral == id)
            return OS_LANGUAGE_NONE;
        if (neutral > kLastLanguage) {
            OS_LOG_ERROR("SetLanguage overflow...");
            return OS_LANGUAGE_NONE;
        }
        id = neutral;
    }
    return OS_LANGUAGE_NONE;
}

EOSSTS COsLocale::SetLanguage(EOSLANGUAGE language)
{
    // The shortcut compares the request with the language in force. A dialect that fell back to
    // its neutral is therefore resolved again on each request.
    if (m_u32LanguageSet != 0 && language == m_eCurrentLanguage) {
        OS_LOG_DEBUG("SetLanguage already %d", int(language));
        return OS_STS_SUCCESS;
    }
    if (uint32_t(language) >= kEndRow) {
        OS_LOG_ERROR("SetLanguage bad arg...");
        return OS_STS_BADARG;
    }
    // Unforced, so it opens the table only if no reset has happened yet and keeps earlier
    // registrations.
    LanguageTableReset(OS_LANGSTATE_OPEN, false);
    if (language == OS_LANGUAGE_NONE || language == OS_LANGUAGE_AUTO)
        language = GetCurrentLanguage();
    EOSLANGUAGE chosen = CheckLanguage(language, true);
    if (chosen == OS_LANGUAGE_NONE) {
        OS_LOG_DEBUG("SetLanguage: not supported, so use default");
        // The default is taken without checking its state, so a request within range always ends
        // with some language set.
        chosen = DefaultLanguage();
    }
    m_eCurrentLanguage = chosen;
    m_u32LanguageSet = 1;
    return OS_STS_SUCCESS;
}

EOSSTS COsLocale::SetLanguage(uint16_t twainCode)
{
    OS_LOG_DEBUG("SetLanguageFromTwain(%d)", int(twainCode));
    // The flag bit 0x4000 is part of the low 16 bits: a dialect carrying its neutral's code matches only that.
    for (uint32_t id = OS_LANGUAGE_AUTO; id < kEndRow; ++id) {
        // The code must equal the full low half: a row holding 0x4009 does not answer to 9. The
        // bits above are the right-to-left value that GetLanguageRtl reads.
        if ((Row(id).u32Twain & 0xFFFF) == twainCode) {
            OS_LOG_DEBUG("eoslanguage = %d", int(id));
            return SetLanguage(EOSLANGUAGE(id));
        }
    }
    OS_LOG_ERROR("SetLanguageFromTwain could not find TWAIN language %d", int(twainCode));
    return OS_STS_FAIL;
}

EOSSTS COsLocale::SetLanguage(const char* code)
{
    OS_LOG_DEBUG("SetLanguage(%s)", code != nullptr ? code : "(null)");
    const uint32_t id = FindRow(code, OS_LANGUAGE_AUTO, false);
    if (id >= kEndRow) {
        OS_LOG_ERROR("SetLanguage could not find language %s", code != nullptr ? code : "(null)");
        return OS_STS_FAIL;
    }
    return SetLanguage(EOSLANGUAGE(id));
}

EOSSTS COsLocale::RegisterLanguage(EOSLANGUAGE language, uint32_t flags, bool reset)
{
    const uint32_t id = language;
    // The end row is no language: registering it would walk past the table.
    if (id >= kEndRow) {
        OS_LOG_ERROR("RegisterLanguage bad arg (%d)...", int(id));
        return OS_STS_BADARG;
    }
    OS_LOG_DEBUG("RegisterLanguage: %d %d", int(id), int(flags));
    // The forced reset leaves allowed rows unregistered, ready for this call to mark. Without
    // reset, registrations add up over several calls.
    if (reset)
        LanguageTableReset(OS_LANGSTATE_NOTREGISTERED, true);
    // A language the brand excludes is passed over with success, so a caller may register its full
    // list without treating this as an error.
    if (Row(id).u32State == OS_LANGSTATE_NOTALLOWED) {
        OS_LOG_DEBUG("RegisterLanguage: not allowed");
        return OS_STS_SUCCESS;
    }
    const bool byFolder = (flags & OS_LANGREGISTER_DOCUMENTATION) != 0;
    // When registering by folder, a row without a folder name is passed over in the same way.
    if (byFolder && Row(id).szDocumentation[0] == '\0') {
        OS_LOG_DEBUG("RegisterLanguage: documentation name is blank");
        return OS_STS_SUCCESS;
    }
    Row(id).u32State = OS_LANGSTATE_REGISTERED;
    if ((flags & OS_LANGREGISTER_SUBLANGS) == 0) {
        OS_LOG_DEBUG("RegisterLanguage: caller doesn't want sublangs");
        return OS_STS_SUCCESS;
    }
    // Only a neutral has sublanguages to include.
    if (Row(id).u32Neutral != id) {
        OS_LOG_DEBUG("RegisterLanguage: at sublangs, so we are done");
        return OS_STS_SUCCESS;
    }
    for (uint32_t next = id + 1; next < kEndRow && Row(next).u32Neutral == id; ++next) {
        // A dialect registered by name keeps that state. Lowering it to the dialect state would
        // lose its own lexicon and its match in CheckLanguageAndNeutral.
        if (Row(next).u32State == OS_LANGSTATE_REGISTERED)
            continue;
        if (byFolder && Row(next).szDocumentation[0] == '\0') {
            OS_LOG_DEBUG("RegisterLanguage: sublang %d's documentation name is blank", int(next));
            continue;
        }
        OS_LOG_DEBUG("RegisterLanguage: include sublang at %d (%s)", int(next), Row(next).szLanguage);
        Row(next).u32State = OS_LANGSTATE_DIALECT;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsLocale::RegisterLanguage(const char* name, uint32_t flags, bool reset)
{
    // The documentation flag also decides what the name is compared with: the folder name if set,
    // otherwise the language code.
    const uint32_t id = FindRow(name, 0, (flags & OS_LANGREGISTER_DOCUMENTATION) != 0);
    if (id >= kEndRow) {
        OS_LOG_DEBUG("RegisterLanguage not found (%s)...", name != nullptr ? name : "(null)");
        return OS_STS_BADARG;
    }
    return RegisterLanguage(EOSLANGUAGE(id), flags, reset);
}

EOSLANGUAGE COsLocale::GetRegisteredLanguage(EOSLANGUAGE language)
{
    if (uint32_t(language) > kLastLanguage) {
        OS_LOG_ERROR("GetRegisteredLanguage bad arg (%d)...", int(language));
        return OS_LANGUAGE_NONE;
    }
    // The search begins after the given row, so passing in the last result steps through the list
    // until none is returned. Rows that are merely open are not reported. The automatic row is in
    // the dialect state after a reset, so a walk begun below it returns that row too.
    for (uint32_t id = uint32_t(language) + 1; id < kEndRow; ++id) {
        const uint32_t state = Row(id).u32State;
        if (state == OS_LANGSTATE_DIALECT || state == OS_LANGSTATE_REGISTERED) {
            OS_LOG_DEBUG("GetRegisteredLanguage supported language %d", int(id));
            return EOSLANGUAGE(id);
        }
    }
    OS_LOG_DEBUG("GetRegisteredLanguage no more supported languages (%d)...", int(language));
    return OS_LANGUAGE_NONE;
}

EOSLANGUAGE COsLocale::CheckLanguageAndNeutral(EOSLANGUAGE language, bool neutral, const char** code)
{
    const uint32_t id = language;
    // If code is given, it must already point to a string. It is replaced only when a language is
    // found, so the caller's own value survives a miss.
    if (id >= kEndRow || (code != nullptr && *code == nullptr)) {
        OS_LOG_ERROR("CheckLanguageAndNeutral bad arg (%d)...", int(id));
        return OS_LANGUAGE_NONE;
    }
    OS_LOG_DEBUG("CheckLanguageAndNeutral: %d %d", int(id), int(neutral));
    // Only the registered state counts. A dialect included through its neutral fails here and is
    // answered by the neutral if that is asked for.
    if (Row(id).u32State == OS_LANGSTATE_REGISTERED) {
        OS_LOG_DEBUG("CheckLanguageAndNeutral: given language is supported");
        if (code != nullptr)
            *code = Row(id).szLanguage;
        return EOSLANGUAGE(id);
    }
    if (!neutral)
        return OS_LANGUAGE_NONE;
    const uint32_t base = Row(id).u32Neutral;
    if (base > kLastLanguage) {
        OS_LOG_ERROR("CheckLanguageAndNeutral bad arg (%d)...", int(base));
        return OS_LANGUAGE_NONE;
    }
    if (base == id) {
        OS_LOG_DEBUG("CheckLanguageAndNeutral: at neutral and it is not supported");
        return OS_LANGUAGE_NONE;
    }
    // One step to the neutral is taken, with no further walk.
    if (Row(base).u32State == OS_LANGSTATE_REGISTERED) {
        OS_LOG_DEBUG("CheckLanguageAndNeutral: neutral is supported (%d)", int(base));
        if (code != nullptr)
            *code = Row(base).szLanguage;
        return EOSLANGUAGE(base);
    }
    return OS_LANGUAGE_NONE;
}

EOSLANGUAGE COsLocale::CheckLanguageAndNeutral(const char* language, bool neutral, const char** code)
{
    const uint32_t id = FindRow(language, 0, false);
    if (id >= kEndRow) {
        OS_LOG_DEBUG("CheckLanguageAndNeutral not found (%s)...", language != nullptr ? language : "(null)");
        return OS_LANGUAGE_NONE;
    }
    return CheckLanguageAndNeutral(EOSLANGUAGE(id), neutral, code);
}

const char* COsLocale::GetLanguageLexicon(EOSLANGUAGE language)
{
    // None stands for the current language. Whatever comes in, the result is a usable string and
    // not null: an id out of range or without a lexicon gives the fallback.
    uint32_t id = language == OS_LANGUAGE_NONE ? uint32_t(m_eCurrentLanguage) : uint32_t(language);
    if (id >= kEndRow) {
        OS_LOG_ERROR("SetLanguage out of range...");
        return kFallbackLexicon;
    }
    if (IsLexicon(Row(id).u32State))
        return Row(id).szLanguage;
    const uint32_t neutral = Row(id).u32Neutral;
    if (neutral > kLastLanguage) {
        OS_LOG_ERROR("SetLanguage out of range...");
        return kFallbackLexicon;
    }
    if (neutral != id && IsLexicon(Row(neutral).u32State))
        return Row(neutral).szLanguage;
    OS_LOG_ERROR("GetLanguageLexicon: language not supported %d", int(id));
    return kFallbackLexicon;
}

EOSLANGUAGE COsLocale::GetLanguageId(const char* code)
{
    // Null asks for the current language, whereas an unknown code gives none, so a caller can tell
    // the two apart.
    if (code == nullptr)
        return m_eCurrentLanguage;
    const uint32_t id = FindRow(code, 0, false);
    if (id >= kEndRow) {
        OS_LOG_DEBUG("GetLanguageId: not found (%s)...", code);
        return OS_LANGUAGE_NONE;
    }
    return EOSLANGUAGE(id);
}

const char* COsLocale::GetLanguageName()
{
    return Row(m_eCurrentLanguage < kEndRow ? m_eCurrentLanguage : OS_LANGUAGE_NONE).szLanguage;
}

int32_t COsLocale::GetLanguageRtl(const char* code)
{
    OS_LOG_DEBUG("GetLanguageRtl(%s)", code != nullptr ? code : "(null)");
    if (code == nullptr) {
        // The value is in bits 16 to 23: 0x00010401 shifted right by 16 and masked gives 1.
        const int32_t rtl = int32_t((Row(m_eCurrentLanguage).u32Twain >> 16) & 0xFF);
        OS_LOG_DEBUG("rtl = %d", int(rtl));
        return rtl;
    }
    const uint32_t id = FindRow(code, 0, false);
    if (id >= kEndRow) {
        OS_LOG_ERROR("GetLanguageRtl: language not found %s", code);
        // An unknown language reads the same as one whose bits are 0.
        return 0;
    }
    const int32_t rtl = int32_t((Row(id).u32Twain >> 16) & 0xFF);
    OS_LOG_DEBUG("eoslanguage = %d, rtl = %d", int(id), int(rtl));
    return rtl;
}

uint32_t COsLocale::GetLanguageLangId(bool neutral, EOSLANGUAGE language)
{
    const uint32_t id = language == OS_LANGUAGE_NONE ? uint32_t(m_eCurrentLanguage) : uint32_t(language);
    if (id >= kEndRow)
        return 0;
    // With neutral set, the id comes from the row the language points to, which for a neutral is
    // the row itself.
    return neutral ? Row(Row(id).u32Neutral).u32LangId : Row(id).u32LangId;
}

int32_t COsLocale::GetMeasurement()
{
    return 2;
}

EOSLANGUAGE COsLocale::FindLanguageId(uint32_t n, EOSLANGFIND mode)
{
    const uint32_t current = m_eCurrentLanguage;
    // Index 0 is the current language itself, returned without a range check.
    if (n == 0 || current >= kEndRow)
        return n == 0 ? m_eCurrentLanguage : OS_LANGUAGE_NONE;
    uint32_t base = current;
    uint32_t counted = 0;
    // With current 11, neutral 10 and further dialects 12 and 13, all usable, n = 1 gives 10, 2
    // gives 12 and 3 gives 13. In default mode 4 gives the default language if it is not 10. When
    // the current language is a neutral, counting starts at its first usable dialect instead.
    if (Row(current).u32Neutral != current) {
        const EOSLANGUAGE fallback = CheckLanguage(EOSLANGUAGE(Row(current).u32Neutral), true);
        if (fallback == OS_LANGUAGE_NONE)
            return OS_LANGUAGE_NONE;
        if (n == 1)
            return fallback;
        base = fallback;
        counted = 1;
    }
    if (mode == OS_LANGFIND_NEUTRAL)
        return OS_LANGUAGE_NONE;
    for (uint32_t id = base + 1; id < kEndRow && Row(id).u32Neutral == base; ++id) {
        // The current language is left out because index 0 covers it. The check does not walk, or
        // an unusable dialect would count as its neutral a second time.
        if (id == current || CheckLanguage(EOSLANGUAGE(id), false) == OS_LANGUAGE_NONE)
            continue;
        if (++counted == n)
            return EOSLANGUAGE(id);
    }
    // The default comes last and is left out when it equals the base already covered.
    if (mode == OS_LANGFIND_DEFAULT && DefaultLanguage() != base && ++counted == n)
        return DefaultLanguage();
    return OS_LANGUAGE_NONE;
}

const char* COsLocale::FindLanguageName(uint32_t n, EOSLANGFIND mode)
{
    const EOSLANGUAGE id = FindLanguageId(n, mode);
    // Null marks the end of the list, so a caller can raise n until it appears.
    return id != OS_LANGUAGE_NONE ? Row(id).szLanguage : nullptr;
}

const char* COsLocale::FindLanguageIso(uint32_t n, EOSLANGFIND mode)
{
    const EOSLANGUAGE id = FindLanguageId(n, mode);
    return id != OS_LANGUAGE_NONE ? Row(id).szIso : nullptr;
}

const char* COsLocale::FindLanguageDocumentation(uint32_t n, EOSLANGFIND mode)
{
    const EOSLANGUAGE id = FindLanguageId(n, mode);
    return id != OS_LANGUAGE_NONE ? Row(id).szDocumentation : nullptr;
}

const char* COsLocale::GetLangInfo()
{
    // One static buffer serves all calls, and a call after a language change overwrites it, so a
    // caller that keeps the text must copy it. Longer output is cut to fit.
    static char s_szLangInfo[512];
    // No valid row has this number, so the first call builds the text.
    static uint32_t s_u32Previous = kEndRow + 1;
    const uint32_t current = m_eCurrentLanguage < kEndRow ? uint32_t(m_eCurrentLanguage) : 0;
    if (current == s_u32Previous)
        return s_szLangInfo;
    s_u32Previous = current;
    uint32_t neutral = current;
    for (uint32_t k = 1; k <= kEndRow; ++k) {
        // For a dialect, k = 1 gives the neutral and k = 2 gives none, which ends the loop. For a
        // neutral the first call already gives none and the current row stands as its own neutral.
        const EOSLANGUAGE found = FindLanguageId(k, OS_LANGFIND_NEUTRAL);
        if (found == OS_LANGUAGE_NONE)
            break;
        neutral = found;
    }
    (void)std::snprintf(s_szLangInfo, sizeof s_szLangInfo,
                        "\t\t<languageinfo>\n\t\t\t<language>%s</language>\n\t\t\t<languagefolder><![CDATA[%s]]>"
                        "</languagefolder>\n\t\t\t<languageiso>%s</languageiso>\n\t\t\t<languageneutral>%s"
                        "</languageneutral>\n\t\t\t<languagertl>%s</languagertl>\n\t\t</languageinfo>\n",
                        Row(current).szLanguage, Row(current).szDocumentation, Row(current).szIso,
                        Row(neutral).szLanguage, (Row(current).u32Twain & OS_LANGTWAIN_RTL) != 0 ? "true" : "false");
    return s_szLangInfo;
}
