// The force-probe level of a model and the choice of the service list that rests on it.
#include <cstdlib>
#include <fstream>
#include <string>

#include "discovery/os_cosusbprobe_static.h"
#include "os_cosdevicelist_fixture.h"
#include "os_cosusbprobe.h"

namespace {

// Checks how GetForceProbe settles a model's level and how UseNewPnpList rests on it. The
// environment variable comes first, then the ForceProbe key of the model's ini, then the default
// 3; level 0 rules the service list out whatever the device text asks for. SetUp clears the
// variable, so the ini files written by WriteModelIni decide until a test sets it again.
class ForceProbe : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ::unsetenv("VTX_FORCEPROBE");
        ServicesTest::SetUp();
        root = g_poscfg->Get(1, 10);
        ASSERT_FALSE(root.empty());
    }
    // The constant ini of a model folder, as the installation lays it out.
    std::string WriteModelIni(const std::string& folder, const std::string& body)
    {
        const std::string dir = root + "/" + folder + "/device";
        EXPECT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
        std::ofstream(dir + "/const.ini") << body;
        return dir + "/const.ini";
    }
    std::string root;
};

TEST_F(ForceProbe, LevelFromTheModelIniTheNamedIniOrTheDefault)
{
    WriteModelIni("vtx_alpha", "[dsidentity]\nForceProbe=0\n");
    WriteModelIni("vtx_beta", "[dsidentity]\nForceProbe=7trailing\n");
    WriteModelIni("vtx_empty", "[dsidentity]\nOther=1\n");
    ASSERT_EQ(std::system("mkdir -p /tmp/inis"), 0);
    std::ofstream("/tmp/inis/Custom.INI") << "[dsidentity]\nForceProbe=1\n";
    std::ofstream("/tmp/inis/.ini") << "[dsidentity]\nForceProbe=1\n";
    struct Case
    {
        const char* text;
        int level;
    };
    // Leading digits count and the rest is ignored, so 7trailing gives 7. A missing key, a missing
    // file, an empty text and null all end at 3.
    const Case cases[] = {
        {"vtx_alpha", 0},
        {"vtx_beta", 7},
        {"vtx_empty", 3},            // no key
        {"vtx_missing", 3},          // no file
        {"/tmp/inis/Custom.INI", 1}, // the ini itself, in any letter case
        {".ini", 3},                 // four characters: a folder name
        {"", 3},
        {nullptr, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetForceProbe(c.text), c.level) << (c.text != nullptr ? c.text : "(null)");
}

TEST_F(ForceProbe, EnvironmentComesFirst)
{
    WriteModelIni("vtx_alpha", "[dsidentity]\nForceProbe=1\n");
    ::setenv("VTX_FORCEPROBE", "0", 1);
    EXPECT_EQ(GetForceProbe("vtx_alpha"), 0);
    ::setenv("VTX_FORCEPROBE", "abc", 1);
    // The variable is set, so the ini's 1 is not consulted, and text without a number reads as 0
    // rather than as the default.
    EXPECT_EQ(GetForceProbe("vtx_alpha"), 0) << "text without leading digits";
    ::setenv("VTX_FORCEPROBE", "", 1);
    EXPECT_EQ(GetForceProbe("vtx_alpha"), 1) << "an empty variable is not set";
}

TEST_F(ForceProbe, ServiceListOnlyWhenAskedForAndNotForcedOff)
{
    WriteModelIni("vtx_alpha", "[dsidentity]\nForceProbe=0\n");
    // No ini is written for vtx_beta, so its level is the default 3 and the usenewpnplist element
    // decides.
    const char* const asks = "<folder>vtx_beta</folder><usenewpnplist>true</usenewpnplist>";
    // Null or empty device text counts as asking for the service list.
    EXPECT_TRUE(UseNewPnpList(nullptr));
    EXPECT_TRUE(UseNewPnpList(""));
    EXPECT_TRUE(UseNewPnpList(asks));
    EXPECT_FALSE(UseNewPnpList("<folder>vtx_beta</folder><usenewpnplist>false</usenewpnplist>"));
    EXPECT_FALSE(UseNewPnpList("<folder>vtx_alpha</folder><usenewpnplist>true</usenewpnplist>"))
        << "ForceProbe=0 in the model's ini";
    ::setenv("VTX_FORCEPROBE", "0", 1);
    // The same text was accepted above; only the environment has changed.
    EXPECT_FALSE(UseNewPnpList(asks));
}

} // namespace
