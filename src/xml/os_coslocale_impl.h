// The language table behind COsLocale.
#pragma once

#include <cstdint>

#include "os_coslocale.h"

struct OsLanguageLookup
{
    uint32_t u32Neutral;         // row of the neutral language; its own row for a neutral
    uint32_t u32State;           // EOSLANGSTATE, set at run time
    const char* szLanguage;      // language code, "af_zaf"
    uint32_t u32LangId;          // 0 in every row
    uint32_t u32CodePage;        // ANSI code page, 9999 for none; nothing reads it
    const char* szOsLocale;      // ';'-separated names compared with the process locale name
    const char* szDocumentation; // folder and documentation name
    const char* szIso;           // language tag
    uint32_t u32Twain;           // TWAIN code in the low bits; see the flags below
};

inline constexpr uint32_t OS_LANGTWAIN_INHERITED = 0x4000; // carries its neutral's code
inline constexpr uint32_t OS_LANGTWAIN_RTL = 0x10000;      // written right to left

extern OsLanguageLookup s_oslanguagelookup[OS_LANGUAGE_LAST + 1];
