// A button pressed on the legacy road: the button's item, the event record with its escaping and counter, the
// debounce, and which entries name the same scanner.
#include <unistd.h>

#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_cosmonitorcache_fixture.h"
#include "runtime/os_costhread_owner.h"

namespace {

using namespace vtxcachetest;

class MonitorCacheEvents : public MonitorCacheTest
{
protected:
    void SetUp() override
    {
        MonitorCacheTest::SetUp();
        // The buttons files are root's: their programs run as the desktop user.
        OsDesktopUserSet("true", "root");
        m_record.lVid = 0x1209;
        m_record.lPid = 0x0001;
        std::snprintf(m_record.szFolder, sizeof m_record.szFolder, "%s", kModel);
    }
    OsUsbFind m_record{};
};

std::string Item(const std::string& number, const std::string& extra)
{
    return "\t\t<button>\n\t\t\t<buttonnumber>" + number + "</buttonnumber>" + extra + "\n\t\t</button>\n";
}

TEST_F(MonitorCacheEvents, ButtonFindTakesTheFirstItemOfTheNumberTheEventCarries)
{
    vtxtest::WriteTextFile(m_buttons, "<ocpbuttons>\n" + Item("2", "<text>two</text>") +
                                          Item("3", "<text>first</text>") + Item("3", "<text>second</text>") +
                                          "</ocpbuttons>\n");
    COsMonitorCache& cache = Make(Entry("usb"));
    const struct
    {
        const char* event;
        const char* text; // null: no match
    } cases[] = {
        {"<button>3</button>", "<text>first</text>"},
        {"<buttonnumber>2</buttonnumber><button>3</button>", "<text>two</text>"},
        {"<button>0</button>", nullptr},
        {"<nothing/>", nullptr},
        {"<button>9</button>", nullptr},
    };
    for (const auto& c : cases) {
        char item[2048] = "unchanged";
        EXPECT_EQ(cache.ButtonFind(c.event, item, sizeof item), c.text != nullptr) << c.event;
        if (c.text != nullptr) {
            EXPECT_NE(std::string(item).find(c.text), std::string::npos) << c.event;
        }
    }
}

TEST_F(MonitorCacheEvents, APressWritesOneEscapedRecordWithItsSequenceAndTheDebounceDropsTheNext)
{
    const std::string program = "/opt/x \"quoted\" back\\slash/" + std::string(600, 'p');
    vtxtest::WriteTextFile(m_buttons, "<ocpbuttons>\n" +
                                          Item("4", "<program>" + program +
                                                        "</program><owner>any</owner>"
                                                        "<papersource>adf</papersource>") +
                                          "</ocpbuttons>\n");
    COsMonitorCache& cache = Make(Entry("usb"), "true", "eve \"the\" us\\er");
    const std::string event = "<callback><callbackname>buttonevent</callbackname><button>4</button></callback>";
    for (int press = 1; press <= 2; ++press) {
        cache.ButtonEvent(event.c_str(), &m_record);
        const std::string text = vtxtest::ReadText(m_events);
        COsJson json;
        ASSERT_TRUE(json.Load(text.c_str())) << text;
        EXPECT_NE(text.find("\"EventSeqNum\":\"" + std::to_string(press) + "\"}"), std::string::npos) << text;
        EXPECT_NE(text.find("\"Source\":\"ADF\",\"Event\":\"4\""), std::string::npos);
        EXPECT_NE(text.find("\"username\":\"eve \\\"the\\\" us\\\\er\""), std::string::npos);
        // Separators become '/'; a path longer than its 512-character field is cut, never the record.
        EXPECT_NE(text.find("\"program\":\"/opt/x \\\"quoted\\\" back/slash/ppp"), std::string::npos) << text;
    }
    // Within the debounce time the press is dropped; without a scanner record nothing is written.
    Set(OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "60");
    vtxtest::Sh("rm -f " + m_events);
    cache.ButtonEvent(event.c_str(), &m_record);
    EXPECT_FALSE(COsFile::Exists(m_events.c_str()));
    Set(OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "0");
    cache.ButtonEvent(event.c_str(), nullptr);
    EXPECT_FALSE(COsFile::Exists(m_events.c_str()));
}

TEST_F(MonitorCacheEvents, TheLibrarysCallbacksReachTheCacheTheyWereRegisteredFor)
{
    ASSERT_FALSE(vtxtest::InstallDeviceEvent(kModel, false).empty());
    vtxtest::WriteTextFile(m_buttons, "<ocpbuttons>\n" + Item("1", "<program>/bin/true</program><owner>any</owner>") +
                                          "</ocpbuttons>\n");
    COsMonitorCache& cache = Make(Entry("usb"));
    int delay = 0;
    ASSERT_TRUE(cache.InitializeButtonMonitoring(&delay));
    ASSERT_TRUE(vtxtest::DeviceEventFire(kModel, "buttonevent", "<button>1</button>", &m_record));
    EXPECT_NE(vtxtest::ReadText(m_events).find("\"Event\":\"1\",\"EventSeqNum\":\"1\""), std::string::npos);
    // Texts that name no cache, or another callback, are ignored.
    COsMonitorCache::ButtonEventLaunchpad(nullptr, &m_record);
    std::string wrong = "<callback><callbackname>other</callbackname><userargumentptr>0x1</userargumentptr></callback>";
    COsMonitorCache::ButtonEventLaunchpad(wrong.data(), &m_record);
    std::string none =
        "<callback><callbackname>buttonevent</callbackname><userargumentptr>0</userargumentptr></callback>";
    COsMonitorCache::ButtonEventLaunchpad(none.data(), &m_record);
    EXPECT_TRUE(cache.CleanupButtonMonitoring(nullptr));
}

TEST_F(MonitorCacheEvents, InTheScannerServiceAPressStartsTheButtonsProgram)
{
    const std::string marker = "/tmp/pressed" + std::to_string(getpid());
    const std::string program = "/tmp/press" + std::to_string(getpid()) + ".sh";
    vtxtest::WriteTextFile(program,
                           "#!/bin/sh\necho \"$1\" > " + marker + ".part && mv " + marker + ".part " + marker + "\n");
    vtxtest::Sh("chmod 755 " + program);
    vtxtest::WriteTextFile(m_buttons, "<ocpbuttons>\n" +
                                          Item("5", "<program>" + program +
                                                        "</program><owner>any</owner>"
                                                        "<argument><![CDATA[two words]]></argument>") +
                                          "</ocpbuttons>\n");
    const std::string event = "<callback><button>5</button></callback>";
    // Only the service process starts programs.
    Make(Entry("usb")).ButtonEvent(event.c_str(), &m_record);
    Set(OS_CFG_TAG_APPLICATION, "/opt/vantrel/qescannerservice/qescannerservice");
    m_cache->ButtonEvent(event.c_str(), &m_record);
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return COsFile::Exists(marker.c_str()); }));
    EXPECT_EQ(vtxtest::ReadText(marker), "two words\n");
    EXPECT_NE(vtxtest::ReadText(m_events).find("\"EventSeqNum\":\"2\""), std::string::npos);
}

TEST_F(MonitorCacheEvents, CheckPnpListComparesWireIdsAndSerialNumbersIgnoringCase)
{
    COsMonitorCache& cache = Make(Entry("ether", "ab12"));
    const COsMonitorCache anonymous(false, Entry("ether", "").c_str(), "", "", "", nullptr, nullptr);
    EXPECT_TRUE(cache.CheckPnpList(Entry("ether", "AB12").c_str()));
    EXPECT_FALSE(cache.CheckPnpList(Entry("usb", "AB12").c_str()));
    EXPECT_FALSE(cache.CheckPnpList(Entry("ether", "AB13").c_str()));
    EXPECT_FALSE(cache.CheckPnpList(Entry("ether", "AB12", "0002").c_str()));
    EXPECT_TRUE(cache.CheckPnpList(Entry("ether", "").c_str()));
    EXPECT_TRUE(const_cast<COsMonitorCache&>(anonymous).CheckPnpList(Entry("ether", "ZZ").c_str()));
}

} // namespace
