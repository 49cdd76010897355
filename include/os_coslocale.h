// The language table of the process (behind g_poslocale) and the text-encoding conversions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

// The rows of the language table, from row 2 on, in table order.
#define OS_LANGUAGE_ROWS(X)                                                                                            \
    X(AF_ZAF)                                                                                                          \
    X(SQ_ALB)                                                                                                          \
    X(AR_ARB)                                                                                                          \
    X(AR_DZA)                                                                                                          \
    X(AR_BHR)                                                                                                          \
    X(AR_EGY)                                                                                                          \
    X(AR_IRQ)                                                                                                          \
    X(AR_JOR)                                                                                                          \
    X(AR_KWT)                                                                                                          \
    X(AR_LBN)                                                                                                          \
    X(AR_LBY)                                                                                                          \
    X(AR_MAR)                                                                                                          \
    X(AR_OMN)                                                                                                          \
    X(AR_QAT)                                                                                                          \
    X(TWAIN_AR_ARB)                                                                                                    \
    X(AR_SYR)                                                                                                          \
    X(AR_TUN)                                                                                                          \
    X(AR_ARE)                                                                                                          \
    X(AR_YEM)                                                                                                          \
    X(AS_IND)                                                                                                          \
    X(EU_ESP)                                                                                                          \
    X(BE_BLR)                                                                                                          \
    X(BG_BGR)                                                                                                          \
    X(CA_ESP)                                                                                                          \
    X(CH_CHN)                                                                                                          \
    X(TWAIN_CH_PRC)                                                                                                    \
    X(TWAIN_CH_CHN)                                                                                                    \
    X(CH_SGP)                                                                                                          \
    X(CH_TWN)                                                                                                          \
    X(CH_HKG)                                                                                                          \
    X(CH_MAC)                                                                                                          \
    X(TWAIN_CH_TWN)                                                                                                    \
    X(HR_HRV)                                                                                                          \
    X(CS_CZE)                                                                                                          \
    X(DA_DNK)                                                                                                          \
    X(NL_NLD)                                                                                                          \
    X(NL_BEL)                                                                                                          \
    X(EN_USA)                                                                                                          \
    X(EN_AUS)                                                                                                          \
    X(EN_BLZ)                                                                                                          \
    X(EN_CAN)                                                                                                          \
    X(EN_029)                                                                                                          \
    X(EN_IND)                                                                                                          \
    X(EN_IRL)                                                                                                          \
    X(EN_JAM)                                                                                                          \
    X(EN_MYS)                                                                                                          \
    X(EN_NZL)                                                                                                          \
    X(EN_PHL)                                                                                                          \
    X(EN_SGP)                                                                                                          \
    X(EN_ZAF)                                                                                                          \
    X(EN_TTO)                                                                                                          \
    X(EN_GBR)                                                                                                          \
    X(TWAIN_EN_USA)                                                                                                    \
    X(EN_ZWE)                                                                                                          \
    X(ET_EST)                                                                                                          \
    X(FO_FAO)                                                                                                          \
    X(FI_FIN)                                                                                                          \
    X(FR_FRA)                                                                                                          \
    X(FR_BEL)                                                                                                          \
    X(FR_CAN)                                                                                                          \
    X(FR_LUX)                                                                                                          \
    X(FR_MCO)                                                                                                          \
    X(FR_CHE)                                                                                                          \
    X(DE_DEU)                                                                                                          \
    X(DE_AUT)                                                                                                          \
    X(DE_LIE)                                                                                                          \
    X(DE_LUX)                                                                                                          \
    X(DE_CHE)                                                                                                          \
    X(EL_GRC)                                                                                                          \
    X(HE_ISR)                                                                                                          \
    X(HI_IND)                                                                                                          \
    X(HU_HUN)                                                                                                          \
    X(IS_ISL)                                                                                                          \
    X(ID_IDN)                                                                                                          \
    X(IT_ITA)                                                                                                          \
    X(IT_CHE)                                                                                                          \
    X(JP_JPN)                                                                                                          \
    X(KO_KOR)                                                                                                          \
    X(TWAIN_KO_KOR)                                                                                                    \
    X(LV_LAV)                                                                                                          \
    X(LT_LIT)                                                                                                          \
    X(NO_NOR)                                                                                                          \
    X(NB_NOR)                                                                                                          \
    X(NN_NOR)                                                                                                          \
    X(FA_IRN)                                                                                                          \
    X(PL_POL)                                                                                                          \
    X(PT_BRA)                                                                                                          \
    X(PT_PRT)                                                                                                          \
    X(RO_ROM)                                                                                                          \
    X(RU_RUS)                                                                                                          \
    X(SR_CYRL)                                                                                                         \
    X(SR_CYRL_BIH)                                                                                                     \
    X(SR_CYRL_MNE)                                                                                                     \
    X(SR_CYRL_SRB)                                                                                                     \
    X(SR_LATN)                                                                                                         \
    X(SR_LATN_BIH)                                                                                                     \
    X(SR_LATN_MNE)                                                                                                     \
    X(SR_LATN_SRB)                                                                                                     \
    X(SK_SVK)                                                                                                          \
    X(SL_SVN)                                                                                                          \
    X(ES_ESP)                                                                                                          \
    X(ES_ARG)                                                                                                          \
    X(ES_BOL)                                                                                                          \
    X(ES_CHL)                                                                                                          \
    X(ES_COL)                                                                                                          \
    X(ES_CRI)                                                                                                          \
    X(ES_DOM)                                                                                                          \
    X(ES_ECU)                                                                                                          \
    X(ES_SLV)                                                                                                          \
    X(ES_GTM)                                                                                                          \
    X(ES_HND)                                                                                                          \
    X(ES_MEX)                                                                                                          \
    X(TWAIN_ES_ESP)                                                                                                    \
    X(ES_NIC)                                                                                                          \
    X(ES_PAN)                                                                                                          \
    X(ES_PRY)                                                                                                          \
    X(ES_PER)                                                                                                          \
    X(ES_PRI)                                                                                                          \
    X(ES_URY)                                                                                                          \
    X(ES_USA)                                                                                                          \
    X(ES_VEN)                                                                                                          \
    X(SV_SWE)                                                                                                          \
    X(SV_FIN)                                                                                                          \
    X(TH_THA)                                                                                                          \
    X(TR_TUR)                                                                                                          \
    X(UK_UKR)                                                                                                          \
    X(UR_PAK)                                                                                                          \
    X(UR_IND)                                                                                                          \
    X(VI_VNM)

// A row of the language table: 0 none, 1 the system's language, 2 to 130 languages, 131 the end row.
enum EOSLANGUAGE : uint32_t
{
    OS_LANGUAGE_NONE = 0,
    OS_LANGUAGE_AUTO = 1,
#define OS_LANGUAGE_ENUM_ROW(code) OS_LANGUAGE_##code,
    OS_LANGUAGE_ROWS(OS_LANGUAGE_ENUM_ROW)
#undef OS_LANGUAGE_ENUM_ROW
        OS_LANGUAGE_LAST,
};
static_assert(OS_LANGUAGE_LAST == 131);

// The state of a row, set at run time.
enum EOSLANGSTATE : uint32_t
{
    OS_LANGSTATE_OPEN = 0,
    OS_LANGSTATE_DIALECT = 1, // included as a dialect of a registered language
    OS_LANGSTATE_REGISTERED = 2,
    OS_LANGSTATE_NOTREGISTERED = 3,
    OS_LANGSTATE_NOTALLOWED = 4, // not allowed by the brand
};

// Flag bits of RegisterLanguage.
enum EOSLANGREGISTER : uint32_t
{
    OS_LANGREGISTER_NONE = 0x0,
    OS_LANGREGISTER_SUBLANGS = 0x2,      // include the dialects of a neutral language
    OS_LANGREGISTER_DOCUMENTATION = 0x4, // identify by folder name and require folder names
};

// How far FindLanguageId looks for fallbacks.
enum EOSLANGFIND : uint32_t
{
    OS_LANGFIND_NEUTRAL = 0,
    OS_LANGFIND_DIALECTS = 1,
    OS_LANGFIND_DEFAULT = 2,
};

// Counts passed to the encoders: this one means "up to the terminator".
inline constexpr size_t OS_LOCALE_ALL = size_t(-1);

// The language table is process-wide: register and set languages from one thread (start-up) before others read
// them; the text encodings are stateless and may be called from any thread. Texts returned are the table's own and
// live for the process.
class OS_EXPORT COsLocale
{
public:
    // Sets g_poslocale to this object; the destructor clears it. OsServicesStart makes the process's one table.
    COsLocale();
    ~COsLocale();
    COsLocale(const COsLocale&) = delete;
    COsLocale& operator=(const COsLocale&) = delete;

    // --- languages ------------------------------------------------------------------------------------------------
    // The brand's default language, else English (USA); settled once per process.
    static EOSLANGUAGE DefaultLanguage();
    // The system's language by the process locale (found once per object), else the default.
    EOSLANGUAGE GetCurrentLanguage();
    // Sets every row to state, or only the brand's supported languages (the rest not allowed); once unless forced.
    static void LanguageTableReset(EOSLANGSTATE state, bool force);
    // The language itself when usable, else (with walk) its neutral; OS_LANGUAGE_NONE when neither is.
    static EOSLANGUAGE CheckLanguage(EOSLANGUAGE language, bool walk);
    // Chooses the language of this process (NONE or AUTO: the system's), falling back to its neutral and then the
    // default: OS_STS_SUCCESS, OS_STS_BADARG out of the table; the TWAIN and code forms OS_STS_FAIL when unknown.
    EOSSTS SetLanguage(EOSLANGUAGE language);
    EOSSTS SetLanguage(uint16_t twainCode);
    EOSSTS SetLanguage(const char* code);
    // Marks a language (and with SUBLANGS its dialects) as registered; a language the brand does not allow is left
    // alone and still gives OS_STS_SUCCESS. OS_STS_BADARG for one outside the table or an unknown name.
    EOSSTS RegisterLanguage(EOSLANGUAGE language, uint32_t flags, bool reset);
    EOSSTS RegisterLanguage(const char* name, uint32_t flags, bool reset);
    // The next registered row after language, or OS_LANGUAGE_NONE: walks the registered languages.
    EOSLANGUAGE GetRegisteredLanguage(EOSLANGUAGE language);
    // The language, or with neutral its neutral, when registered, with its code in *code; else OS_LANGUAGE_NONE.
    EOSLANGUAGE CheckLanguageAndNeutral(EOSLANGUAGE language, bool neutral, const char** code);
    EOSLANGUAGE CheckLanguageAndNeutral(const char* language, bool neutral, const char** code);
    // The code to use for texts of the language (NONE: the current one), its neutral's, or a built-in fallback.
    const char* GetLanguageLexicon(EOSLANGUAGE language);
    // The row of a code (null: the current language), or OS_LANGUAGE_NONE.
    EOSLANGUAGE GetLanguageId(const char* code);
    const char* GetLanguageName();
    // Non-zero for a right-to-left language (null: the current one), else 0.
    int32_t GetLanguageRtl(const char* code);
    uint32_t GetLanguageLangId(bool neutral, EOSLANGUAGE language);
    // Always 2.
    int32_t GetMeasurement();
    // The n-th fallback of the current language (0: itself; then its neutral, its dialects and, by mode, the
    // default), or OS_LANGUAGE_NONE (the text forms null) when there is none.
    EOSLANGUAGE FindLanguageId(uint32_t n, EOSLANGFIND mode);
    const char* FindLanguageName(uint32_t n, EOSLANGFIND mode);
    const char* FindLanguageIso(uint32_t n, EOSLANGFIND mode);
    const char* FindLanguageDocumentation(uint32_t n, EOSLANGFIND mode);
    // A text of the current language and its fallbacks in a process-wide buffer, rebuilt when the language changes.
    const char* GetLangInfo();
    // Whether one of the ';'-separated items begins the text, ignoring case.
    static bool SearchSemiColonString(const char* list, const char* text);
    // Runs the message program and waits for its exit code, the answer; the variable texts end with a null pointer.
    // 0xFFFFFFFF on failure.
    uint32_t ShowMessage(const char* caption, const char* label, const char* buttons, const char* defaultButton,
                         const char* icon, ...);

    // --- text encodings (stateless; destination capacities in destination units) ------------------------------
    // Each returns the units written, terminator included where the source is terminated (0 for a null or empty
    // source); a destination that is too small or an illegal character ends the copy early. The UTF-8 writers with no
    // destination only measure.
    static size_t CopyUnicodeFromUtf8(wchar_t* destination, size_t capacity, const char* source);
    static size_t CopyUnicode2FromUtf8(unsigned short* destination, size_t capacity, const char* source);
    static size_t CopyUtf8FromUnicode(char* destination, size_t capacity, const wchar_t* source, size_t count);
    static size_t CopyUtf8FromUnicode2(char* destination, size_t capacity, const unsigned short* source, size_t count);
    static size_t GetUtf8LengthFromUnicode(const wchar_t* source, size_t count);
    static size_t GetUtf8LengthFromUnicode2(const unsigned short* source, size_t count);
    static size_t CopyUnicodeFromMultibyte(wchar_t* destination, size_t capacity, const char* source);
    static size_t CopyUnicodeFromString(wchar_t* destination, size_t capacity, const char* source);
    static size_t CopyMultibyteFromUnicode(char* destination, size_t capacity, const wchar_t* source);
    static size_t CopyStringFromUnicode(char* destination, size_t capacity, const wchar_t* source);
    static size_t CopyStringFromUtf8(char* destination, size_t capacity, const char* source);
    static size_t CopyUtf8FromString(char* destination, size_t capacity, const char* source);
    static size_t CopyStringFromMultibyte(char* destination, size_t capacity, const char* source);
    static size_t CopyMultibyteFromString(char* destination, size_t capacity, const char* source);

private:
    EOSLANGUAGE m_eCurrentLanguage;
    uint32_t m_u32LanguageSet;
    EOSLANGUAGE m_eSystemLanguage;
};

// The process's language table, set by OsServicesStart and cleared by OsServicesStop; test it before use.
extern "C" OS_EXPORT COsLocale* g_poslocale;
