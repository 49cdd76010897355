// The language table: its rows, selection, registration, fallbacks and the message program.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "os_coslocale.h"
#include "xml/os_coslocale_impl.h"

namespace {

class Language : public testing::Test
{
protected:
    void SetUp() override
    {
        // The table is process-wide; every case starts from open rows.
        COsLocale::LanguageTableReset(OS_LANGSTATE_OPEN, true);
    }

    COsLocale m_locale;
};

TEST_F(Language, EnumerationAndTableAgree)
{
    const char* codes[] = {
#define CODE_OF_ROW(code) #code,
        OS_LANGUAGE_ROWS(CODE_OF_ROW)
#undef CODE_OF_ROW
    };
    ASSERT_EQ(sizeof codes / sizeof codes[0], 129u);
    for (uint32_t i = 0; i < 129; ++i) {
        std::string lower = codes[i];
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower, s_oslanguagelookup[i + 2].szLanguage);
        // Every dialect follows its neutral directly.
        const uint32_t neutral = s_oslanguagelookup[i + 2].u32Neutral;
        EXPECT_LE(neutral, i + 2);
        for (uint32_t between = neutral + 1; between < i + 2; ++between)
            EXPECT_EQ(s_oslanguagelookup[between].u32Neutral, neutral) << codes[i];
    }
    EXPECT_EQ(OS_LANGUAGE_EN_USA, 39u);
    EXPECT_EQ(OS_LANGUAGE_EN_GBR, 53u);
    EXPECT_STREQ(s_oslanguagelookup[OS_LANGUAGE_FI_FIN].szIso, "fi-FL");
    EXPECT_STREQ(s_oslanguagelookup[OS_LANGUAGE_SR_LATN_BIH].szIso, "sr-Latn-BA ");
    EXPECT_STREQ(s_oslanguagelookup[OS_LANGUAGE_UK_UKR].szDocumentation, "Ukranian");
    EXPECT_EQ(s_oslanguagelookup[OS_LANGUAGE_LAST].u32Neutral, 131u);
    EXPECT_STREQ(s_oslanguagelookup[OS_LANGUAGE_AUTO].szLanguage, "auto");
}

TEST_F(Language, SetLanguageByIdCodeAndTwainCode)
{
    EXPECT_EQ(m_locale.SetLanguage(OS_LANGUAGE_EN_GBR), OS_STS_SUCCESS);
    EXPECT_STREQ(m_locale.GetLanguageName(), "en_gbr");
    EXPECT_EQ(m_locale.SetLanguage(OS_LANGUAGE_LAST), OS_STS_BADARG);
    EXPECT_EQ(m_locale.SetLanguage(uint16_t(2)), OS_STS_SUCCESS);
    EXPECT_STREQ(m_locale.GetLanguageName(), "en_usa");
    EXPECT_EQ(m_locale.SetLanguage(uint16_t(13)), OS_STS_SUCCESS);
    EXPECT_STREQ(m_locale.GetLanguageName(), "twain_en_usa");
    EXPECT_EQ(m_locale.SetLanguage(uint16_t(0x4002)), OS_STS_SUCCESS);
    EXPECT_STREQ(m_locale.GetLanguageName(), "en_blz");
    EXPECT_EQ(m_locale.SetLanguage(uint16_t(0x7777)), OS_STS_FAIL);
    EXPECT_EQ(m_locale.SetLanguage("DE_CHE"), OS_STS_SUCCESS);
    EXPECT_STREQ(m_locale.GetLanguageName(), "de_che");
    EXPECT_EQ(m_locale.SetLanguage("xx_xxx"), OS_STS_FAIL);
    EXPECT_EQ(m_locale.GetLanguageId("Fr_Can"), OS_LANGUAGE_FR_CAN);
    EXPECT_EQ(m_locale.GetLanguageId("nope"), OS_LANGUAGE_NONE);
    EXPECT_EQ(m_locale.GetLanguageId(nullptr), OS_LANGUAGE_DE_CHE);
}

TEST_F(Language, RightToLeft)
{
    EXPECT_EQ(m_locale.GetLanguageRtl("ar_egy"), 1);
    EXPECT_EQ(m_locale.GetLanguageRtl("he_isr"), 1);
    EXPECT_EQ(m_locale.GetLanguageRtl("ur_ind"), 1);
    EXPECT_EQ(m_locale.GetLanguageRtl("en_usa"), 0);
    EXPECT_EQ(m_locale.GetLanguageRtl("zz"), 0);
}

TEST_F(Language, RegisteringANeutralIncludesItsDialects)
{
    EXPECT_EQ(m_locale.RegisterLanguage(OS_LANGUAGE_EN_USA, OS_LANGREGISTER_SUBLANGS, true), OS_STS_SUCCESS);
    EXPECT_EQ(s_oslanguagelookup[OS_LANGUAGE_EN_USA].u32State, uint32_t(OS_LANGSTATE_REGISTERED));
    int dialects = 0;
    for (uint32_t id = OS_LANGUAGE_EN_USA + 1; s_oslanguagelookup[id].u32Neutral == OS_LANGUAGE_EN_USA; ++id) {
        EXPECT_EQ(s_oslanguagelookup[id].u32State, uint32_t(OS_LANGSTATE_DIALECT));
        ++dialects;
    }
    EXPECT_EQ(dialects, 16);
    EXPECT_EQ(s_oslanguagelookup[OS_LANGUAGE_FR_FRA].u32State, uint32_t(OS_LANGSTATE_NOTREGISTERED));
    EXPECT_STREQ(m_locale.GetLanguageLexicon(OS_LANGUAGE_EN_GBR), "en_usa");

    // Enumerating the registered rows: "auto" after the reset, then en_usa and its dialects.
    std::vector<uint32_t> registered;
    for (EOSLANGUAGE id = m_locale.GetRegisteredLanguage(OS_LANGUAGE_NONE); id != OS_LANGUAGE_NONE;
         id = m_locale.GetRegisteredLanguage(id))
        registered.push_back(id);
    ASSERT_EQ(registered.size(), 18u);
    EXPECT_EQ(registered[0], uint32_t(OS_LANGUAGE_AUTO));
    EXPECT_EQ(registered[1], uint32_t(OS_LANGUAGE_EN_USA));

    const char* code = "";
    EXPECT_EQ(m_locale.CheckLanguageAndNeutral(OS_LANGUAGE_EN_GBR, true, &code), OS_LANGUAGE_EN_USA);
    EXPECT_STREQ(code, "en_usa");
    EXPECT_EQ(m_locale.CheckLanguageAndNeutral(OS_LANGUAGE_EN_GBR, false, &code), OS_LANGUAGE_NONE);
    EXPECT_EQ(m_locale.CheckLanguageAndNeutral("fr_can", true, &code), OS_LANGUAGE_NONE);
    EXPECT_EQ(m_locale.RegisterLanguage("French_Canadian", OS_LANGREGISTER_DOCUMENTATION, false), OS_STS_SUCCESS);
    EXPECT_EQ(s_oslanguagelookup[OS_LANGUAGE_FR_CAN].u32State, uint32_t(OS_LANGSTATE_REGISTERED));
    EXPECT_EQ(m_locale.RegisterLanguage("Nowhere", OS_LANGREGISTER_DOCUMENTATION, false), OS_STS_BADARG);
}

TEST_F(Language, OutOfRangeIdsAreRefused)
{
    EXPECT_EQ(m_locale.RegisterLanguage(OS_LANGUAGE_LAST, 0, false), OS_STS_BADARG);
    EXPECT_EQ(m_locale.RegisterLanguage(EOSLANGUAGE(5000), OS_LANGREGISTER_SUBLANGS, false), OS_STS_BADARG);
    EXPECT_STREQ(m_locale.GetLanguageLexicon(OS_LANGUAGE_LAST), "en_usa");
    EXPECT_STREQ(m_locale.GetLanguageLexicon(EOSLANGUAGE(100000)), "en_usa");
    EXPECT_EQ(m_locale.GetLanguageLangId(true, EOSLANGUAGE(100000)), 0u);
    EXPECT_EQ(m_locale.GetRegisteredLanguage(OS_LANGUAGE_LAST), OS_LANGUAGE_NONE);
    EXPECT_EQ(COsLocale::CheckLanguage(OS_LANGUAGE_LAST, true), OS_LANGUAGE_NONE);
    const char* code = nullptr;
    EXPECT_EQ(m_locale.CheckLanguageAndNeutral(OS_LANGUAGE_EN_USA, true, &code), OS_LANGUAGE_NONE);
}

TEST_F(Language, LexiconFallsBackToTheNeutralOrEnglish)
{
    s_oslanguagelookup[OS_LANGUAGE_DE_CHE].u32State = OS_LANGSTATE_NOTALLOWED;
    EXPECT_STREQ(m_locale.GetLanguageLexicon(OS_LANGUAGE_DE_CHE), "de_deu");
    s_oslanguagelookup[OS_LANGUAGE_DE_DEU].u32State = OS_LANGSTATE_NOTALLOWED;
    EXPECT_STREQ(m_locale.GetLanguageLexicon(OS_LANGUAGE_DE_CHE), "en_usa");
    EXPECT_EQ(COsLocale::CheckLanguage(OS_LANGUAGE_DE_CHE, true), OS_LANGUAGE_NONE);
    // SetLanguage then takes the default language.
    EXPECT_EQ(m_locale.SetLanguage(OS_LANGUAGE_DE_CHE), OS_STS_SUCCESS);
    EXPECT_EQ(m_locale.GetLanguageId(nullptr), COsLocale::DefaultLanguage());
}

TEST_F(Language, FallbacksOfADialect)
{
    ASSERT_EQ(m_locale.SetLanguage(OS_LANGUAGE_FR_CAN), OS_STS_SUCCESS);
    EXPECT_EQ(m_locale.FindLanguageId(0, OS_LANGFIND_NEUTRAL), OS_LANGUAGE_FR_CAN);
    EXPECT_EQ(m_locale.FindLanguageId(1, OS_LANGFIND_NEUTRAL), OS_LANGUAGE_FR_FRA);
    EXPECT_EQ(m_locale.FindLanguageId(2, OS_LANGFIND_NEUTRAL), OS_LANGUAGE_NONE);
    EXPECT_EQ(m_locale.FindLanguageId(2, OS_LANGFIND_DIALECTS), OS_LANGUAGE_FR_BEL);
    EXPECT_EQ(m_locale.FindLanguageId(3, OS_LANGFIND_DIALECTS), OS_LANGUAGE_FR_LUX);
    EXPECT_EQ(m_locale.FindLanguageId(6, OS_LANGFIND_DIALECTS), OS_LANGUAGE_NONE);
    EXPECT_EQ(m_locale.FindLanguageId(6, OS_LANGFIND_DEFAULT), COsLocale::DefaultLanguage());
    EXPECT_STREQ(m_locale.FindLanguageIso(1, OS_LANGFIND_NEUTRAL), "fr-FR");
    EXPECT_STREQ(m_locale.FindLanguageDocumentation(2, OS_LANGFIND_DIALECTS), "French_Belgian");
    EXPECT_EQ(m_locale.FindLanguageName(9, OS_LANGFIND_DIALECTS), nullptr);
    const std::string info = m_locale.GetLangInfo();
    EXPECT_NE(info.find("<language>fr_can</language>"), std::string::npos) << info;
    EXPECT_NE(info.find("<languageneutral>fr_fra</languageneutral>"), std::string::npos) << info;
    EXPECT_NE(info.find("<languagertl>false</languagertl>"), std::string::npos) << info;
    EXPECT_NE(info.find("<languagefolder><![CDATA[French_Canadian]]></languagefolder>"), std::string::npos);
}

TEST_F(Language, SystemLanguageFromTheProcessLocale)
{
    EXPECT_TRUE(COsLocale::SearchSemiColonString("dutch-belgian;", "Dutch-Belgian_Belgium.1252"));
    EXPECT_TRUE(COsLocale::SearchSemiColonString("x;;english", "English_US"));
    EXPECT_FALSE(COsLocale::SearchSemiColonString("", "English"));
    EXPECT_FALSE(COsLocale::SearchSemiColonString("english-uk", "english"));
    std::setlocale(LC_ALL, "C");
    COsLocale locale;
    EXPECT_EQ(locale.GetCurrentLanguage(), COsLocale::DefaultLanguage());
    EXPECT_EQ(locale.SetLanguage(OS_LANGUAGE_AUTO), OS_STS_SUCCESS);
    EXPECT_EQ(locale.GetLanguageId(nullptr), COsLocale::DefaultLanguage());
    EXPECT_EQ(g_poslocale, &locale);
    EXPECT_EQ(locale.GetMeasurement(), 2);
}

} // namespace
