// Environment reads before any singleton exists: bounds, defaults and the boolean and number forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_coslog.h"

namespace {

TEST(CfgEnv, GetEnvBoundsAndDefaultsBeforeStartUp)
{
    ASSERT_EQ(g_poscfg, nullptr);
    ASSERT_EQ(g_poslog, nullptr);
    char buffer[8];
    std::strcpy(buffer, "keep");
    setenv("VTX_CFGTEST", "1234567", 1);
    EXPECT_EQ(COsCfg::GetEnv("VTX_CFGTEST", "d", sizeof buffer, buffer, false), OS_STS_SUCCESS);
    EXPECT_STREQ(buffer, "1234567");
    // Exactly size characters do not fit with the terminator; the buffer stays as it was.
    setenv("VTX_CFGTEST", "12345678", 1);
    std::strcpy(buffer, "keep");
    EXPECT_EQ(COsCfg::GetEnv("VTX_CFGTEST", "d", sizeof buffer, buffer, false), OS_STS_LOWMEMORY);
    EXPECT_STREQ(buffer, "keep");
    // Unset and empty both give the default; a default that does not fit fails.
    setenv("VTX_CFGTEST", "", 1);
    EXPECT_EQ(COsCfg::GetEnv("VTX_CFGTEST", "dflt", sizeof buffer, buffer, false), OS_STS_SUCCESS);
    EXPECT_STREQ(buffer, "dflt");
    unsetenv("VTX_CFGTEST");
    EXPECT_EQ(COsCfg::GetEnv("VTX_CFGTEST", nullptr, sizeof buffer, buffer, false), OS_STS_SUCCESS);
    EXPECT_STREQ(buffer, "");
    std::strcpy(buffer, "keep");
    EXPECT_EQ(COsCfg::GetEnv("VTX_CFGTEST", "too long a default", sizeof buffer, buffer, false), OS_STS_LOWMEMORY);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(COsCfg::GetEnv(nullptr, "d", sizeof buffer, buffer, false), OS_STS_BADARG);
    EXPECT_EQ(COsCfg::GetEnv("", "d", sizeof buffer, buffer, false), OS_STS_BADARG);
    EXPECT_EQ(COsCfg::GetEnv("VTX_CFGTEST", "d", sizeof buffer, nullptr, false), OS_STS_BADARG);
    EXPECT_EQ(COsCfg::GetEnv("VTX_CFGTEST", "d", 1, buffer, false), OS_STS_BADARG);
    EXPECT_STREQ(buffer, "keep");
}

TEST(CfgEnv, NumbersBooleansAndExistence)
{
    const struct
    {
        const char* value; // null: unset
        bool dflt;
        bool expected;
    } booleans[] = {
        {"TRUE", false, true}, {"1", false, true},  {"False", true, false}, {"0", true, false},
        {"yes", false, false}, {"yes", true, true}, {nullptr, true, true},  {"", false, false},
    };
    for (const auto& row : booleans) {
        if (row.value != nullptr)
            setenv("VTX_CFGBOOL", row.value, 1);
        else
            unsetenv("VTX_CFGBOOL");
        EXPECT_EQ(COsCfg::GetEnvBool("VTX_CFGBOOL", row.dflt), row.expected) << (row.value ? row.value : "(unset)");
    }
    EXPECT_FALSE(COsCfg::GetEnvBool(nullptr, true));

    setenv("VTX_CFGLONG", "42", 1);
    EXPECT_EQ(COsCfg::GetEnvLong("VTX_CFGLONG", 7), 42);
    unsetenv("VTX_CFGLONG");
    EXPECT_EQ(COsCfg::GetEnvLong("VTX_CFGLONG", -7), -7);
    setenv("VTX_CFGLONG", std::string(40, '9').c_str(), 1);
    EXPECT_EQ(COsCfg::GetEnvLong("VTX_CFGLONG", 5), 5);
    EXPECT_EQ(COsCfg::GetEnvLong(nullptr, 5), 0);

    setenv("VTX_CFGEMPTY", "", 1);
    EXPECT_EQ(COsCfg::ExistEnv("VTX_CFGEMPTY"), OS_STS_SUCCESS);
    unsetenv("VTX_CFGEMPTY");
    EXPECT_EQ(COsCfg::ExistEnv("VTX_CFGEMPTY"), OS_STS_FAIL);
    EXPECT_EQ(COsCfg::ExistEnv(nullptr), OS_STS_FAIL);
}

TEST(CfgEnv, SetEnvAndTheSnapshot)
{
    EXPECT_EQ(COsCfg::SetEnv("VTX_CFGSET", "a=b"), OS_STS_SUCCESS);
    EXPECT_STREQ(std::getenv("VTX_CFGSET"), "a=b");
    EXPECT_EQ(COsCfg::SetEnv("VTX_CFGSET", nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(std::getenv("VTX_CFGSET"), nullptr);
    EXPECT_EQ(COsCfg::SetEnv("", "x"), OS_STS_BADARG);
    EXPECT_EQ(COsCfg::SetEnv(nullptr, "x"), OS_STS_BADARG);

    setenv("VTX_CFGSNAP", "v=w", 1);
    const OsCfgEnvPair* pairs = COsCfg::GetEnvList();
    ASSERT_NE(pairs, nullptr);
    bool found = false;
    size_t count = 0;
    for (const OsCfgEnvPair* pair = pairs; pair->szName != nullptr; ++pair, ++count) {
        EXPECT_NE(pair->szName[0], '\0');
        if (std::strcmp(pair->szName, "VTX_CFGSNAP") == 0)
            found = std::strcmp(pair->szValue, "v=w") == 0;
    }
    EXPECT_TRUE(found);
    // A second snapshot replaces the first (the sanitizer sees the release).
    EXPECT_NE(COsCfg::GetEnvList(), nullptr);
    EXPECT_GT(count, 0u);
}

} // namespace
