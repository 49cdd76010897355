// The brand's list of supported languages decides which rows can be chosen and registered.
#include <gtest/gtest.h>

#include "os_coscfg.h"
#include "os_coslocale.h"
#include "os_services.h"
#include "xml/os_coslocale_impl.h"

namespace {

class BrandLanguages : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        ASSERT_NE(g_poslocale, nullptr);
    }
    void TearDown() override
    {
        g_poscfg->Set(OS_CFG_SECTION_BRAND, OS_CFG_TAG_SUPPORTEDLANGUAGES, "", false);
        OsServicesStop();
    }

    void Allow(const char* list)
    {
        ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_BRAND, OS_CFG_TAG_SUPPORTEDLANGUAGES, list, false), OS_STS_SUCCESS);
        COsLocale::LanguageTableReset(OS_LANGSTATE_OPEN, true);
    }

    static uint32_t State(EOSLANGUAGE id) { return s_oslanguagelookup[id].u32State; }
};

TEST_F(BrandLanguages, ANeutralAllowsItsDialectsOnly)
{
    Allow("de_deu");
    for (EOSLANGUAGE id : {OS_LANGUAGE_DE_DEU, OS_LANGUAGE_DE_AUT, OS_LANGUAGE_DE_CHE})
        EXPECT_EQ(State(id), uint32_t(OS_LANGSTATE_OPEN)) << id;
    EXPECT_EQ(State(OS_LANGUAGE_FR_FRA), uint32_t(OS_LANGSTATE_NOTALLOWED));
    EXPECT_EQ(State(OS_LANGUAGE_EL_GRC), uint32_t(OS_LANGSTATE_NOTALLOWED));
    EXPECT_EQ(State(OS_LANGUAGE_AUTO), uint32_t(OS_LANGSTATE_DIALECT));
    COsLocale& locale = *g_poslocale;
    EXPECT_EQ(locale.SetLanguage(OS_LANGUAGE_DE_CHE), OS_STS_SUCCESS);
    EXPECT_EQ(locale.GetLanguageId(nullptr), OS_LANGUAGE_DE_CHE);
    // fr_can walks to fr_fra, which is not allowed either: the default language is taken.
    EXPECT_EQ(locale.SetLanguage(OS_LANGUAGE_FR_CAN), OS_STS_SUCCESS);
    EXPECT_EQ(locale.GetLanguageId(nullptr), COsLocale::DefaultLanguage());
    EXPECT_EQ(locale.RegisterLanguage(OS_LANGUAGE_FR_FRA, OS_LANGREGISTER_SUBLANGS, false), OS_STS_SUCCESS);
    EXPECT_EQ(State(OS_LANGUAGE_FR_FRA), uint32_t(OS_LANGSTATE_NOTALLOWED)) << "refused, not registered";
}

TEST_F(BrandLanguages, AListedDialectAllowsItselfAndTheDialectsAfterIt)
{
    Allow("fr_lux, xx_none,sr_cyrl_mne");
    EXPECT_EQ(State(OS_LANGUAGE_FR_FRA), uint32_t(OS_LANGSTATE_NOTALLOWED));
    EXPECT_EQ(State(OS_LANGUAGE_FR_CAN), uint32_t(OS_LANGSTATE_NOTALLOWED));
    for (EOSLANGUAGE id :
         {OS_LANGUAGE_FR_LUX, OS_LANGUAGE_FR_MCO, OS_LANGUAGE_FR_CHE, OS_LANGUAGE_SR_CYRL_MNE, OS_LANGUAGE_SR_CYRL_SRB})
        EXPECT_EQ(State(id), uint32_t(OS_LANGSTATE_OPEN)) << id;
    EXPECT_EQ(State(OS_LANGUAGE_DE_DEU), uint32_t(OS_LANGSTATE_NOTALLOWED));
    EXPECT_EQ(State(OS_LANGUAGE_SR_LATN), uint32_t(OS_LANGSTATE_NOTALLOWED));
    // Codes of the list are case-sensitive.
    Allow("DE_DEU");
    EXPECT_EQ(State(OS_LANGUAGE_DE_DEU), uint32_t(OS_LANGSTATE_NOTALLOWED));
}

} // namespace
