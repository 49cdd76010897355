// Settings read as numbers: the base from the prefix, and the caller's default where nothing is set.
#include <gtest/gtest.h>

#include "config/os_coscfg_number.h"
#include "os_coscfg.h"
#include "os_services.h"

namespace {

// ForceProbeRetries, built-in "10": a knob whose default is not zero.
constexpr uint32_t kTag = OS_CFG_TAG_FORCEPROBERETRIES;

TEST(CfgNumber, BeforeStartUpEveryValueIsTheDefault)
{
    ASSERT_EQ(g_poscfg, nullptr);
    EXPECT_EQ(OsCfgNumber(kTag, 10), 10);
    EXPECT_EQ(OsCfgNumber(1001, 1001, -1), -1);
}

TEST(CfgNumber, TheBaseComesFromThePrefixAndAnEmptyValueKeepsTheDefault)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_EQ(OsCfgNumber(kTag, 99), 10) << "the built-in default of the store comes first";
    const struct
    {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"12", 12}, {"0x1F", 31}, {"010", 8}, {"-1", -1}, {"0xFFFFFFFF", 0xFFFFFFFFll}, {"7ms", 7}, {"", 99},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(g_poscfg->Set(1, kTag, c.text, false), OS_STS_SUCCESS) << c.text;
        EXPECT_EQ(OsCfgNumber(kTag, 99), c.expected) << "'" << c.text << "'";
    }
    OsServicesStop();
}

} // namespace
