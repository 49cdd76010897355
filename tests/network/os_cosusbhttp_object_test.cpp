// The transport object: the PC id every process shares, the companion paths, and the .buttons handlers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os_cosfile.h"
#include "os_cosusbhttp_fixture.h"
#include "runtime/os_costhread_owner.h"

namespace {

using vtxusbhttptest::ReadText;
using vtxusbhttptest::WriteText;

// Adds to the shared fixture the means to play the dispatcher's part by hand. Both helpers go
// through m_http, so a test must call Make() before it uses them, and a second Make() starts over
// with another object.
class UsbHttpObject : public vtxusbhttptest::UsbHttpTest
{
protected:
    // Calls a handler with an element's text, as the dispatcher does.
    EOSSTS Call(EOSSTS (COsUsbHttp::*handler)(OsXmlCallback*), const char* text)
    {
        // The callback takes a writable char pointer, hence the copy. It ends with this call, so
        // whatever a test looks at afterwards must be stored by the handler in the object.
        std::string copy = text;
        OsXmlCallback callback{m_http.get(), nullptr, 0, nullptr, copy.data(), nullptr, nullptr};
        return (m_http.get()->*handler)(&callback);
    }
    // Plays one button element in document order. The number and program go to the button being
    // read, and only the closing handler can put it in its slot, so the exit call has to come
    // last.
    void AddButton(const char* number, const char* program = "/opt/p")
    {
        Call(&COsUsbHttp::EnterOcpbuttonsButton, "");
        Call(&COsUsbHttp::ExitOcpbuttonsButtonButtonnumber, number);
        Call(&COsUsbHttp::ExitOcpbuttonsButtonProgram, program);
        Call(&COsUsbHttp::ExitOcpbuttonsButton, "");
    }
};

// Accepts the 8-4-4-4-12 form in lower case only. An upper case digit fails, and so does "not a
// guid", whose 10 characters already miss the length of 36.
bool IsGuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The position picks the rule: index 8 must be a dash, index 9 must be a hex digit. A dash
        // in the wrong place therefore fails as well as a missing one.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

TEST_F(UsbHttpObject, PcidIsMadeOnceAndSharedAndABadOneIsReplaced)
{
    // Written before any object exists, so the first constructor finds a file it must not accept.
    WriteText(Path("pcid.txt"), "not a guid");
    char first[64] = {};
    {
        // A limit of 0xFFFFFFFF comes out as 9 buttons. The block ends this object before the next
        // is built, so the second can match the id only through the file.
        COsUsbHttp http(0xFFFFFFFFu, m_folder.c_str(), nullptr, false, first, sizeof first, false);
        EXPECT_EQ(http.GetImpl()->panel.maxButtons, 9u);
    }
    EXPECT_TRUE(IsGuid(first)) << first;
    EXPECT_EQ(ReadText(Path("pcid.txt")), first);
    // Ten bytes hold 9 characters and the terminator. Only the caller's copy is cut; the object
    // itself still keeps all 36.
    char second[10] = {};
    COsUsbHttp again(0, m_folder.c_str(), nullptr, false, second, sizeof second, false);
    EXPECT_EQ(std::string(second), std::string(first, 9)); // cut to the caller's buffer
    EXPECT_STREQ(again.GetImpl()->pcid, first);
    EXPECT_EQ(ReadText(Path("pcid.txt")), first);
}

TEST_F(UsbHttpObject, TestFolderHoldsTheCompanionFiles)
{
    Make();
    EXPECT_EQ(std::string(Impl().paths.pnpListPath), Path("pnp.list"));
    EXPECT_EQ(std::string(Impl().paths.buttonsPath), Path("test.buttons"));
    EXPECT_EQ(std::string(Impl().paths.buttonsFolder), m_folder);
    EXPECT_STREQ(Impl().paths.buttonsFileName, "test.buttons");
    EXPECT_EQ(std::string(Impl().paths.eventsPath), Path("test.events"));
    EXPECT_NE(Impl().panel.buttonsDispatcher, nullptr);
    // A folder that does not exist is made for the PC id but not kept as the test folder.
    const std::string missing = Path("missing");
    // The two checks belong together: the empty testFolder shows the path was not kept, while
    // pcid.txt inside it shows the folder was made all the same.
    COsUsbHttp other(9, missing.c_str(), nullptr, true, nullptr, 0, false);
    EXPECT_STREQ(other.GetImpl()->paths.testFolder, "");
    EXPECT_TRUE(COsFile::Exists((missing + "/pcid.txt").c_str()));
}

TEST_F(UsbHttpObject, PaperSourcesAndGraphicLocationsKeepTheirStoredMeaning)
{
    Make();
    const struct
    {
        const char* text;
        const char* source;
    } sources[] = {{"ADF", "ADF"},        {"Adf", "ADF"},       {"adf", "ADF"},   {"flatbed", "Flatbed"},
                   {"Flatbed", "Either"}, {"either", "Either"}, {"bin", "Either"}};
    // The rows share one current button, so their order matters. "flatbed" stores "Flatbed", then
    // the capitalised spelling must store "Either", which proves the fallback is written and the
    // earlier value does not simply stay.
    for (const auto& c : sources) {
        Call(&COsUsbHttp::ExitOcpbuttonsButtonPapersource, c.text);
        EXPECT_STREQ(Impl().panel.currentButton.paperSource, c.source) << c.text;
    }
    const struct
    {
        const char* text;
        const char* location;
    } locations[] = {{"LEFTOFTEXT", "Left"},     {"topoftext", "Top"},     {"Topoftext", "Left"},
                     {"bottomoftext", "Bottom"}, {"rightoftext", "Right"}, {"", "Left"}};
    // Same idea: "topoftext" gives "Top" and the next row, "Topoftext", must go back to "Left". An
    // empty text also means "Left", even straight after "Right".
    for (const auto& c : locations) {
        Call(&COsUsbHttp::ExitOcpbuttonsButtonOcpgraphiclocation, c.text);
        EXPECT_STREQ(Impl().panel.currentButton.graphicLocation, c.location) << c.text;
    }
}

TEST_F(UsbHttpObject, ButtonsAreKeptByNumberWithinTheLimit)
{
    Make(5);
    Call(&COsUsbHttp::EnterOcpbuttons, "");
    // With a limit of 5 these are zero, the first number too high, a far higher one, no number at
    // all and a negative one. None may take a slot.
    for (const char* number : {"0", "6", "32", "x", "-1"})
        AddButton(number);
    AddButton("4", "/opt/first");
    AddButton("2");
    AddButton("4", "/opt/second"); // a repeated number replaces the earlier button
    const auto& buttons = Impl().panel.buttons;
    // Walks the whole array and not just slots 2 and 4, so a refused number that landed elsewhere
    // would show up.
    for (uint32_t i = 0; i < OS_USBHTTP_BUTTONS; ++i) {
        const bool kept = i == 2 || i == 4;
        EXPECT_EQ(buttons[i].number != 0, kept) << i;
        if (kept) {
            ASSERT_NE(buttons[i].image, nullptr) << i; // every kept button has a picture text
            EXPECT_STREQ(buttons[i].image, "");
        }
    }
    EXPECT_STREQ(buttons[4].program, "/opt/second");

    // A limit of 0 is taken as no buttons, so even number 1 is dropped.
    Make(0);
    Call(&COsUsbHttp::EnterOcpbuttons, "");
    AddButton("1");
    EXPECT_EQ(Impl().panel.buttons[1].number, 0u);
}

TEST_F(UsbHttpObject, PictureFileIsSentAsUrlSafeBase64)
{
    Make();
    const std::string picture = Path("b.png");
    // The bytes fb ff fe split into the six-bit values 62, 63, 63, 62. Ordinary base64 writes them
    // as "+//+", so the expected "-__-" covers both characters that differ in the URL-safe
    // alphabet.
    WriteText(picture, std::string("\xfb\xff\xfe", 3));
    // Named by a buttons file of root's: read with the desktop user's rights.
    Impl().panel.namer = OsNamerOf(picture.c_str());
    OsDesktopUserSet("true", "root");
    Call(&COsUsbHttp::EnterOcpbuttonsButton, "");
    Call(&COsUsbHttp::ExitOcpbuttonsButtonFilename, picture.c_str());
    ASSERT_NE(Impl().panel.currentButton.image, nullptr);
    EXPECT_STREQ(Impl().panel.currentButton.image, "-__-");
    // An unreadable file leaves the picture as it is.
    Call(&COsUsbHttp::ExitOcpbuttonsButtonFilename, Path("none.png").c_str());
    EXPECT_STREQ(Impl().panel.currentButton.image, "-__-");
}

TEST_F(UsbHttpObject, DisplayStringTakesTheHostNameWhenAsked)
{
    Make();
    Call(&COsUsbHttp::ExitOcpbuttonsDisplaystring, "Front desk");
    EXPECT_STREQ(Impl().user.displayString, "Front desk");
    Set(OS_CFG_TAG_FORCEHTTPEVENTADDHOSTNAME, "1");
    Call(&COsUsbHttp::ExitOcpbuttonsDisplaystring, "Front desk");
    const std::string shown = Impl().user.displayString;
    EXPECT_TRUE(shown.starts_with("Front desk - ")) << shown;
    // The host name differs between machines, so the test only asks that something follows the
    // separator.
    EXPECT_GT(shown.size(), std::strlen("Front desk - "));
    Call(&COsUsbHttp::ExitOcpbuttonsSecuritypin, "12345678901234567890");
    EXPECT_STREQ(Impl().panel.securityPin, "123456789012345"); // 15 characters at most
}

TEST_F(UsbHttpObject, TheButtonsFileIsReadThroughItsTemplate)
{
    Make(9);
    // The display image need not exist, since only its name is stored here. The unknown element
    // must not make the dispatch fail.
    const std::string document = "<ocpbuttons><displayimage>/none.png</displayimage><securitypin>77</securitypin>"
                                 "<unknown>x</unknown><button><buttonnumber>3</buttonnumber><text>Scan</text>"
                                 "<papersource>adf</papersource><ocpgraphiclocation>rightoftext</ocpgraphiclocation>"
                                 "<program>/bin/true</program><owner>any</owner></button>"
                                 "<button><buttonnumber>12</buttonnumber></button></ocpbuttons>";
    ASSERT_EQ(Impl().panel.buttonsDispatcher->DocumentLoadAndDispatch(document.c_str(), nullptr), OS_STS_SUCCESS);
    EXPECT_STREQ(Impl().panel.displayImageFile, "/none.png");
    EXPECT_STREQ(Impl().panel.securityPin, "77");
    const OsUsbHttpButton& button = Impl().panel.buttons[3];
    EXPECT_EQ(button.number, 3u);
    EXPECT_STREQ(button.text, "Scan");
    EXPECT_STREQ(button.paperSource, "ADF");
    EXPECT_STREQ(button.graphicLocation, "Right");
    EXPECT_STREQ(button.program, "/bin/true");
    EXPECT_EQ(Impl().panel.buttons[12].number, 0u); // above the limit of 9
}

// As real root: a program info file hands the scanner over only to a process of the file's own user, or root's
// file to any.
TEST_F(UsbHttpObject, ProgramInfoHandsOverOnlyToItsOwnUsersProcess)
{
    const std::string info = Path("x.programinfo");
    WriteText(info, "<programinfo/>");
    // Giving a file to another user needs privilege, so without it the test is skipped.
    if (::chown(info.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs real root";
    // The child writes its byte only after it has changed user, so the parent cannot look at it
    // too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t theirs = ::fork();
    // The group is changed first, because after setuid the process may no longer change it.
    // pause() keeps the process id alive for the checks.
    if (theirs == 0) {
        (void)!::setgid(65534);
        (void)!::setuid(65534);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // The asking process is root here and is still refused, because the file belongs to user
    // 65534.
    EXPECT_FALSE(OsUsbHttpHandOverAllowed(info.c_str(), uint64_t(::getpid())));
    EXPECT_TRUE(OsUsbHttpHandOverAllowed(info.c_str(), uint64_t(theirs)));
    // Once the file is root's, the very process refused above is accepted.
    ASSERT_EQ(::chown(info.c_str(), 0, 0), 0);
    EXPECT_TRUE(OsUsbHttpHandOverAllowed(info.c_str(), uint64_t(::getpid())));
    ::kill(theirs, SIGKILL);
    ::waitpid(theirs, nullptr, 0);
}

} // namespace
