// Brand values and system constants before any singleton exists, and the registry emulation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "os_coscfg.h"
#include "os_services.h"

namespace {

// Checks brand values and system constants through static calls, which work before start-up, and
// then settings and registry values through g_poscfg, which is there between OsServicesStart and
// OsServicesStop. Inputs come from the environment and from ini files that WriteFile puts in
// place, with parent folders made as needed. Each input has to be set before the call that reads
// it, and constants already read need a reset before a changed file counts.
void WriteFile(const std::string& path, const std::string& text)
{
    // Starts after the leading slash: /a/b/c.ini makes /a and then /a/b. For a folder that already
    // exists mkdir merely fails, and the loop goes on.
    for (size_t at = 1; at < path.size(); ++at) {
        if (path[at] == '/')
            mkdir(path.substr(0, at).c_str(), 0777);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(CfgBrand, BuiltInBrandBeforeStartUp)
{
    // The checks up to OsServicesStart are about the static path, so no configuration object may
    // exist yet.
    ASSERT_EQ(g_poscfg, nullptr);
    EXPECT_STREQ(COsCfg::GetBrandValue(OS_CFG_BRAND_MASTER), "vantrel");
    EXPECT_STREQ(COsCfg::GetBrandValue("COMPANYNAMESHORT"), "Vantrel");
    EXPECT_STREQ(COsCfg::GetBrandValue(OS_CFG_BRAND_COMPANYPREFIX), "vantrelcorvaneinc");
    EXPECT_STREQ(COsCfg::GetBrandValue(OS_CFG_BRAND_WRITEABLEFOLDERNAME), "vantrel");
    EXPECT_STREQ(COsCfg::GetBrandValue(OS_CFG_BRAND_READABLEFOLDERNAME), "vantrel");
    EXPECT_NE(std::strstr(COsCfg::GetBrandValue(OS_CFG_BRAND_URLSUPPORTMODEL), "$MODEL$"), nullptr);
    // A tag without a value, an empty name and an unknown name all give an empty string, never
    // null, so callers can use the result directly.
    EXPECT_STREQ(COsCfg::GetBrandValue(static_cast<EOSCFGBRANDTAG>(20)), "");
    EXPECT_STREQ(COsCfg::GetBrandValue(""), "");
    EXPECT_STREQ(COsCfg::GetBrandValue("nosuch"), "");
    EXPECT_STREQ(COsCfg::GetBrandCompanyNameShortForPath(), "vantrel");
    const std::string xml = COsCfg::GetBrandValue("brandxml");
    EXPECT_TRUE(xml.starts_with("<brand>")) << xml;
    char copyright[64] = "x";
    EXPECT_FALSE(COsCfg::BrandGetCopyright(nullptr, 4));
    EXPECT_FALSE(COsCfg::BrandGetCopyright(copyright, sizeof copyright)); // the built-in brand has none

    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_STREQ(g_poscfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_PRODUCTFAMILY), "Pageworks");
    EXPECT_STREQ(g_poscfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_SERVICENAME), "vantrelcorvaneincscanner");
    EXPECT_STREQ(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MANUFACTURER), "Vantrel");
    const std::string untabbed = g_poscfg->GetBrandXml(0xFFFFFFFFu, false);
    EXPECT_EQ(untabbed.find('\t'), std::string::npos);
    // The first argument is the indent: 2 puts two tabs before the reportbrand element. The call
    // above passes false and gets no tabs at all.
    const std::string report = g_poscfg->GetBrandXml(2, true);
    EXPECT_TRUE(report.starts_with("\t\t<reportbrand>\n\t\t\t") || report.starts_with("\t\t<reportbrand>\n")) << report;
    EXPECT_NE(report.find("</reportbrand>\n"), std::string::npos);
    OsServicesStop();
}

TEST(CfgBrand, AShortCompanyNameFromTheEnvironmentRenamesTheMaker)
{
    setenv("VTX_COMPANYNAMESHORT", "Acme", 1);
    // The short name also replaces the full company name, and the folder name is its lower-case
    // form.
    EXPECT_STREQ(COsCfg::GetBrandValue(OS_CFG_BRAND_COMPANYNAME), "Acme");
    EXPECT_STREQ(COsCfg::GetBrandValue(OS_CFG_BRAND_WRITEABLEFOLDERNAME), "acme");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_STREQ(g_poscfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAMESHORT), "Acme");
    // The maker's name affects more than the name fields: the built-in brand gave Pageworks here.
    EXPECT_STREQ(g_poscfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_PRODUCTFAMILY), "Brightfield");
    OsServicesStop();
}

TEST(CfgBrand, SystemConstantsAreReadOnceAndTheTlsLevelIsBounded)
{
    // The blank line, the comment, the section header and the line without a name add no entry.
    // Blanks around names and values are trimmed, and Bare, which has no '=', counts as present
    // with an empty value.
    std::string text = "  \n; comment\n[section]\n=novalue\n  UseUsersFolder = yes \nTlsSecurityLevel=7\nBare\n";
    for (int i = 0; i < 200; ++i)
        text += "Name" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    WriteFile("/opt/vantrel/common/const.ini", text);
    COsCfg::SysConstGetAll(true);
    bool found = false;
    // Names are compared without regard to case.
    EXPECT_STREQ(COsCfg::SysConstGetValue("useusersfolder", "no", &found), "yes");
    EXPECT_TRUE(found);
    EXPECT_STREQ(COsCfg::SysConstGetValue("Bare", "d", &found), "");
    EXPECT_TRUE(found);
    // 3 named lines come first, so the dictionary of 128 ends with Name124.
    EXPECT_STREQ(COsCfg::SysConstGetValue("Name124", "d", &found), "124");
    // Name0 to Name124 are 125 entries and fill the dictionary with the 3 before them. Name125
    // would be the 129th, so it is dropped and the default is returned.
    EXPECT_STREQ(COsCfg::SysConstGetValue("Name125", "d", &found), "d");
    EXPECT_FALSE(found);
    EXPECT_STREQ(COsCfg::SysConstGetValue(nullptr, "d", nullptr), "d");
    EXPECT_STREQ(COsCfg::SysConstGetValue("Missing", nullptr, nullptr), "");
    // The file says 7, which is out of bounds, so the level becomes 1.
    EXPECT_EQ(COsCfg::TlsSecurityLevel(), 1);
    // Read once: a changed file is seen only after a reset.
    WriteFile("/opt/vantrel/common/const.ini", "UseUsersFolder=no\n");
    EXPECT_STREQ(COsCfg::SysConstGetValue("UseUsersFolder", "x", nullptr), "yes");
    COsCfg::SysConstGetAll(true);
    EXPECT_STREQ(COsCfg::SysConstGetValue("UseUsersFolder", "x", nullptr), "no");
    EXPECT_STREQ(COsCfg::SysConstGetAll(false), "UseUsersFolder=no");
}

TEST(CfgBrand, RegistryKindsAndKeys)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    std::string file = g_poscfg->Get(1, OS_CFG_TAG_SYSTEMDIRECTORY);
    file += "/";
    file += g_poscfg->Get(1, OS_CFG_TAG_MODELDIRECTORY);
    file += "/registry.ini";
    char value[64];
    EXPECT_EQ(g_poscfg->GetRegistry(static_cast<EOSCFGREGISTRY>(3), "k", value, sizeof value, 0), OS_STS_BADARG);
    // The kind is valid but the file has not been written yet, so this fails with a different
    // status from the bad kind above.
    EXPECT_EQ(g_poscfg->GetRegistry(OS_CFG_REGISTRY_MACHINE, "k", value, sizeof value, 0), OS_STS_FAIL);
    WriteFile(file, "[machine]\nSome_key_x=1\n[user]\nSome_key_x=2\n");
    // The blank and the dot in the key become '_', which matches Some_key_x. The kind picks the
    // section, so the same key gives 1 for the machine and 2 for the user.
    EXPECT_EQ(g_poscfg->GetRegistry(OS_CFG_REGISTRY_MACHINE, "Some key.x", value, sizeof value, 0), OS_STS_SUCCESS);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(g_poscfg->GetRegistry(OS_CFG_REGISTRY_USER, "Some key.x", value, sizeof value, 0), OS_STS_SUCCESS);
    EXPECT_STREQ(value, "2");
    OsServicesStop();
}

} // namespace
