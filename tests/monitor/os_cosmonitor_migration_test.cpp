// The move of legacy filters into the user's filters folder: what moves, what stays, and the live PC id.
#include "os_cosmonitor_fixture.h"

#include "os_cosusb.h"

namespace {

using vtxmonitor::Exists;
using vtxmonitor::FilterText;

class Migration : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        // Settings in the user's folder: the condition of the move.
        vtxtest::WriteText("/opt/vantrel/common/const.ini", "UseUsersFolder=yes\n");
        MonitorTest::SetUp();
        ASSERT_NE(COsCfg::UseUsersFolder(false), 0);
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
    }
    std::unique_ptr<COsMonitor> Configure(const char* legacyRoot)
    {
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYLEGACY, legacyRoot, false);
        return std::make_unique<COsMonitor>(OS_USBMONITORMODE_CONFIGURE,
                                            FilterText("vtx_alpha", "usb", "0x0001", "").c_str(), nullptr, nullptr,
                                            nullptr, false, nullptr, 0, false, false);
    }
};

TEST_F(Migration, LegacyFiltersMoveAvatarsFollowAndTheLivePcidStays)
{
    const std::string legacy = "/tmp/legacy/qescannerservice";
    vtxtest::WriteText(legacy + "/filters/vtx_alpha.filter", FilterText("vtx_alpha", "usb", "0x0001", "L1"));
    vtxtest::WriteText(legacy + "/filters/pcid.txt", "LEGACYPCID");
    vtxtest::WriteText(legacy + "/avatars/me.png", "png");
    vtxtest::WriteText(legacy + "/lists/usb.list", "x");
    vtxtest::WriteText(Filter("pcid.txt"), "USERPCID");
    auto monitor = Configure("/tmp/legacy");
    ASSERT_EQ(std::string(monitor->GetLegacyFiltersFolder()), legacy + "/filters");
    // By default the transport keeps its PC id in the legacy filters folder.
    const std::string pcid = COsUsb::GetPcidFilePath() != nullptr ? COsUsb::GetPcidFilePath() : "";
    ASSERT_EQ(pcid, legacy + "/filters/pcid.txt");

    char reply[256] = {};
    EXPECT_TRUE(monitor->FilterLoad(false, reply, sizeof reply));
    EXPECT_NE(vtxtest::ReadText(Filter("vtx_alpha.filter")).find("L1"), std::string::npos);
    // The user's PC id survives the overwriting copy, and so does the file the transport reads.
    EXPECT_EQ(vtxtest::ReadText(Filter("pcid.txt")), "USERPCID");
    EXPECT_EQ(vtxtest::ReadText(pcid), "LEGACYPCID");
    EXPECT_FALSE(Exists(legacy + "/filters/vtx_alpha.filter"));
    EXPECT_TRUE(Exists(m_filters + "/../avatars/me.png"));
    EXPECT_FALSE(Exists(legacy + "/avatars"));
    EXPECT_FALSE(Exists(legacy + "/lists"));
}

TEST_F(Migration, NothingMovesWhenBothFoldersAreOne)
{
    // The legacy root chosen so that its filters folder is the user's own.
    const std::string root = m_filters.substr(0, m_filters.rfind("/qescannerservice/filters"));
    ASSERT_NE(root.size(), m_filters.size());
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "K1"));
    vtxtest::WriteText(Filter("vtx_alpha.buttons"), "<ocpbuttons/>");
    auto monitor = Configure(root.c_str());
    ASSERT_EQ(std::string(monitor->GetLegacyFiltersFolder()), m_filters);
    char reply[256] = {};
    EXPECT_TRUE(monitor->FilterLoad(false, reply, sizeof reply));
    EXPECT_TRUE(Exists(Filter("vtx_alpha.filter")));
    EXPECT_TRUE(Exists(Filter("vtx_alpha.buttons")));
}

} // namespace
