// Event delivery to a client: event records and their callbacks, hostile records, the decoding of their values,
// and the program a fresh event file names.
#include "os_cosmonitor_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_delivery_program.h"
#include "monitor/os_cosmonitor_impl.h"
#include "runtime/os_costhread_owner.h"
#include "os_test_sandbox.h"

namespace {

// The service writes "logged-in\nsession\nuser" with an empty session id when it has none, and "false\n\n" after a
// log-out.
TEST(MonitorDelivery, TheUserNameIsTheThirdLineOfTheUserList)
{
    const struct
    {
        const char* text;
        const char* name;
    } cases[] = {
        {"true\n7\nalice", "alice"},
        {"true\n\nalice", "alice"},
        {"true\r\n\r\nalice\r\n", "alice"},
        {"true\r\rbob\rrest", "bob"},
        {"false\n\n", ""},
        {"false\n7", ""},
        {"", ""},
        {"true\n\n\nalice", ""},
        {"true\n7\nalice\nmore", "alice"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OsMonitorUserListName(c.text), c.name) << c.text;
}

TEST(MonitorDelivery, EventValuesAreDecoded)
{
    const struct
    {
        const char* raw;
        bool ok;
        const char* decoded;
    } cases[] = {
        {"plain", true, "plain"},
        {R"(a\"b\\c\/d)", true, "a\"b\\c/d"},
        {R"(tab\there\nline)", true, "tab\there\nline"},
        {R"(\u00e9\u20ac)", true, "\xc3\xa9\xe2\x82\xac"},
        {R"(\ud83d\ude00)", true, "\xf0\x9f\x98\x80"},
        {R"(\u003c\u003e)", true, "<>"},
        {R"(cut\)", false, ""},
        {R"(\q)", false, ""},
        {R"(\u12)", false, ""},
        {R"(\ud83d alone)", false, ""},
    };
    for (const auto& c : cases) {
        std::string decoded;
        EXPECT_EQ(OsMonitorJsonDecode(c.raw, decoded), c.ok) << c.raw;
        if (c.ok) {
            EXPECT_EQ(decoded, c.decoded) << c.raw;
        }
    }
}

class Client : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        m_monitor =
            std::make_unique<COsMonitor>(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "test",
                                         vtxmonitor::Callbacks::Record, &m_callbacks, false, nullptr, 0, true, false);
        m_pnplist = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        vtxtest::WriteText(m_pnplist, "<devicelist>\n\t<device>\n\t\t<usb>\n\t\t\t<vid>0x1209</vid>\n\t\t\t<pid>0x0001"
                                      "</pid>\n\t\t</usb>\n\t</device>\n</devicelist>\n");
    }
    void TearDown() override
    {
        m_monitor.reset();
        MonitorTest::TearDown();
    }
    std::vector<std::string> Texts() { return m_callbacks.Take(); }
    EOSSTS Event(const std::string& json) { return m_monitor->MonitorNewPnpListRegistercallback(json.c_str()); }
    static std::string Now() { return std::to_string(std::time(nullptr)); }

    std::unique_ptr<COsMonitor> m_monitor;
    std::string m_pnplist;
    vtxmonitor::Callbacks m_callbacks;
};

TEST_F(Client, AButtonRecordGivesMonitoringThenTheButton)
{
    ASSERT_EQ(Event(R"({"timestamp":")" + Now() +
                    R"(","username":"ann \"the\" admin","owner":"C:\\apps\\scan","program":"/bin/true",)"
                    R"("Source":"ADF","Event":"3","EventSeqNum":"1"})"),
              OS_STS_SUCCESS);
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              "<callback><event>monitoring</event><username><![CDATA[ann \"the\" admin]]></username></callback>");
    EXPECT_EQ(texts[1], "<callback><event>button</event><username><![CDATA[ann \"the\" admin]]></username>"
                        "<owner><![CDATA[C:\\apps\\scan]]></owner><source>adf</source><button>3</button></callback>");
    // One "monitoring" a monitor; then only the event, here one with a source and no button number.
    Event(R"({"timestamp":")" + Now() + R"(","username":"ann","Source":"flatbed","Event":"scanready"})");
    EXPECT_EQ(Texts(), std::vector<std::string>{"<callback><event>scanready</event><username><![CDATA[ann]]>"
                                                "</username><source>flatbed</source></callback>"});
}

TEST_F(Client, RecordsThatWouldBreakTheCallbackAreDropped)
{
    const std::string now = Now();
    const std::string hostile[] = {
        R"({"timestamp":")" + now + R"(","username":"u","Source":"adf","Event":"3</button><x>"})",
        R"({"timestamp":")" + now + R"(","username":"u","Source":"a<b","Event":"3"})",
        R"({"timestamp":")" + now + R"(","username":"u]]><evil/>","Source":"adf","Event":"3"})",
        R"({"timestamp":")" + now + R"(","username":"u","owner":"x\u005d]>","Source":"adf","Event":"3"})",
        R"({"timestamp":")" + now + R"(","username":"u","Event":"3)", // not JSON
        "",
    };
    for (const std::string& record : hostile) {
        EXPECT_EQ(Event(record), OS_STS_SUCCESS) << record;
        EXPECT_TRUE(Texts().empty()) << record;
    }
    // The user name of a dropped record is not taken either.
    Event(R"({"timestamp":")" + now + R"(","username":"kept","Event":"monitoring"})");
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "<callback><event>monitoring</event><username><![CDATA[kept]]></username></callback>"});
}

TEST_F(Client, AUserChangeBesideAnEventNeverTearsTheNameACallbackCarries)
{
    const std::string names[] = {std::string(200, 'a'), std::string(200, 'b'), std::string(200, 'c')};
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int round = 0; !done.load(); ++round)
            m_monitor->MonitorUserChanged("true", "1", names[round % 2].c_str());
    });
    const std::string head = "<username><![CDATA[";
    for (int round = 0; round < 200; ++round) {
        Event(R"({"timestamp":")" + Now() + R"(","username":")" + names[2] + R"(","Event":"monitoring"})");
        for (const std::string& text : Texts()) {
            const size_t start = text.find(head);
            ASSERT_NE(start, std::string::npos) << text;
            const std::string name = text.substr(start + head.size(), 200);
            EXPECT_TRUE(std::find(std::begin(names), std::end(names), name) != std::end(names)) << text;
        }
    }
    done = true;
    changer.join();
}

TEST_F(Client, OldRecordsAndAnEmptyListAreNotDelivered)
{
    // Older than the process by more than the grace: dropped; a "monitoring" marker counts as new.
    Event(R"({"timestamp":"1000","username":"u","Source":"adf","Event":"2"})");
    EXPECT_EQ(Texts().size(), 1u); // only the first "monitoring"
    Event(R"({"timestamp":"1000","username":"u","Event":"monitoring"})");
    EXPECT_EQ(Texts().size(), 1u);
    // A model list of 63 bytes or fewer: the service knows no scanner of the model.
    vtxtest::WriteText(m_pnplist, std::string(63, ' '));
    Event(R"({"timestamp":")" + Now() + R"(","username":"u","Source":"adf","Event":"2"})");
    EXPECT_TRUE(Texts().empty());
}

TEST_F(Client, AClosingMonitorDeliversNothing)
{
    m_monitor->GetState()->client.blClosing.store(true);
    EXPECT_EQ(Event(R"({"timestamp":")" + Now() + R"(","username":"u","Event":"4"})"), OS_STS_FAIL);
    EXPECT_TRUE(Texts().empty());
    m_monitor->GetState()->client.blClosing.store(false);
}

// The program named by a fresh event file starts once for each event text, however often the watch fires.
class Program : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        m_script = "/tmp/monc_program.sh";
        m_record = "/tmp/monc_program.record";
        ::unlink(m_record.c_str());
        vtxtest::WriteText(m_script, "#!/bin/sh\necho started >> " + m_record + "\n");
        ASSERT_EQ(::chmod(m_script.c_str(), 0755), 0);
        // The event files are root's: their programs run as the desktop user.
        OsDesktopUserSet("true", "root");
    }
    void WriteEvent(const char* model, const std::string& sequence, int age = 0)
    {
        const std::string path = List((std::string(model) + ".events").c_str());
        vtxtest::WriteText(path, R"({"timestamp":"1","username":"u","owner":"any","program":")" + Escaped() +
                                     R"(","Source":"ADF","Event":"1","EventSeqNum":")" + sequence + "\"}");
        if (age != 0) {
            const utimbuf times{std::time(nullptr) - age, std::time(nullptr) - age};
            ASSERT_EQ(::utime(path.c_str(), &times), 0);
        }
    }
    // The path as an event writer stores it, with its slashes escaped.
    std::string Escaped() const
    {
        std::string text;
        for (const char c : m_script)
            text += c == '/' ? std::string("\\/") : std::string(1, c);
        return text;
    }
    size_t Starts(size_t expected)
    {
        size_t count = 0;
        for (int i = 0; i < 200; ++i) {
            const std::string text = vtxtest::ReadText(m_record);
            count = size_t(std::count(text.begin(), text.end(), '\n'));
            if (count >= expected || expected == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return count;
    }
    std::string m_script;
    std::string m_record;
};

TEST_F(Program, OnePressStartsItsProgramOnce)
{
    WriteEvent("vtx_alpha", "1");
    EventStartProgramLaunchpad(nullptr);
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(Starts(1), 1u);
    // The next press changes the file's text: one more start.
    WriteEvent("vtx_alpha", "2");
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(Starts(2), 2u);
    // A file older than 3 s is not started, whatever it holds.
    WriteEvent("vtx_beta", "1", 4);
    EventStartProgramLaunchpad(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Starts(0), 2u);
}

// The lists folder is every user's: a program named in another user's event file is not started with the
// service's rights, nor with the logged-in user's.
// Another user's event file runs its program as that user at most: one without an account runs nothing.
TEST_F(Program, AnotherUsersEventFileStartsNothing)
{
    if (!vtxtest::RealRoot())
        GTEST_SKIP() << "needs real root to give the file to another user";
    WriteEvent("vtx_beta", "1");
    ASSERT_EQ(::chown(List("vtx_beta.events").c_str(), 12345, 12345), 0);
    EventStartProgramLaunchpad(nullptr);
    // The service's own file, written after it, still starts its program.
    WriteEvent("vtx_alpha", "1");
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(Starts(2), 1u);
}

} // namespace
