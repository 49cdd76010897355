// The state machine's tables and moves: which commands a state allows, which need the lock, where they lead.
#include <gtest/gtest.h>

#include <string>

#include "device/dev_cdevcommandfsm.h"

namespace {

// Checks the task content and, when allowed, applies the transition with the result.
bool Step(CDevCommandFSM& fsm, const std::string& content, EOSSTS result = OS_STS_SUCCESS)
{
    DevCommandState* row = nullptr;
    const bool allowed = fsm.CheckValidState(content.c_str(), &row);
    fsm.ChangeState(result);
    return allowed;
}

TEST(DevCommandFsm, TablesHoldTheirFixedRows)
{
    const DevCommand* commands = CDevCommandFSM::CommandTable();
    EXPECT_STREQ(commands[1].szTag, "<passthroughdevicemanager>");
    EXPECT_EQ(commands[2].u32Id, uint32_t(DEV_COMMAND_CALIBRATEBEGIN));
    EXPECT_STREQ(commands[62].szTag, "<windowadd>");
    EXPECT_EQ(commands[63].u32Id, uint32_t(DEV_COMMAND_LAST));
    int rows = 0;
    int locked = 0;
    for (const DevCommandState* row = CDevCommandFSM::TransitionTable(); row->u32State != DEV_STATE_LAST; ++row) {
        ++rows;
        locked += row->u32Lock == DEV_LOCK_NEEDED ? 1 : 0;
        DevCommandState* found = nullptr;
        CDevCommandFSM fsm;
        ASSERT_TRUE(fsm.GetDevCommandState(EDEVSTATE(row->u32State), EDEVID_COMMAND(row->u32Command), &found));
        EXPECT_EQ(found, row) << "a pair occurs twice: " << row->u32State << "/" << row->u32Command;
    }
    EXPECT_EQ(rows, 123);
    EXPECT_EQ(locked, 52);
}

TEST(DevCommandFsm, TheRoadOfAScanAndBack)
{
    CDevCommandFSM fsm;
    const struct
    {
        const char* content;
        bool allowed;
        EDEVSTATE after;
    } road[] = {
        {"<getoutput/>", false, DEV_STATE_CLOSED},
        {"<sessionbegin></sessionbegin>", false, DEV_STATE_CLOSED},
        {"<interfaceopen></interfaceopen>", true, DEV_STATE_OPENED},
        {"<interfaceopen></interfaceopen>", false, DEV_STATE_OPENED},
        {"<sessionbegin></sessionbegin>", true, DEV_STATE_INITIALIZED},
        {"<getoutput></getoutput>", false, DEV_STATE_INITIALIZED},
        {"<scanbegin></scanbegin>", true, DEV_STATE_SCAN},
        {"<getoutput></getoutput>", true, DEV_STATE_SCAN},
        {"<scanend></scanend>", true, DEV_STATE_INITIALIZED},
        {"<calibratebegin></calibratebegin>", true, DEV_STATE_CALIBRATE},
        {"<calibrateend></calibrateend>", true, DEV_STATE_INITIALIZED},
        {"<ecdocustombegin></ecdocustombegin>", true, DEV_STATE_ECDOCUSTOM},
        {"<sessionbounce></sessionbounce>", true, DEV_STATE_OPENED},
        {"<sessionbegin></sessionbegin>", true, DEV_STATE_INITIALIZED},
        {"<downloadbegin></downloadbegin>", true, DEV_STATE_DOWNLOAD},
        {"<getconfig></getconfig>", false, DEV_STATE_DOWNLOAD},
        {"<sessionend></sessionend>", true, DEV_STATE_OPENED},
        {"<interfaceclose></interfaceclose>", true, DEV_STATE_CLOSED},
    };
    for (const auto& step : road) {
        EXPECT_EQ(Step(fsm, step.content), step.allowed) << step.content;
        EXPECT_EQ(fsm.GetCurrentState(), step.after) << step.content;
    }
}

TEST(DevCommandFsm, FailureColumnAndLockFlag)
{
    CDevCommandFSM fsm;
    Step(fsm, "<interfaceopen/>");
    Step(fsm, "<sessionbegin/>", OS_STS_FAIL);
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_OPENED);
    Step(fsm, "<sessionbegin/>");
    DevCommandState* row = nullptr;
    ASSERT_TRUE(fsm.CheckValidState("<scanbegin/>", &row));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->u32Lock, uint32_t(DEV_LOCK_NEEDED));
    fsm.ChangeState(OS_STS_FAIL); // refused for want of the lock
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_INITIALIZED);
    ASSERT_TRUE(fsm.CheckValidState("<resourcelock/>", &row));
    EXPECT_EQ(row->u32Lock, uint32_t(DEV_LOCK_NOTNEEDED));
}

TEST(DevCommandFsm, WhichCommandATaskCountsAs)
{
    CDevCommandFSM fsm;
    Step(fsm, "<interfaceopen/>");
    // The command table's order decides, not the task's.
    EXPECT_TRUE(Step(fsm, "<sessionbegin><resourcelock/></sessionbegin>"));
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_OPENED);
    // Unknown and unlisted commands pass without a move.
    EXPECT_TRUE(Step(fsm, "<getconsumablemeters/>"));
    EXPECT_TRUE(Step(fsm, "<nosuchcommand/>"));
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_OPENED);
    // A self-closed command and one with a property are judged like any other.
    EXPECT_FALSE(Step(fsm, "<getoutput/>"));
    EXPECT_FALSE(Step(fsm, "<scanbegin id='1'></scanbegin>"));
    EXPECT_TRUE(Step(fsm, "<sessionbegin\t/>"));
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_INITIALIZED);
    // Wrapped in passthroughdevicemanager, a command is not judged.
    EXPECT_TRUE(Step(fsm, "<passthroughdevicemanager><interfaceopen/></passthroughdevicemanager>"));
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_INITIALIZED);
    // Words inside texts are no commands.
    EXPECT_TRUE(Step(fsm, "<imageend><imagefilename>interfaceclose</imagefilename></imageend>"));
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_INITIALIZED);
}

TEST(DevCommandFsm, ResetCancelsAPendingMoveAndRefusalsChangeNothing)
{
    CDevCommandFSM fsm;
    Step(fsm, "<interfaceopen/>");
    Step(fsm, "<sessionbegin/>");
    DevCommandState* row = nullptr;
    ASSERT_TRUE(fsm.CheckValidState("<sessionend/>", &row));
    fsm.ResetCommandFSM(DEV_STATE_INITIALIZED);
    EXPECT_FALSE(fsm.ChangeState(OS_STS_SUCCESS));
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_INITIALIZED);
    fsm.ResetCommandFSM(DEV_STATE_SCAN); // anything but Initialized means Closed
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_CLOSED);
    EXPECT_FALSE(fsm.CheckValidState("<scanend/>", &row));
    EXPECT_FALSE(fsm.ChangeState(OS_STS_SUCCESS));
    EXPECT_EQ(fsm.GetCurrentState(), DEV_STATE_CLOSED);
    EXPECT_TRUE(fsm.CheckValidState("", &row));
    EXPECT_TRUE(fsm.CheckValidState(nullptr, &row));
}

TEST(DevTextHasTag, OnlyWholeTagsWithinTheRange)
{
    const struct
    {
        const char* text;
        size_t limit;
        bool found;
    } cases[] = {
        {"<task><sessionend/></task>", 256, true},
        {"<task><sessionend></sessionend></task>", 256, true},
        {"<task><sessionend id='1'/></task>", 256, true},
        {"<task><sessionendx/></task>", 256, false},
        {"<task><name>sessionend</name></task>", 256, false},
        {"<task></sessionend></task>", 256, false},
        {"<task>   <sessionend/></task>", 10, false},
        {"<task><sessionend", 256, false},
        {"<sessionend>", 11, true}, // cut by the range right after the name
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevTextHasTag(c.text, "sessionend", c.limit), c.found) << c.text << " / " << c.limit;
}

} // namespace
