// The panel registration against the simulated scanner: the body as jq reads it, pictures that arrive whole,
// when a push is sent again, statuses, the pairing files of a configuration, and the PIN kept out of the log.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "../runtime/os_coslog_fixture.h"
#include "network/rest/os_coswebapi.h"
#include "os_coslnk.h"
#include "os_cosmem.h"
#include "os_cosusbhttp_rest_fixture.h"
#include "os_test_process.h"
#include "runtime/os_costhread_owner.h"

namespace {

using vtxtest::RestAnswer;

// One button element as the file spells it, before the transport maps any value. The defaults
// describe a button that gets registered: /bin/true exists, and a button whose program does not is
// left out.
struct Button
{
    Button(int n, std::string t, std::string p = "/bin/true", std::string f = "", std::string s = "adf",
           std::string l = "topoftext")
        : number(n), text(std::move(t)), program(std::move(p)), filename(std::move(f)), paperSource(std::move(s)),
          location(std::move(l))
    {
    }
    int number;
    std::string text;
    std::string program;
    std::string filename;
    std::string paperSource;
    std::string location;
};

// True when the shell command exits with 0.
bool Sh(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Builds a buttons file. Text, file name and program sit in CDATA, so markup characters in them
// survive; the PIN and extra go in as they are, and extra must be complete elements. An empty PIN
// leaves its element out altogether.
std::string ButtonsText(const std::vector<Button>& buttons, const std::string& pin = "4711",
                        const std::string& extra = "")
{
    std::string text = "\t<ocpbuttons>\n" + extra;
    if (!pin.empty())
        text += "\t\t<securitypin>" + pin + "</securitypin>\n";
    for (const Button& b : buttons)
        text += "\t\t<button>\n\t\t\t<buttonnumber>" + std::to_string(b.number) +
                "</buttonnumber>\n\t\t\t<text><![CDATA[" + b.text + "]]></text>\n\t\t\t<papersource>" + b.paperSource +
                "</papersource>\n\t\t\t<filename><![CDATA[" + b.filename +
                "]]></filename>\n\t\t\t<ocpgraphiclocation>" + b.location +
                "</ocpgraphiclocation>\n\t\t\t<owner><![CDATA[any]]></owner>\n\t\t\t<program><![CDATA[" + b.program +
                "]]></program>\n\t\t</button>\n";
    return text + "\t</ocpbuttons>";
}

// Removes the line end that command output carries, so "1,2\n" compares equal to "1,2". Spaces are
// kept.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Writes a buttons file, lets the transport post it to the simulated scanner, then reads the
// recorded body back through jq. The connection paths are those of the pairing files: the id, the
// filter marker and the status the application reads.
class PanelTest : public vtxtest::RestTransportTest
{
protected:
    void SetUp() override
    {
        RestTransportTest::SetUp();
        m_buttons = std::string(vtxtest::kRestFolder) + "/test.buttons";
        m_pi = PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PI);
        m_piFilterSet = PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET);
        m_piStatus = PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PISTATUS);
        // The buttons file is root's: the pictures it names are read with the desktop user's rights.
        OsDesktopUserSet("true", "root");
    }

    void WriteButtons(const std::string& text)
    {
        ASSERT_EQ(QesWriteFile(m_buttons.c_str(), text.c_str(), true, true, 1000), OS_STS_SUCCESS);
    }

    // What jq makes of a member of the last registration body.
    std::string Member(const std::string& filter)
    {
        // The filter stands in single quotes on the shell command and must not contain one itself.
        // With -r a string comes without its quotes: an empty member gives "", a missing one
        // "null", and "(none)" means nothing was posted.
        const auto posts = m_rest->Requests("POST", "api/scanner/event");
        if (posts.empty())
            return "(none)";
        return Trimmed(vtxtest::Output("jq -r '" + filter + "' " + posts.back().bodyFile));
    }

    size_t Posts() const { return m_rest->Requests("POST", "api/scanner/event").size(); }

    // The expected picture text comes from the system's own tool, independent of the transport's
    // encoder. -w0 keeps it on one line and tr changes it to the URL-safe alphabet.
    static std::string Base64Of(const std::string& file)
    {
        return Trimmed(vtxtest::Output("base64 -w0 " + file + " | tr '+/' '-_'"));
    }

    std::string m_buttons;
    std::string m_pi;
    std::string m_piFilterSet;
    std::string m_piStatus;
};

TEST_F(PanelTest, TheRegistrationCarriesThePanelAndItsButtonsInOrder)
{
    // A picture large enough that a fixed body would cut it off.
    Sh("head -c 100000 /dev/urandom > /tmp/panel.png && head -c 3000 /dev/urandom > /tmp/button.png");
    // The file lists 2, 1, 3, 12 and the scanner must get "1,2": sorted by number, without 3,
    // whose program does not exist, and without 12, which is above the limit.
    WriteButtons(ButtonsText({{2, "Scan \xc3\xa4 2", "/bin/true", "/tmp/button.png", "Flatbed", "BOTTOMOFTEXT"},
                              {1, "One", "/bin/true", "", "ADF", "LeftOfText"},
                              {3, "Gone", "/nonexistent/program"},
                              {12, "Too high"}},
                             "47110358",
                             "\t\t<displayimage>/tmp/panel.png</displayimage>\n\t\t<displaystring>Front "
                             "desk</displaystring>\n"));
    {
        vtxtest::LogFile log(1);
        EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
        EXPECT_FALSE(log.Contains("47110358")); // a short PIN turns up in times and addresses
        EXPECT_TRUE(log.Contains("\"SecurityPin\":\"(redacted)\"")) << "the registration is logged";
    }
    ASSERT_EQ(Posts(), 1u);
    const std::string body = m_rest->Requests("POST", "api/scanner/event").back().body;
    // rfind with position 0 tests for a prefix, so the order of the members counts as well as
    // their values. The space of "Front desk" travels as %20, the PIN as it stands.
    EXPECT_EQ(body.rfind("{\"EventType\":\"SetOcpButtons\",\"PCID\":\"" + std::string(m_impl->pcid) +
                             "\",\"EventSeqNum\":\"0\",\"DisplayString\":\"Front%20desk\",\"SecurityPin\":\"47110358\","
                             "\"JobInfoId\":\"",
                         0),
              0u)
        << body.substr(0, 300);
    EXPECT_EQ(Member(".EventButtons | map(.ButtonNumber) | join(\",\")"), "1,2");
    EXPECT_EQ(Member(".EventButtons[0].Text"), "One");
    EXPECT_EQ(Member(".EventButtons[0].PaperSource"), "ADF");
    EXPECT_EQ(Member(".EventButtons[0].OcpGraphicLocation"), "Left");
    EXPECT_EQ(Member(".EventButtons[0].Image"), "");
    // Texts are percent-encoded byte by byte: the two UTF-8 bytes c3 a4 become %C3%A4.
    EXPECT_EQ(Member(".EventButtons[1].Text"), "Scan%20%C3%A4%202");
    // "Flatbed" and "BOTTOMOFTEXT" are not spelled in lower case, so they fall back to "Either"
    // and "Left".
    EXPECT_EQ(Member(".EventButtons[1].PaperSource"), "Either");
    EXPECT_EQ(Member(".EventButtons[1].OcpGraphicLocation"), "Left");
    EXPECT_EQ(Member(".EventButtons[1].Image"), Base64Of("/tmp/button.png"));
    EXPECT_EQ(Member(".DisplayImage"), Base64Of("/tmp/panel.png"));
    // The job id is the checksum of the list text.
    const size_t list = body.find("\"EventButtons\":[");
    ASSERT_NE(list, std::string::npos);
    // Takes the list from its member name up to its closing bracket; the 1 subtracted leaves out
    // the brace that ends the body. The sum runs over exactly the bytes sent, so a change of
    // spacing or order changes the job id too.
    const std::string listText = body.substr(list, body.size() - 1 - list);
    EXPECT_EQ(Member(".JobInfoId"),
              std::to_string(COsMem::ChecksumInternet(listText.data(), static_cast<int>(listText.size()))));
}

TEST_F(PanelTest, AnUnchangedPanelIsSentAgainOnlyWhenForced)
{
    WriteButtons(ButtonsText({{1, "One"}}));
    // The first flag asks for the buttons, the second forces sending. The repeated call reports
    // success although it posts nothing, so the result alone does not tell whether the scanner was
    // asked.
    EXPECT_EQ(m_http->PostApiScannerEvent(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(m_http->PostApiScannerEvent(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Posts(), 1u);
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(Posts(), 2u);
    const std::string job = Member(".JobInfoId");
    WriteButtons(ButtonsText({{1, "One"}, {2, "Two"}}));
    // Not forced, but the second button changes the list text and with it the job id, so this one
    // goes out.
    EXPECT_EQ(m_http->PostApiScannerEvent(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Posts(), 3u);
    EXPECT_NE(Member(".JobInfoId"), job);
    // Without the buttons asked for, the panel is registered bare.
    EXPECT_EQ(m_http->PostApiScannerEvent(false, true), OS_STS_SUCCESS);
    // In jq, null added to a string disappears, so the first two parts must be empty or absent.
    // The list goes through tostring and shows null as a word, which gives "||null".
    EXPECT_EQ(Member(".SecurityPin + \"|\" + .DisplayImage + \"|\" + (.EventButtons | tostring)"), "||null");
}

TEST_F(PanelTest, WithoutAnExistingProgramThereIsNothingToRegister)
{
    // There is no buttons file yet, which gives the same result as a file whose programs are all
    // missing.
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_FILE_NOTFOUND);
    WriteButtons(ButtonsText({{1, "One", "/nonexistent/a"}, {2, "Two", "/nonexistent/b"}}));
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_FILE_NOTFOUND);
    // A file without a single usable button is deleted, not just passed over.
    EXPECT_FALSE(COsFile::Exists(m_buttons.c_str()));
    EXPECT_EQ(Posts(), 0u);
}

TEST_F(PanelTest, StatusesAndAnswersThatAreNoRegistration)
{
    WriteButtons(ButtonsText({{1, "One"}}));
    // A 200 counts only with a JSON body: a login page or an empty answer is a failure. Among the
    // refusals, 403 is told apart as not being the owner, while 500 and 429 are plain failures.
    const struct
    {
        RestAnswer answer;
        EOSSTS result;
    } cases[] = {
        {{403, "{\"Status\":\"NotOwner\"}"}, OS_STS_NOTOWNER},
        {{500, "{\"Status\":\"Error\"}"}, OS_STS_FAIL},
        {{429, "{}"}, OS_STS_FAIL},
        {{200, "<html><body>login</body></html>", "text/html"}, OS_STS_FAIL},
        {{200, ""}, OS_STS_FAIL},
        {{200, "{\"Registered\":{\"EventSeqNum\":\"0\"}}"}, OS_STS_SUCCESS},
    };
    // Each post is forced; otherwise the unchanged panel could be held back and the answer of that
    // row never be asked for.
    for (const auto& c : cases) {
        ASSERT_TRUE(m_rest->SetAnswer("POST", "api/scanner/event", c.answer));
        EXPECT_EQ(m_http->PostApiScannerEvent(true, true), c.result) << c.answer.status << " " << c.answer.body;
    }
}

TEST_F(PanelTest, TextsThatDoNotFitTheirFieldsAreSentEmpty)
{
    const std::string pin = "1\"2\\3";
    // Limits apply to the encoded text, where a dash takes three characters. 682 dashes make 2046
    // and fit, 683 make 2049 and do not; the display string fits with 85 (255) and not with 86
    // (258). A text that is too long is sent empty, never cut, so no escape is split.
    WriteButtons(ButtonsText({{1, std::string(682, '-')}, {2, std::string(683, '-')}}, pin,
                             "\t\t<displaystring>" + std::string(86, '-') + "</displaystring>\n"));
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(Member(".EventButtons[0].Text | length"), "2046");
    EXPECT_EQ(Member(".EventButtons[1].Text"), "");
    EXPECT_EQ(Member(".DisplayString"), "");
    // A quote or a backslash in the PIN stays inside its member.
    EXPECT_EQ(Member(".SecurityPin"), pin);
    WriteButtons(ButtonsText({{1, "x"}}, "", "\t\t<displaystring>" + std::string(85, '-') + "</displaystring>\n"));
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(Member(".DisplayString | length"), "255");
}

TEST_F(PanelTest, TheUsersAvatarStandsInForAMissingPanelPicture)
{
    // The picture is read with its user's rights: that user must have an account.
    m_http->MonitorUserChanged("true", "1", "root");
    const char* const shared = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYSHARED);
    ASSERT_NE(shared, nullptr);
    // The picture that stands in is found by user name below the shared folder, so the name given
    // to MonitorUserChanged decides which file is read.
    const std::string avatar = std::string(shared) + "/qescannerservice/avatars/root.png";
    Sh("mkdir -p \"$(dirname " + avatar + ")\" && head -c 5000 /dev/urandom > " + avatar);
    // The file names a picture that does not exist and gives no display string, so both have to
    // come from the user.
    WriteButtons(ButtonsText({{1, "One"}}, "", "\t\t<displayimage>/tmp/missing.png</displayimage>\n"));
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(Member(".DisplayImage"), Base64Of(avatar));
    // The user's name is the display string when the file has none.
    EXPECT_EQ(Member(".DisplayString"), "root");
    // With the avatar gone too, nothing is left to show, yet the registration still succeeds with
    // an empty picture.
    Sh("rm -f " + avatar);
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(Member(".DisplayImage"), "");
}

// As real root: a buttons file of nobody's that names root's files, and a link planted as a user's picture, send
// none of them to the scanner.
TEST_F(PanelTest, PicturesAreReadWithTheRightsOfWhoeverNamedThem)
{
    const passwd* const nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // One picture only root can read and one open to others. Both are made by the test's own user,
    // so only the rights used for reading can tell them apart.
    Sh("printf 'root only' > /tmp/secret.png && chmod 600 /tmp/secret.png && printf 'any' > /tmp/open.png");
    WriteButtons(ButtonsText({{1, "One", "/bin/true", "/tmp/secret.png"}, {2, "Two", "/bin/true", "/tmp/open.png"}}, "",
                             "\t\t<displayimage>/tmp/secret.png</displayimage>\n"));
    // From here the file's owner is the one who named the pictures. The unreadable one is sent
    // empty, but its button stays in the list.
    if (::chown(m_buttons.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        GTEST_SKIP() << "needs real root";
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(Member(".EventButtons[0].Image"), "");
    EXPECT_EQ(Member(".EventButtons[1].Image"), Base64Of("/tmp/open.png"));

    m_http->MonitorUserChanged("true", "1", "nobody");
    const char* const shared = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYSHARED);
    ASSERT_NE(shared, nullptr);
    const std::string avatar = std::string(shared) + "/qescannerservice/avatars/nobody.png";
    Sh("mkdir -p \"$(dirname " + avatar + ")\" && ln -sf /tmp/secret.png " + avatar);
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(Member(".DisplayImage"), "");
    Sh("rm -f " + avatar);
}

TEST_F(PanelTest, APairingIdIsSentAndItsOutcomeWrittenWhileTheToolRuns)
{
    WriteButtons(ButtonsText({{1, "One"}}));
    ASSERT_EQ(QesWriteFile(m_piFilterSet.c_str(), "", true, true, 1000), OS_STS_SUCCESS);
    // The quotes in the id check that it is escaped in the body: jq must give back the same text.
    ASSERT_EQ(QesWriteFile(m_pi.c_str(), "pair \"7\"", true, true, 1000), OS_STS_SUCCESS);
    {
        // The block bounds the tool's life. The pairing files count only while it runs, and the
        // last part of the test relies on it being gone.
        vtxtest::ConnectionTool tool;
        ASSERT_TRUE(tool.Running());
        EXPECT_EQ(m_http->PostApiScannerEvent(true, false), OS_STS_SUCCESS);
        EXPECT_EQ(Member(".PairingId"), "pair \"7\"");
        EXPECT_EQ(ReadQes(m_piStatus), "success");
        // Not the owner: the application reads that word.
        ASSERT_EQ(COsFile::Delete(m_piStatus.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE), OS_STS_SUCCESS);
        // The old status file was deleted first, so "notowner" can only come from this post. The
        // post is not forced and the panel is unchanged, yet it is sent, because a pairing id is
        // waiting.
        ASSERT_TRUE(m_rest->SetAnswer("POST", "api/scanner/event", RestAnswer{403, "{}"}));
        EXPECT_EQ(m_http->PostApiScannerEvent(true, false), OS_STS_NOTOWNER);
        EXPECT_EQ(ReadQes(m_piStatus), "notowner");
    }
    // Left behind by a tool that is gone: both files are removed and no pairing id is sent.
    ASSERT_TRUE(m_rest->SetAnswer("POST", "api/scanner/event", RestAnswer{200, "{}"}));
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    // Both files must go; a leftover id would otherwise be picked up by the next tool that runs.
    EXPECT_FALSE(COsFile::Exists(m_pi.c_str()));
    EXPECT_FALSE(COsFile::Exists(m_piFilterSet.c_str()));
    EXPECT_EQ(Member(".PairingId"), "null");
}

TEST_F(PanelTest, APairingWithoutButtons)
{
    ASSERT_EQ(QesWriteFile(m_piFilterSet.c_str(), "", true, true, 1000), OS_STS_SUCCESS);
    ASSERT_EQ(QesWriteFile(m_pi.c_str(), "p1", true, true, 1000), OS_STS_SUCCESS);
    vtxtest::ConnectionTool tool;
    ASSERT_TRUE(tool.Running());
    // A single-user scanner registers an empty panel.
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    // Without a list there is nothing to sum, so the job id is 0 and the members between it and
    // the pairing id are empty.
    EXPECT_EQ(Member("[.PairingId, .DisplayString, .SecurityPin, .DisplayImage, .JobInfoId] | join(\"|\")"), "p1||||0");
    EXPECT_EQ(Member(".EventButtons"), "null");
    // One shared by several computers is left as it is, and the application told it went well.
    ASSERT_EQ(COsFile::Delete(m_piStatus.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE), OS_STS_SUCCESS);
    // Only the user mode differs from the first half of the test. The settings are filled in
    // before they are put in place of the old ones.
    auto settings = std::make_shared<WebApiData>();
    std::strcpy(settings->szUserMode, "multi");
    m_impl->rest.scannerSettings = settings;
    // The result still says that no buttons were found, while the status file says success: caller
    // and application are told different things. The count of 1 is the post made before the
    // change.
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(Posts(), 1u);
    EXPECT_EQ(ReadQes(m_piStatus), "success");
}

TEST_F(PanelTest, ARegistrationWaitsForThePairingIdWhileTheToolRuns)
{
    WriteButtons(ButtonsText({{1, "One"}}));
    // The marker without an id file, together with a running tool, is what makes a registration
    // wait.
    ASSERT_EQ(QesWriteFile(m_piFilterSet.c_str(), "", true, true, 1000), OS_STS_SUCCESS);
    vtxtest::ConnectionTool tool;
    ASSERT_TRUE(tool.Running());
    // Starts with a value that is not the expected one. The thread writes it, so it may be read
    // only after join().
    EOSSTS result = OS_STS_NOTCOMPLETE;
    std::thread post([&] { result = m_http->PostApiScannerEvent(true, true); });
    // Nothing is sent until the application has written the id.
    EXPECT_EQ(Posts(), 0u);
    // Writing the id is what releases the waiting post, which must then carry it.
    ASSERT_EQ(QesWriteFile(m_pi.c_str(), "late", true, true, 1000), OS_STS_SUCCESS);
    post.join();
    EXPECT_EQ(result, OS_STS_SUCCESS);
    EXPECT_EQ(Member(".PairingId"), "late");
}

TEST_F(PanelTest, MonitoringIsAnnouncedOnceToTheEventThread)
{
    // The test makes the queue itself and takes the event thread's place as its reader.
    m_impl->monitor.eventQueue = OS_NEW(COsLnk, uint32_t(sizeof(OsUsbHttpQueueItem)), 16, nullptr);
    ASSERT_NE(m_impl->monitor.eventQueue, nullptr);
    WriteButtons(ButtonsText({{1, "One"}}));
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    EXPECT_EQ(m_http->PostApiScannerEvent(true, true), OS_STS_SUCCESS);
    OsUsbHttpQueueItem item{};
    // Two registrations went out, but only the first may leave an item; the last check finds the
    // queue empty.
    ASSERT_TRUE(COsUsbHttpImpl::QueueTake(m_impl->monitor.eventQueue, &item));
    EXPECT_STREQ(item.text, "{\"EventSeqNum\":\"skip\",\"Event\":\"monitoring\"}");
    EXPECT_EQ(item.status, 200u);
    // Whoever takes an item owns its text and must free it through g_posmem.
    g_posmem->Free(item.text, __FILE__, __LINE__);
    EXPECT_FALSE(COsUsbHttpImpl::QueueTake(m_impl->monitor.eventQueue, &item));
}

TEST_F(PanelTest, APanelChangeCutsTheLongPoll)
{
    std::thread poll = vtxtest::HoldLongPoll(m_impl->network.requestSocket);
    // The poll has to have reached the scanner before the change, or there would be nothing to
    // cut.
    ASSERT_TRUE(m_rest->WaitRequests("GET", "api/scanner/event", 1));
    // Cleared first, so that finding it set at the end is the work of UpdateOcp.
    m_impl->monitor.pushNeeded = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_http->UpdateOcp(true));
    poll.join();
    // The time is taken after join(), so it covers the end of the poll and not just the return of
    // UpdateOcp.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(m_impl->monitor.pushNeeded);
}

} // namespace
