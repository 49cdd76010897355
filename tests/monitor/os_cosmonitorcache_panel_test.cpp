// The panel's button list: which buttons are blanked, kept or make the file go, what the scanner is sent and
// when it is sent again, and the watch that pushes a changed file.
#include <unistd.h>

#include "os_cosfile.h"
#include "os_cosmonitorcache_fixture.h"

namespace {

using namespace vtxcachetest;

std::string Button(const std::string& number, const std::string& program, const std::string& owner)
{
    return "\t\t<button>\n\t\t\t<buttonnumber>" + number + "</buttonnumber>\n\t\t\t<text>b" + number +
           "</text>\n\t\t\t<program>" + program + "</program>\n\t\t\t<owner>" + owner + "</owner>\n\t\t</button>\n";
}

std::string Blank(const std::string& number)
{
    return "\t\t<button>\n\t\t\t<buttonnumber>" + number + "</buttonnumber>\n\t\t\t<text></text>\n\t\t</button>\n";
}

std::string File(const std::string& buttons)
{
    return "<ocpbuttons>\n" + buttons + "</ocpbuttons>\n";
}

class MonitorCachePanel : public MonitorCacheTest
{
protected:
    void SetUp() override
    {
        MonitorCacheTest::SetUp();
        ASSERT_FALSE(vtxtest::InstallDeviceEvent(kModel, false).empty());
        vtxtest::WriteTextFile(m_buttons, File(Button("1", "/bin/true", "any")));
        int delay = 0;
        ASSERT_TRUE(Make(Entry("usb")).InitializeButtonMonitoring(&delay));
        ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("resourceunlock") == 1; }));
    }

    // Writes the file and waits until the watch has pushed it and every run it caused has ended.
    void WriteAndSettle(const std::string& text)
    {
        const size_t runs = Count("resourceunlock");
        vtxtest::WriteTextFile(m_buttons, text);
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return Count("resourceunlock") > runs; }));
        size_t seen = 0;
        auto quiet = std::chrono::steady_clock::now();
        ASSERT_TRUE(vtxtest::WaitUntil([&] {
            const size_t now = vtxtest::DeviceEventRequests(kModel).size();
            if (now != seen) {
                seen = now;
                quiet = std::chrono::steady_clock::now();
            }
            return Count("resourcelock") == Count("resourceunlock") &&
                   std::chrono::steady_clock::now() - quiet > std::chrono::milliseconds(300);
        }));
    }

    static size_t Count(const std::string& command)
    {
        size_t count = 0;
        for (const std::string& c : vtxtest::DeviceEventCommands(kModel))
            count += c == command ? 1 : 0;
        return count;
    }
    // The last setocpbuttons task sent.
    static std::string LastPush()
    {
        const auto requests = vtxtest::DeviceEventRequests(kModel);
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->find("<setocpbuttons>") != std::string::npos)
                return *it;
        return {};
    }
};

TEST_F(MonitorCachePanel, BlanksButtonsWhoseProgramOrOwnerIsGoneAndKeepsTheirNeighbours)
{
    // valid; kept without owner; owner gone; program gone; no program with an owner gone; "ANY" counts as any.
    const std::string text =
        File(Button("1", "/bin/true", "any") + Button("2", "/bin/true", "") + Button("3", "/bin/true", "/nowhere/app") +
             Button("4", "/nowhere/prog", "any") + Button("5", "", "/nowhere/app") + Button("6", "/bin/sh", "ANY"));
    WriteAndSettle(text);
    const std::string cleaned = File(Button("1", "/bin/true", "any") + Button("2", "/bin/true", "") + Blank("3") +
                                     Blank("4") + Blank("5") + Button("6", "/bin/sh", "ANY"));
    EXPECT_EQ(vtxtest::ReadText(m_buttons), cleaned);
    std::string sent = cleaned.substr(0, cleaned.size() - 1);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<ocpbuttons>", "<setocpbuttons>"},
                                   {"</ocpbuttons>", "</setocpbuttons>"},
                                   {"<button>", "<ocpbuttonitem>"},
                                   {"</button>", "</ocpbuttonitem>"}})
        for (size_t at = sent.find(from); at != std::string::npos; at = sent.find(from, at + to.size()))
            sent.replace(at, from.size(), to);
    const std::string push = LastPush();
    EXPECT_NE(push.find(">\n" + sent + "\n\n</task>"), std::string::npos) << push;
    // The write-back's own watch run finds the text the scanner holds.
    const size_t pushes = Count("setocpbuttons");
    EXPECT_TRUE(m_cache->UpdateOcp(false));
    EXPECT_EQ(Count("setocpbuttons"), pushes);
}

TEST_F(MonitorCachePanel, AFileWithoutAValidButtonGoesButTheScannerStillGetsTheBlankedList)
{
    for (const std::string& buttons :
         {Button("1", "/nowhere/prog", "any") + Button("2", "/bin/true", ""), std::string("\t\t<nothing/>\n")}) {
        const size_t pushes = Count("setocpbuttons");
        WriteAndSettle(File(buttons));
        EXPECT_FALSE(COsFile::Exists(m_buttons.c_str()));
        EXPECT_EQ(Count("setocpbuttons"), pushes + 1);
    }
    EXPECT_NE(LastPush().find("<setocpbuttons>\n\t\t<nothing/>\n</setocpbuttons>"), std::string::npos);
    // A missing file sends nothing.
    const size_t pushes = Count("setocpbuttons");
    EXPECT_FALSE(m_cache->UpdateOcp(false));
    EXPECT_EQ(Count("setocpbuttons"), pushes);
}

TEST_F(MonitorCachePanel, SendsOnlyAChangedTextAndAgainAfterAFailureOrAReconnection)
{
    const std::string pins[] = {"1234", "3412"}; // the same 16-bit sum
    const size_t first = Count("setocpbuttons");
    for (const std::string& pin : pins) {
        WriteAndSettle("<ocpbuttons>\n\t<securitypin>" + pin + "</securitypin>\n" + Button("1", "/bin/true", "any") +
                       "</ocpbuttons>\n");
        EXPECT_NE(LastPush().find(pin), std::string::npos);
    }
    EXPECT_EQ(Count("setocpbuttons"), first + 2);
    EXPECT_TRUE(m_cache->UpdateOcp(false));
    EXPECT_EQ(Count("setocpbuttons"), first + 2);

    vtxtest::DeviceEventScript(kModel, "setocpbuttons fail\n");
    WriteAndSettle(File(Button("2", "/bin/true", "any")));
    vtxtest::DeviceEventScript(kModel, "");
    EXPECT_TRUE(m_cache->UpdateOcp(false));
    EXPECT_EQ(Count("setocpbuttons"), first + 4);

    // After a reconnection the scanner is sent the list again.
    EXPECT_TRUE(m_cache->CleanupButtonMonitoring(nullptr));
    int delay = 0;
    ASSERT_TRUE(m_cache->InitializeButtonMonitoring(&delay));
    EXPECT_EQ(Count("setocpbuttons"), first + 5);
}

TEST_F(MonitorCachePanel, AFailedLockEndsTheRunAndAChangedFileIsPushedByTheWatch)
{
    vtxtest::DeviceEventScript(kModel, "resourcelock fail\n");
    const size_t pushes = Count("setocpbuttons");
    EXPECT_FALSE(m_cache->UpdateOcp(true));
    EXPECT_EQ(Count("setocpbuttons"), pushes);
    EXPECT_EQ(Count("resourceunlock"), 1u);
    vtxtest::DeviceEventScript(kModel, "");

    // Long enough that a fixed task buffer would cut it.
    std::string many;
    for (int i = 1; i <= 600; ++i)
        many += Button(std::to_string(i), "/bin/true", "any");
    vtxtest::WriteTextFile(m_buttons, File(many));
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return Count("setocpbuttons") == pushes + 1; }));
    ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("resourceunlock") >= 2; }));
    const std::string push = LastPush();
    EXPECT_GT(push.size(), 65536u);
    EXPECT_NE(push.find("<buttonnumber>600</buttonnumber>\n\t\t\t<text>b600</text>"), std::string::npos);
    EXPECT_NE(push.find("</setocpbuttons>\n\n</task>"), std::string::npos);
}

} // namespace
