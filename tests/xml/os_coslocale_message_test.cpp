// The message box: the XML the message program receives, its answer, and messages that must not reach it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "os_coscfg.h"
#include "os_coslocale.h"
#include "os_cosmem.h"
#include "os_cosjson_tracker.h"

namespace {

class ShowMessage : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else
    void SetUp() override
    {
        char program[512] = {};
        ASSERT_EQ(COsCfg::GetPath(program, sizeof program, OS_PATH_READABLE_FILE_QECFGMGREXE), OS_STS_SUCCESS);
        m_program = program;
        const std::string folder = m_program.substr(0, m_program.rfind('/'));
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        // A stand-in for the message program: it keeps what it got and answers 3.
        std::ofstream script(m_program);
        script << "#!/bin/sh\n[ \"$1\" = \"-smb64\" ] || exit 9\nprintf '%s' \"$2\" | base64 -d > " << m_received
               << "\nexit 3\n";
        script.close();
        ASSERT_EQ(chmod(m_program.c_str(), 0755), 0);
        unlink(m_received.c_str());
    }

    std::string Received() const
    {
        std::ifstream in(m_received);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_program;
    const std::string m_received = "/tmp/showmsg-received.xml";
    COsLocale m_locale;
};

TEST_F(ShowMessage, TheProgramGetsTheMessageAndItsAnswerComesBack)
{
    EXPECT_EQ(m_locale.ShowMessage("Caption <1>", "Label", "okcancel", "ok", "info", "first", "second", nullptr), 3u);
    EXPECT_EQ(Received(), "<showmsg>\n\t<caption><![CDATA[Caption <1>]]></caption>\n\t<label>Label</label>\n"
                          "\t<buttons>okcancel</buttons>\n\t<defaultbutton>ok</defaultbutton>\n\t<icon>info</icon>\n"
                          "\t<arg1><![CDATA[first]]></arg1>\n\t<arg2><![CDATA[second]]></arg2>\n</showmsg>");
}

TEST_F(ShowMessage, BrokenOrOversizedMessagesAreNotSent)
{
    EXPECT_EQ(m_locale.ShowMessage("x]]><evil/>", "Label", nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(m_locale.ShowMessage("c", "Label", nullptr, nullptr, nullptr, "a]]>b", nullptr), 0xFFFFFFFFu);
    const std::string big(1000, 'x');
    EXPECT_EQ(m_locale.ShowMessage("c", "Label", nullptr, nullptr, nullptr, big.c_str(), nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(m_locale.ShowMessage("c", nullptr, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(Received(), "") << "the program never ran";
    unlink(m_program.c_str());
    EXPECT_EQ(m_locale.ShowMessage("c", "Label", nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
}

} // namespace
