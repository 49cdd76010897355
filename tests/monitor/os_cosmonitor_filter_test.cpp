// Filter files at the service's start: which are loaded, which are removed with their companions, what hostile
// names and links cannot reach, and the reply that says whether the service has work.
#include "os_cosmonitor_fixture.h"

#include "os_cosfile.h"
#include "os_cosmem.h"

namespace {

using vtxmonitor::Exists;
using vtxmonitor::FilterText;

class FilterFiles : public vtxmonitor::MonitorTest
{
protected:
    // A monitor of the configure role: it loads nothing at construction beyond its one filter.
    COsMonitor* Configure(const std::string& filter)
    {
        return new COsMonitor(OS_USBMONITORMODE_CONFIGURE, filter.c_str(), nullptr, nullptr, nullptr, false, nullptr, 0,
                              false, false);
    }
};

TEST_F(FilterFiles, ScanLoadsInstalledModelsAndRemovesStaleOnesWithTheirCompanions)
{
    vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "A1"));
    vtxtest::WriteText(Filter("vtx_alpha.buttons"), "<ocpbuttons/>");
    for (const char* name : {"vtx_gone.filter", "vtx_gone.buttons", "vtx_gone.pi", "graphics/vtx_gone/panel.png",
                             "graphics/vtx_alpha/panel.png", "pcid.txt"})
        vtxtest::WriteText(Filter(name), "x");
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));

    char reply[256] = {};
    EXPECT_TRUE(probe->FilterLoad(false, reply, sizeof reply));
    EXPECT_STREQ(reply, "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n");
    for (const char* gone : {"vtx_gone.filter", "vtx_gone.buttons", "vtx_gone.pi", "graphics/vtx_gone"})
        EXPECT_FALSE(Exists(Filter(gone))) << gone;
    for (const char* kept : {"vtx_alpha.filter", "vtx_alpha.buttons", "graphics/vtx_alpha/panel.png", "pcid.txt"})
        EXPECT_TRUE(Exists(Filter(kept))) << kept;
    // The loaded filter is the list, and its model's list file starts empty.
    COsDeviceList* const list = probe->GetFilterList();
    OsUsbFind* first = list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->szSerialNumber, "A1");
    EXPECT_EQ(list->LinkGetNext(first), nullptr);
    list->LinkUnlock();
    EXPECT_STREQ(probe->GetFamilyName(0), "vtx_alpha");
    EXPECT_TRUE(Exists(List("vtx_alpha.pnp.list")));
    EXPECT_EQ(vtxtest::ReadText(List("vtx_alpha.pnp.list")), "");
}

// As real root: a filter that a user the service does not serve wrote names no scanner to connect to.
TEST_F(FilterFiles, AFilterOfAnotherUsersIsNotFollowed)
{
    vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
    const std::string filter = Filter("vtx_alpha.filter");
    vtxtest::WriteText(filter, FilterText("vtx_alpha", "usb", "0x0001", "A1"));
    if (::chown(filter.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs real root";
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));
    char reply[256] = {};
    (void)probe->FilterLoad(false, reply, sizeof reply);
    COsDeviceList* const list = probe->GetFilterList();
    EXPECT_EQ(list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true), nullptr);
    list->LinkUnlock();
    EXPECT_TRUE(Exists(filter)); // not removed: it may serve its own user's processes
}

TEST_F(FilterFiles, HostileNamesAndLinksReachNothingElse)
{
    // No model is installed: every filter is stale. Names that are all extension or a pattern, and a graphics
    // folder that is a link, must not widen the removal.
    for (const char* name : {".filter", "*.filter", "vtx_gone.filter", "pcid.txt", "vtx_beta.buttons"})
        vtxtest::WriteText(Filter(name), "x");
    vtxtest::WriteText("/tmp/outside/vtx_gone/keep.png", "x");
    ASSERT_EQ(::symlink("/tmp/outside", Filter("graphics").c_str()), 0);
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));

    char reply[256] = {};
    EXPECT_FALSE(probe->FilterLoad(false, reply, sizeof reply));
    EXPECT_NE(std::string(reply).find("<status>uninstall</status>"), std::string::npos) << reply;
    EXPECT_FALSE(Exists(Filter("vtx_gone.filter")));
    for (const char* kept : {".filter", "*.filter", "pcid.txt", "vtx_beta.buttons"})
        EXPECT_TRUE(Exists(Filter(kept))) << kept;
    EXPECT_TRUE(Exists("/tmp/outside/vtx_gone/keep.png"));
}

TEST_F(FilterFiles, WithoutFiltersTheReplySaysWhetherAModelUsesTheService)
{
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));
    char reply[256] = {};
    EXPECT_FALSE(probe->FilterLoad(false, reply, sizeof reply));
    EXPECT_NE(std::string(reply).find("uninstall"), std::string::npos);
    vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
    EXPECT_TRUE(probe->FilterLoad(false, reply, sizeof reply));
    EXPECT_NE(std::string(reply).find("notconfigured"), std::string::npos);
    // A filter that cannot be read as a device list is kept, and not counted.
    vtxtest::WriteText(Filter("vtx_alpha.filter"), "<devicelist><device><qescannerservice>true</qescannerservice>");
    EXPECT_TRUE(probe->FilterLoad(false, reply, sizeof reply));
    EXPECT_TRUE(Exists(Filter("vtx_alpha.filter")));
}

TEST_F(FilterFiles, AModelWithItsMonitoringLibraryIsPrimedWithAFilter)
{
    vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig(), true);
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));
    char reply[256] = {};
    EXPECT_TRUE(probe->FilterLoad(false, reply, sizeof reply));
    EXPECT_TRUE(Exists(Filter("vtx_alpha.filter")));
    EXPECT_NE(std::string(reply).find("<status>success</status>"), std::string::npos) << reply;
    EXPECT_FALSE(probe->GetFilterList()->LinkIsEmpty());
}

TEST_F(FilterFiles, FamiliesAreRecordedOnceAndTheTableKeepsTheFirst128)
{
    std::string many = "<devicelist>\n";
    for (int index = 0; index < 130; ++index)
        many +=
            "\t<device>\n\t\t<folder>model" + std::to_string(index) +
            "</folder>\n\t\t<group>models</group>\n\t\t<devicetype>adf</devicetype>\n\t\t<qescannerservice>true</"
            "qescannerservice>\n\t\t<usb>\n\t\t\t<vid>0x1209</vid>\n\t\t\t<pid>0x0001</pid>\n\t\t</usb>\n\t</device>\n";
    many += "</devicelist>\n";
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));
    ASSERT_TRUE(probe->FilterAdd(FilterText("VTX_ALPHA", "ether", "0x0001", "").c_str()));
    ASSERT_TRUE(probe->FilterAdd(many.c_str()));
    EXPECT_STREQ(probe->GetFamilyName(0), "vtx_alpha");
    EXPECT_STREQ(probe->GetFamilyName(1), "model0");
    EXPECT_STREQ(probe->GetFamilyName(127), "model126");
    EXPECT_EQ(probe->GetFamilyName(128), nullptr);
    EXPECT_FALSE(probe->FilterAdd("<devicelist><device><qescannerservice>true</qescannerservice>"));
    // Removing a record that is not listed changes nothing; a null text empties the list.
    probe->FilterRemove(FilterText("vtx_beta", "usb", "0x0002", "").c_str());
    EXPECT_FALSE(probe->GetFilterList()->LinkIsEmpty());
    probe->FilterRemove(nullptr);
    EXPECT_TRUE(probe->GetFilterList()->LinkIsEmpty());
}

TEST_F(FilterFiles, FolderVariableLeavesRealFoldersAndGetReadsTheModelsFilter)
{
    // A configuration tool's filter replaces any network request of the model that is still waiting.
    const std::string net = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_NET);
    vtxtest::WriteText(net, "<net/>");
    setenv("VTX_MONITORFOLDER", "/tmp/elsewhere", 1);
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));
    EXPECT_EQ(std::string(probe->GetFiltersFolder()), m_filters);
    EXPECT_FALSE(Exists(net));
    unsetenv("VTX_MONITORFOLDER");
    EXPECT_STREQ(probe->FilterGet(), "");
    const char* const model = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL);
    ASSERT_NE(model, nullptr);
    vtxtest::WriteText(Filter((std::string(model) + ".filter").c_str()), "<devicelist></devicelist>");
    EXPECT_STREQ(probe->FilterGet(), "<devicelist></devicelist>");
}

TEST_F(FilterFiles, NetworkRequestsWithoutServiceOrDiscoveryFailSafely)
{
    std::unique_ptr<COsMonitor> probe(Configure(FilterText("vtx_alpha", "usb", "0x0001", "")));
    // No service runs: offline, no text.
    EXPECT_EQ(probe->NicsGet(), nullptr);
    EXPECT_FALSE(probe->NicsSet("x", "y"));
    const std::string net = Filter("vtx_alpha.net");
    EXPECT_TRUE(probe->NicsRevert(net.c_str(), nullptr));
    EXPECT_EQ(vtxtest::ReadText(net), "<net>\n\t<revert>true</revert>\n</net>");
    // A role without a marker or a discovery monitor answers null and false.
    COsMonitor client(OS_USBMONITORMODE_DRIVER, nullptr, nullptr, nullptr, nullptr, false, nullptr, 0, true, false);
    EXPECT_EQ(client.NicsGet(), nullptr);
    EXPECT_FALSE(client.NicsRevert(net.c_str(), nullptr));
    EXPECT_EQ(client.MonitorGetSnapshot(true, false, OS_USBWIRE_ETHER), nullptr);
    // A driver's connection on the old list starts nothing and succeeds; an unknown role fails.
    COsMonitor oldList(OS_USBMONITORMODE_DRIVER, nullptr, nullptr, nullptr, nullptr, false, nullptr, 0, false, false);
    EXPECT_TRUE(oldList.MonitorStart(false));
    COsMonitor unknown(EOSUSBMONITORMODE(7), nullptr, nullptr, nullptr, nullptr, false, nullptr, 0, false, false);
    EXPECT_FALSE(unknown.MonitorStart(false));
    // A configure role whose construction stopped early has no online marker: offline, never a crash.
    COsMonitor broken(OS_USBMONITORMODE_CONFIGURE, nullptr, nullptr, nullptr, nullptr, false, nullptr, 0, false, false);
    EXPECT_EQ(broken.GetOnline(), nullptr);
    EXPECT_EQ(broken.NicsGet(), nullptr);
    EXPECT_EQ(broken.MonitorGetSnapshot(true, false, OS_USBWIRE_STATICIP), nullptr);
    EXPECT_TRUE(broken.MonitorStart(false));
}

} // namespace
