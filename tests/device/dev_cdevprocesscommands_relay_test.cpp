// The relay to the device manager: what it is sent, what comes back to the caller, and answers it cannot use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../runtime/os_coslog_fixture.h"
#include "dev_cdevdispatch_rig.h"

namespace {

using vtxdevtest::Answer;
using vtxdevtest::Has;

class DevRelay : public vtxdevtest::TaskRig
{
protected:
    void SetUp() override
    {
        TaskRig::SetUp();
        m_fsm->ResetCommandFSM(DEV_STATE_INITIALIZED);
        m_fsm->ChangeState(OS_STS_SUCCESS); // the reset leaves the machine not ready once
    }
};

TEST_F(DevRelay, AnswerComesBackWithTheCallersIdsAndEveryElement)
{
    m_standin.SetAnswer("userinput", Answer("paperjam", "\t<reportimage>\n\t\t<imagefilename>a.tif</imagefilename>\n"
                                                        "\t</reportimage>\n")
                                         .c_str());
    const uint32_t counter = m_data->GetTaskId();
    const std::string reply = Run("\t<userinput>\n\t\t<prompt>ok</prompt>\n\t</userinput>");
    EXPECT_EQ(m_result, OS_STS_SUCCESS);
    EXPECT_EQ(m_commands->GetLastDeviceManagerStatus(), DEV_STS_PAPERJAM);
    EXPECT_EQ(m_data->GetTaskId(), counter + 1);
    EXPECT_TRUE(Has(reply, "reply='00000000000000000042'")) << reply;
    EXPECT_TRUE(Has(reply, "<status>paperjam</status>")) << reply;
    EXPECT_TRUE(Has(reply, "<imagefilename>a.tif</imagefilename>")) << reply;
    const std::string request = m_standin.Last();
    EXPECT_TRUE(Has(request, "<userinput>")) << request;
    EXPECT_TRUE(Has(request, "<prompt>ok</prompt>")) << request;
    EXPECT_TRUE(Has(request, "reply='00000000000000000000'")) << request;
}

// Ids are unsigned 32-bit: from 2^31 on the answer still comes back with the caller's id and the manager's word,
// and an id beyond 32 bits is refused instead of answering under another id.
TEST_F(DevRelay, RequestIdsUpToTheLargest32BitValue)
{
    const struct
    {
        const char* id;
        const char* reply;
        const char* status;
    } cases[] = {
        {"00000000002147483648", "reply='00000000002147483648'", "<status>success</status>"},
        {"00000000004294967295", "reply='00000000004294967295'", "<status>success</status>"},
        {"00000000004294967296", "reply='00000000000000000000'", "<status>fail</status>"},
        {"99999999999999999999", "reply='00000000000000000000'", "<status>fail</status>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        m_standin.SetAnswer("userinput", Answer("success", "").c_str());
        const int sent = m_standin.RequestCount();
        const std::string reply = Run("\t<userinput>\n\t\t<prompt>ok</prompt>\n\t</userinput>", c.id);
        EXPECT_TRUE(Has(reply, c.reply)) << reply;
        EXPECT_TRUE(Has(reply, c.status)) << reply;
        EXPECT_EQ(m_standin.RequestCount() - sent, std::strcmp(c.status, "<status>success</status>") == 0 ? 1 : 0);
    }
}

TEST_F(DevRelay, WhatTheRequestHolds)
{
    const struct
    {
        const char* body;
        const char* holds;
        const char* lacks;
    } cases[] = {
        {"<userinput/>", "<userinput", "<task bytes='00000000000000000000'"},
        {"<userinput>\n\t\t\n</userinput>", "<userinput", "\t\t\n"},
        {"<userinput><a/></userinput>", "<a/>", "passthroughdevicemanager"}, // short content is content
        {"<passthroughdevicemanager><getecdo><x>1</x></getecdo></passthroughdevicemanager>",
         "<getecdo><x>1</x></getecdo>", "passthroughdevicemanager"},
        {"<passthroughdevicemanager><a/></passthroughdevicemanager>", "<a/>", "passthroughdevicemanager"},
    };
    for (const auto& c : cases) {
        const int before = m_standin.RequestCount();
        Run(c.body);
        ASSERT_EQ(m_standin.RequestCount(), before + 1) << c.body;
        const std::string request = m_standin.Last();
        EXPECT_TRUE(Has(request, c.holds)) << c.body << "\n" << request;
        EXPECT_FALSE(Has(request, c.lacks)) << c.body << "\n" << request;
    }
}

// A pass-through that holds only blanks would reach the device manager as an empty task and come back "success".
TEST_F(DevRelay, ABlankPassThroughIsNotHandedOnAndFails)
{
    for (const char* body :
         {"<passthroughdevicemanager/>", "<passthroughdevicemanager>\n\t\n</passthroughdevicemanager>",
          "<passthroughdevicemanager>\r\n          \t\t\n</passthroughdevicemanager>"}) {
        vtxtest::LogFile log;
        m_standin.SetAnswer("passthroughdevicemanager", Answer("success").c_str());
        const int before = m_standin.RequestCount();
        const uint32_t counter = m_data->GetDeviceManagerTaskId();
        const std::string reply = Run(body);
        EXPECT_EQ(m_standin.RequestCount(), before) << body;
        EXPECT_EQ(m_data->GetDeviceManagerTaskId(), counter) << body;
        EXPECT_EQ(m_result, OS_STS_FAIL) << body;
        EXPECT_TRUE(Has(reply, "<status>fail</status>")) << body << "\n" << reply;
        EXPECT_TRUE(Has(reply, "reply='00000000000000000042'")) << reply;
        EXPECT_TRUE(log.Contains("holds nothing to hand on")) << body;
    }
}

TEST_F(DevRelay, UnusableAnswersFailAndCountAsFailure)
{
    const std::string big(70000, 'x');
    const struct
    {
        const char* what;
        std::string answer;
    } cases[] = {
        {"not well-formed", "<task><reportstatus><status>success</status></task>"},
        {"no reportstatus first", "<task id='1'><reportimage>1</reportimage><reportstatus><status>success</status>"
                                  "</reportstatus></task>"},
        {"an element larger than the reply", Answer("success", "<reportimage>" + big + "</reportimage>")},
        {"a reportstatus over 512 bytes", Answer("success<x>" + std::string(600, 'y') + "</x>")},
    };
    for (const auto& c : cases) {
        m_standin.SetAnswer("messagerelay", "<task><reportstatus><status>success</status></reportstatus></task>");
        Run("<messagerelay/>"); // a good answer first, so a stale status would show
        ASSERT_EQ(m_commands->GetLastDeviceManagerStatus(), DEV_STS_SUCCESS);
        const uint32_t counter = m_data->GetDeviceManagerTaskId();
        m_standin.SetAnswer("messagerelay", c.answer.c_str());
        const std::string reply = Run("<messagerelay/>");
        EXPECT_EQ(m_result, OS_STS_FAIL) << c.what;
        EXPECT_TRUE(Has(reply, "<status>fail</status>")) << c.what << "\n" << reply;
        EXPECT_EQ(m_commands->GetLastDeviceManagerStatus(), DEV_STS_FAIL) << c.what;
        EXPECT_EQ(m_data->GetDeviceManagerTaskId(), counter + 1) << c.what;
    }
}

TEST_F(DevRelay, TheSecurityPinOfAnAnswerStaysOutOfTheLog)
{
    const std::string pin = "<securitypin>47110358</securitypin>";
    const struct
    {
        const char* what;
        std::string status;
        const char* word;
    } cases[] = {
        {"a reportstatus too long to relay", "success" + pin + "</status><x>" + std::string(600, 'y') + "</x><status>",
         "fail"},
        {"an unknown status word", "odd" + pin, "odd"},
    };
    for (const auto& c : cases) {
        vtxtest::LogFile log;
        m_standin.SetAnswer("messagerelay", Answer(c.status).c_str());
        const std::string reply = Run("<messagerelay/>");
        EXPECT_TRUE(Has(reply, std::string("<status>") + c.word)) << c.what << "\n" << reply;
        EXPECT_TRUE(log.Contains("Unrecognized or invalid status")) << c.what;
        EXPECT_FALSE(log.Contains("47110358")) << c.what;
    }
}

TEST_F(DevRelay, OddWordsAndMissingAnswersAreRelayedAsTheyAre)
{
    m_standin.SetAnswer("messagerelay", Answer("Busy").c_str());
    std::string reply = Run("<messagerelay/>");
    EXPECT_EQ(m_result, OS_STS_SUCCESS);
    EXPECT_TRUE(Has(reply, "<status>Busy</status>")) << reply;
    EXPECT_EQ(m_commands->GetLastDeviceManagerStatus(), DEV_STS_FAIL);
    // A manager that throws or answers nothing is answered for by the canned "fail".
    for (const char* answer : {"NULL", "THROW"}) {
        m_standin.SetAnswer("messagerelay", answer);
        reply = Run("<messagerelay/>");
        EXPECT_EQ(m_result, OS_STS_SUCCESS) << answer;
        EXPECT_TRUE(Has(reply, "<status>fail</status>")) << reply;
        EXPECT_EQ(m_commands->GetLastDeviceManagerStatus(), DEV_STS_FAIL) << answer;
    }
}

TEST_F(DevRelay, TooLargeARequestIsNotSent)
{
    const int before = m_standin.RequestCount();
    const std::string reply = Run("<messagerelay>" + std::string(70000, 'z') + "</messagerelay>");
    EXPECT_EQ(m_result, OS_STS_FAIL);
    EXPECT_TRUE(Has(reply, "<status>fail</status>")) << reply.substr(0, 300);
    EXPECT_EQ(m_standin.RequestCount(), before);
}

TEST_F(DevRelay, GetconfigModelIsAnsweredHereAndItsIdIsUsedOnce)
{
    m_fsm->ResetCommandFSM(DEV_STATE_CLOSED); // no lock needed there
    m_fsm->ChangeState(OS_STS_SUCCESS);
    m_data->SetModelName("Vantrel Alpha");
    const int before = m_standin.RequestCount();
    std::string reply = Run("<getconfig><id>model</id></getconfig>");
    EXPECT_TRUE(Has(reply, "<model>Vantrel Alpha</model>")) << reply;
    EXPECT_EQ(m_standin.RequestCount(), before);
    Run("<getconfig><id>Model</id></getconfig>");
    EXPECT_EQ(m_standin.RequestCount(), before + 1);
    Run("<getconfig><id>model</id></getconfig>");
    Run("<getconfig></getconfig>"); // no id: not the previous one
    EXPECT_EQ(m_standin.RequestCount(), before + 2);
}

TEST_F(DevRelay, GetversionuserSucceedsWhateverTheManagerSaid)
{
    m_standin.SetAnswer("getversionuser", Answer("fail", "\t<reportversion>\n\t\t<firmware>9</firmware>\n"
                                                         "\t</reportversion>\n")
                                              .c_str());
    const std::string reply = Run("<getversionuser/>");
    EXPECT_EQ(m_result, OS_STS_SUCCESS);
    EXPECT_TRUE(Has(reply, "<status>success</status>")) << reply;
    EXPECT_TRUE(Has(reply, "<reportversionuser>")) << reply;
    EXPECT_TRUE(Has(reply, "<versiondevice>")) << reply;
    EXPECT_TRUE(Has(reply, "<firmware>9</firmware>")) << reply;
    m_standin.SetAnswer("getversionuser", "<task><reportstatus>");
    EXPECT_TRUE(Has(Run("<getversionuser/>"), "<status>fail</status>"));
    EXPECT_EQ(m_result, OS_STS_FAIL);
}

} // namespace
