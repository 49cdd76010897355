// The panel-button file: exact bytes, what is dropped, what is refused, unchanged files, and reading it back.
#include "dev_cdevdeviceevent_fixture.h"

#include <sys/stat.h>

namespace {

using namespace vtxeventtest;

class DevEventButtons : public DeviceEventTest
{
protected:
    void SetUp() override
    {
        DeviceEventTest::SetUp();
        ASSERT_EQ(Status(Event(kOpen)), "success");
        m_path = Path(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
        ASSERT_FALSE(m_path.empty());
        std::remove(m_path.c_str());
    }

    static std::string Button(int number, const std::string& owner = "any", const std::string& program = "/bin/true",
                              const std::string& rest = "")
    {
        return "<button><buttonnumber>" + std::to_string(number) + "</buttonnumber><text><![CDATA[Scan " +
               std::to_string(number) + "]]></text><papersource>adf</papersource><filename><![CDATA[f" +
               std::to_string(number) + "]]></filename><ocpgraphiclocation>g</ocpgraphiclocation><owner><![CDATA[" +
               owner + "]]></owner><program><![CDATA[" + program + "]]></program>" + rest + "</button>";
    }

    std::string Set(const std::string& inner) { return Status(Event("<setocpbuttons>" + inner + "</setocpbuttons>")); }

    static std::string Expected(int number, const std::string& arguments = "")
    {
        const std::string n = std::to_string(number);
        return "\t\t<button>\n\t\t\t<buttonnumber>" + n + "</buttonnumber>\n\t\t\t<text><![CDATA[Scan " + n +
               "]]></text>\n\t\t\t<papersource>adf</papersource>\n\t\t\t<filename><![CDATA[f" + n +
               "]]></filename>\n\t\t\t<ocpgraphiclocation>g</ocpgraphiclocation>\n\t\t\t<owner><![CDATA[any]]>"
               "</owner>\n\t\t\t<program><![CDATA[/bin/true]]></program>\n" +
               arguments + "\t\t</button>\n";
    }

    timespec Modified() const
    {
        struct stat info
        {
        };
        stat(m_path.c_str(), &info);
        return info.st_mtim;
    }

    std::string m_path;
};

TEST_F(DevEventButtons, WritesTheFileExactlyAndDropsWhatIsInvalid)
{
    std::string arguments;
    std::string expectedArguments;
    for (int i = 1; i <= 10; ++i) {
        arguments += "<argument><![CDATA[a" + std::to_string(i) + "]]></argument>";
        if (i == 2)
            arguments += "<argument></argument>";
        if (i <= 8)
            expectedArguments += "\t\t\t<argument><![CDATA[a" + std::to_string(i) + "]]></argument>\n";
    }
    ASSERT_EQ(Set("<securitypin>1234</securitypin>" + Button(2) + Button(1, "any", "/bin/true", arguments) + Button(0) +
                  Button(32) + Button(3, "") + Button(4, "/no/such/owner") + Button(5, "any", "/no/prog")),
              "success");
    EXPECT_EQ(ReadText(m_path), "\t<ocpbuttons>\n\t\t<securitypin>1234</securitypin>\n" +
                                    Expected(1, expectedArguments) + Expected(2) + "\t</ocpbuttons>");
    EXPECT_EQ(LogText().find("<securitypin>1234"), std::string::npos) << "the PIN reached the log";
    EXPECT_NE(LogText().find("(redacted)"), std::string::npos);
}

TEST_F(DevEventButtons, UnchangedFileStaysAndAMovedPinIsWritten)
{
    ASSERT_EQ(Set("<securitypin>12345678</securitypin>" + Button(1)), "success");
    const timespec before = Modified();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Set("<securitypin>12345678</securitypin>" + Button(1)), "success");
    const timespec same = Modified();
    EXPECT_TRUE(before.tv_sec == same.tv_sec && before.tv_nsec == same.tv_nsec) << "rewritten though unchanged";
    // Same digits, other order: equal sums, other text.
    ASSERT_EQ(Set("<securitypin>56781234</securitypin>" + Button(1)), "success");
    EXPECT_NE(ReadText(m_path).find("<securitypin>56781234</securitypin>"), std::string::npos);
    EXPECT_EQ(LogText().find("56781234"), std::string::npos) << "the PIN reached the log";
}

TEST_F(DevEventButtons, ValuesThatDoNotFitAreRefusedAndLeaveTheFile)
{
    ASSERT_EQ(Set("<securitypin>1234</securitypin>" + Button(1)), "success");
    const std::string kept = ReadText(m_path);
    const std::string longPin = "98765432109876543";
    EXPECT_EQ(Set("<securitypin>" + longPin + "</securitypin>" + Button(1)), "fail");
    EXPECT_EQ(Set(Button(1, "any", "/bin/true", "<argument>" + std::string(600, 'x') + "</argument>")), "fail");
    EXPECT_EQ(Set(Button(1, "any", "/bin/" + std::string(600, 't'))), "fail");
    std::string many;
    for (int i = 1; i <= 31; ++i) {
        std::string arguments;
        for (int a = 0; a < 8; ++a)
            arguments += "<argument>" + std::string(500, 'a') + "</argument>";
        many += Button(i, "any", "/bin/true", arguments);
    }
    EXPECT_EQ(Set(many), "fail") << "a text over 65,535 characters";
    EXPECT_EQ(ReadText(m_path), kept);
    EXPECT_EQ(LogText().find(longPin), std::string::npos) << "the PIN reached the log";
}

TEST_F(DevEventButtons, NoValidButtonDeletesTheFile)
{
    ASSERT_EQ(Set(Button(1)), "success");
    ASSERT_EQ(access(m_path.c_str(), F_OK), 0);
    ASSERT_EQ(Set(Button(40)), "success");
    EXPECT_NE(access(m_path.c_str(), F_OK), 0);
}

TEST_F(DevEventButtons, GetReturnsTheInnerTextOrFails)
{
    EXPECT_EQ(Status(Event("<getocpbuttons/>")), "fail") << "no file";
    ASSERT_EQ(Set(Button(2)), "success");
    const std::string reply = Event("<getocpbuttons/>");
    EXPECT_EQ(Status(reply), "success");
    // The inner text from its first tab to its last ">".
    EXPECT_NE(reply.find("<ocpbuttons>\n" + Expected(2).substr(0, Expected(2).size() - 1)), std::string::npos) << reply;
    // A file text that the reply cannot hold.
    WriteText(m_path, "\t<ocpbuttons>\n\t\t<button>" + std::string(70000, 'x') + "</button>\n\t</ocpbuttons>");
    EXPECT_EQ(Status(Event("<getocpbuttons/>")), "fail");
}

} // namespace
