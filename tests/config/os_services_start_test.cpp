// Start-up and shutdown: the singletons, nested starts, and what the defaults XML decides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"
#include "os_coslocale.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_services.h"

namespace {

TEST(ServicesStart, BuiltinDefaultsGiveAUtilityWithTheVersionTexts)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_NE(g_poslog, nullptr);
    EXPECT_NE(g_posmem, nullptr);
    EXPECT_NE(g_posstring, nullptr);
    EXPECT_NE(g_poslocale, nullptr);
    const char* const expected[] = {"17", "11", "00", "00", "04", "08", "2025"};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_STREQ(g_poscfg->Get(1, OS_CFG_TAG_VERSION_MAJORNUM + i), expected[i]) << i;
    EXPECT_STREQ(COsCfgImpl::s_szUniqueName, "test_config");
    OsServicesStop();
    EXPECT_EQ(g_poscfg, nullptr);
    EXPECT_EQ(g_poslog, nullptr);
    EXPECT_EQ(g_posmem, nullptr);
    EXPECT_EQ(g_posstring, nullptr);
    EXPECT_EQ(g_poslocale, nullptr);
    EXPECT_STREQ(COsCfgImpl::s_szUniqueName, "");
}

} // namespace
