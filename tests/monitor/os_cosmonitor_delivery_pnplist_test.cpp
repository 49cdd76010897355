// The client's watch of the shared pnp.list: a scanner that another process takes up, presses and lets go
// reaches the application as "connected", "button" and "disconnected".
#include "os_cosmonitor_fixture.h"

#include <ctime>

#include "discovery/os_cosdevicelist_entry.h"
#include "monitor/os_cosmonitor_impl.h"
#include "os_cosdevicelist.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_object.h"

namespace {

class SharedList : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
        m_monitor =
            std::make_unique<COsMonitor>(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "test",
                                         vtxmonitor::Callbacks::Record, &m_callbacks, false, nullptr, 0, false, false);
        // The watcher as the client's start creates it: the list read once as the baseline.
        m_monitor->GetState()->client.posusbpnplist = COsUsbPnpList::Create(nullptr, nullptr);
        ASSERT_NE(m_monitor->GetState()->client.posusbpnplist, nullptr);
    }
    void TearDown() override
    {
        m_user.reset();
        m_monitor.reset();
        MonitorTest::TearDown();
    }
    std::vector<std::string> Poll()
    {
        EXPECT_EQ(m_monitor->MonitorPnpListRegistercallback(nullptr), OS_STS_SUCCESS);
        return m_callbacks.Take();
    }
    static std::string Entry(const char* serial = "U1")
    {
        OsUsbFind record{};
        record.eosusbwire = OS_USBWIRE_USB;
        record.lVid = 0x1209;
        record.lPid = 0x0001;
        record.bComplete = true;
        std::snprintf(record.szGroup, sizeof record.szGroup, "models");
        std::snprintf(record.szModelName, sizeof record.szModelName, "Vantrel Alpha");
        std::snprintf(record.szFolder, sizeof record.szFolder, "vtx_alpha");
        std::snprintf(record.szSerialNumber, sizeof record.szSerialNumber, "%s", serial);
        std::snprintf(record.szDeviceFileName, sizeof record.szDeviceFileName, "/dev/bus/usb/001/007");
        char entry[8192] = {};
        BuildPnpListEntry(entry, sizeof entry, &record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
        return entry;
    }

    std::unique_ptr<COsMonitor> m_monitor;
    OsUnique<COsUsbPnpList> m_user;
    vtxmonitor::Callbacks m_callbacks;
};

TEST_F(SharedList, AScannerTakenUpPressedAndLetGo)
{
    const std::string entry = Entry();
    ASSERT_NE(entry.find("<vid>0x1209</vid>"), std::string::npos) << entry;
    m_user.reset(COsUsbPnpList::Create(nullptr, entry.c_str()));
    ASSERT_NE(m_user, nullptr);
    std::vector<std::string> texts = Poll();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("<callback>\n\t<event>connected</event>\n\t<username><![CDATA[]]></username>\n\t<device>"
                             "\n\t\t<pnp>added</pnp>",
                             0),
              0u)
        << texts[0];
    EXPECT_NE(texts[0].find("/dev/bus/usb/001/007"), std::string::npos);

    const uint32_t slot = m_user->GetSlot(entry.c_str());
    ASSERT_EQ(m_user->UpdateEvents(slot, ("<events><timestamp>" + std::to_string(std::time(nullptr)) +
                                          "</timestamp><buttonnumber>2</buttonnumber></events>")
                                             .c_str()),
              OS_STS_SUCCESS);
    texts = Poll();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "<callback>\n\t<event>button</event>\n\t<username><![CDATA[]]></username>\t<button>2</button>"
                        "\n</callback>");

    m_user.reset();
    texts = Poll();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("<callback>\n\t<event>disconnected</event>", 0), 0u) << texts[0];
}

// The list writes serial numbers in CDATA sections; a filter that names one scanner, or a range, still matches it.
TEST_F(SharedList, AFilterNamingTheScannerOrItsRangeMatchesItsEntry)
{
    const struct
    {
        const char* serial;
        const char* range;
        const char* listed;
        bool delivered;
    } cases[] = {
        {"U1", "", "U1", true},
        {"U1", "", "U2", false},
        {"", "<minimumserialnumber>100</minimumserialnumber><maximumserialnumber>200</maximumserialnumber>", "150",
         true},
        {"", "<minimumserialnumber>100</minimumserialnumber><maximumserialnumber>200</maximumserialnumber>", "250",
         false},
    };
    for (const auto& c : cases) {
        m_monitor->FilterRemove(nullptr);
        std::string filter = vtxmonitor::FilterText("vtx_alpha", "usb", "0x0001", c.serial);
        filter.insert(filter.find("<qescannerservice>"), c.range);
        ASSERT_TRUE(m_monitor->FilterAdd(filter.c_str()));
        const std::string entry = Entry(c.listed);
        ASSERT_NE(entry.find(std::string("<![CDATA[") + c.listed + "]]>"), std::string::npos) << entry;
        m_user.reset(COsUsbPnpList::Create(nullptr, entry.c_str()));
        ASSERT_NE(m_user, nullptr);
        EXPECT_EQ(Poll().size(), c.delivered ? 1u : 0u) << c.listed;
        m_user.reset();
        EXPECT_EQ(Poll().size(), c.delivered ? 1u : 0u) << c.listed << " removed";
    }
}

} // namespace
