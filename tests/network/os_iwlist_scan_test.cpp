// The Wi-Fi scan with stand-ins for iwgetid and iwlist.
#include <cstring>
#include <string>

#include "network/mdns/os_iwlist_impl.h"
#include "os_cosxmltask.h"
#include "os_iwlist.h"
#include "os_cosdnsmonitor_fixture.h"

namespace {

class SsidScanTest : public vtxdnstest::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // The paths are shared by the whole process and handed out by reference, so they are saved
        // before a test changes them and put back in TearDown.
        m_saved = OsIwlistToolPaths();
        m_task.StartTask(1, 0, nullptr, nullptr);
    }
    void TearDown() override
    {
        OsIwlistToolPaths() = m_saved;
        MonitorTest::TearDown();
    }
    // The first text is what iwgetid prints, the second what iwlist prints.
    void Tools(const std::string& a_connected, const std::string& a_scan)
    {
        std::strcpy(OsIwlistToolPaths().szIwgetid, vtxdnstest::StandIn("iwgetid", a_connected).c_str());
        std::strcpy(OsIwlistToolPaths().szIwlist, vtxdnstest::StandIn("iwlist", a_scan).c_str());
    }
    // Returns a copy, so a reply taken before a scan can be compared with one taken after it.
    std::string Reply() { return m_task.GetTaskBuffer(); }

    OsIwlistTools m_saved{};
    COsXmlTask m_task;
};

// Two cells share one name, and the third has quotes inside its name and a two-byte UTF-8 letter.
const std::string kScan = "wlan0     Scan completed :\n"
                          "          Cell 01 - Address: 02:00:00:00:00:01\n"
                          "                    ESSID:\"Office\"\n"
                          "          Cell 02 - Address: 02:00:00:00:00:02\n"
                          "                    ESSID:\"Caf\xc3\xa9 \"quoted\" net\"\n"
                          "          Cell 03 - Address: 02:00:00:00:00:03\n"
                          "                    ESSID:\"Office\"\n";

TEST_F(SsidScanTest, EveryNetworkLineGivesOneElementInOrder)
{
    Tools("wlan0     ESSID:\"Office\"\n", kScan);
    LinuxIwlistSsidScan("wlan0", &m_task);
    const std::string reply = Reply();
    // The hexadecimal form is two digits per byte: 4f 66 66 69 63 65 spells Office. The name
    // equals the one iwgetid reports, hence connected is true.
    const std::string office = "<ssidname><![CDATA[Office]]></ssidname>\n\t\t<ssidnamehex><![CDATA[4f6666696365]]>"
                               "</ssidnamehex>\n\t\t<ssidprofile><![CDATA[Office]]></ssidprofile>\n\t\t"
                               "<connected>true</connected>";
    const size_t first = reply.find(office);
    ASSERT_NE(first, std::string::npos) << reply;
    EXPECT_NE(reply.find(office, first + 1), std::string::npos) << "two access points, two elements";
    // Everything up to the line's last quote; octets above 0x7f in lower-case hexadecimal.
    EXPECT_NE(reply.find("<ssidname><![CDATA[Caf\xc3\xa9 \"quoted\" net]]></ssidname>"), std::string::npos) << reply;
    // The start of the second name: 43 61 66 for Caf, c3 a9 for the accented letter, 20 for the
    // space, 22 for the inner quote, then 71 75 6f. A signed byte widened before printing would
    // spoil c3 and a9.
    EXPECT_NE(reply.find("436166c3a9202271756f"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<connected>false</connected>"), std::string::npos);
    EXPECT_EQ(vtxdnstest::Calls("iwgetid"), "wlan0\n");
    // With "last", iwlist prints the results it already has and starts no new scan.
    EXPECT_EQ(vtxdnstest::Calls("iwlist"), "wlan0 scanning last\n");
}

TEST_F(SsidScanTest, NotConnectedMeansNoNetworkIsTheConnectedOne)
{
    // No answer, or the empty name iwgetid gives an interface that is on no network; a hidden network too.
    for (const char* connected : {"", "wlan0     ESSID:\"\"\n"}) {
        SCOPED_TRACE(connected);
        m_task.StartTask(1, 0, nullptr, nullptr);
        // The added hidden network has an empty name, equal to the empty name of the second round.
        // Comparing the two texts alone would report it as connected.
        Tools(connected, kScan + "                    ESSID:\"\"\n");
        LinuxIwlistSsidScan("wlan0", &m_task);
        EXPECT_EQ(Reply().find("<connected>true</connected>"), std::string::npos) << Reply();
        // A hidden network is not skipped: it gets its element with an empty name.
        EXPECT_NE(Reply().find("<ssidname><![CDATA[]]></ssidname>"), std::string::npos) << Reply();
    }
}

TEST_F(SsidScanTest, MissingToolsAddNothing)
{
    Tools("wlan0     ESSID:\"Office\"\n", kScan);
    const std::string before = Reply();
    std::strcpy(OsIwlistToolPaths().szIwgetid, "/nonexistent/iwgetid");
    LinuxIwlistSsidScan("wlan0", &m_task);
    EXPECT_EQ(Reply(), before) << "no iwgetid, no scan either";
    EXPECT_EQ(vtxdnstest::Calls("iwlist"), "");

    Tools("wlan0     ESSID:\"Office\"\n", kScan);
    // The other way round: iwgetid answers, but without iwlist even the connected network is not
    // written.
    std::strcpy(OsIwlistToolPaths().szIwlist, "/nonexistent/iwlist");
    LinuxIwlistSsidScan("wlan0", &m_task);
    EXPECT_EQ(Reply(), before);
}

TEST_F(SsidScanTest, ANameThatWouldEndItsSectionIsLeftOut)
{
    // The first name contains the mark that closes a CDATA section, so writing it would let the
    // rest through as markup. Only that line is dropped, and the one after it is still read.
    Tools("", "ESSID:\"bad]]><x/>\"\nESSID:\"Good\"\n");
    LinuxIwlistSsidScan("wlan0", &m_task);
    EXPECT_EQ(Reply().find("<x/>"), std::string::npos);
    EXPECT_NE(Reply().find("<ssidname><![CDATA[Good]]></ssidname>"), std::string::npos);
    // Leaving a name out does not put the task in error.
    EXPECT_FALSE(m_task.IsError(false));
}

TEST_F(SsidScanTest, ControlBytesOfANameAreNotWrittenAndItsHexKeepsThem)
{
    // XML forbids them even in CDATA: a neighbour's network name would make the whole reply unreadable.
    Tools("wlan0     ESSID:\"Caf\x1b\x01"
          "e\"\n",
          "ESSID:\"Caf\x1b\x01"
          "e\"\n");
    LinuxIwlistSsidScan("wlan0", &m_task);
    const std::string reply = Reply();
    // Each control byte becomes one underscore, so 1b and 01 give two.
    EXPECT_NE(reply.find("<ssidname><![CDATA[Caf__e]]></ssidname>"), std::string::npos) << reply;
    // The hexadecimal form is made from the bytes as received, 43 61 66 1b 01 65, and so still
    // identifies the network exactly.
    EXPECT_NE(reply.find("<ssidnamehex><![CDATA[4361661b0165]]></ssidnamehex>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<ssidprofile><![CDATA[Caf__e]]></ssidprofile>"), std::string::npos) << reply;
    // Both tools report the same bytes, and the replacement in the written name does not break the
    // match.
    EXPECT_NE(reply.find("<connected>true</connected>"), std::string::npos) << reply;
}

} // namespace
