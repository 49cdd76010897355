// The dispatcher: the task element's checks, what refused and unreadable tasks leave, and the window set-up.
#include <gtest/gtest.h>

#include <string>

#include "dev_cdevdispatch_rig.h"

namespace {

using vtxdevtest::Has;

class DevDispatch : public vtxdevtest::TaskRig
{
protected:
    // Puts the state machine into a state without running the commands that lead there. The change
    // with a success result is the same step that Run makes after each task.
    void Enter(EDEVSTATE a_edevstate)
    {
        m_fsm->ResetCommandFSM(a_edevstate);
        m_fsm->ChangeState(OS_STS_SUCCESS);
    }
};

TEST_F(DevDispatch, RefusedCommandsNeverReachTheManager)
{
    Enter(DEV_STATE_INITIALIZED);
    // The rig's set-up may already have sent requests, so the test compares with this count and
    // not with zero.
    const int before = m_standin.RequestCount();
    const struct
    {
        const char* body;
        const char* why;
    } refused[] = {
        {"<scanbegin><imagebuffercount>3</imagebuffercount></scanbegin>", "needs the lock"},
        {"<getoutput/>", "not in Initialized"},
        {"<interfaceopen/>", "not in Initialized"},
        {"<setupbegin/>", "needs the lock"},
    };
    for (const auto& c : refused) {
        const std::string reply = Run(c.body);
        EXPECT_EQ(m_result, OS_STS_FAIL) << c.body;
        EXPECT_TRUE(Has(reply, "<status>invalidstate</status>")) << c.why << "\n" << reply;
        // Run passes the failed result on to the state machine, which must stay where it is. This
        // also means that each following case starts from Initialized again.
        EXPECT_EQ(m_fsm->GetCurrentState(), DEV_STATE_INITIALIZED) << c.body;
    }
    EXPECT_EQ(m_standin.RequestCount(), before);
    // The image buffer count of the refused scanbegin was never read.
    EXPECT_EQ(m_data->GetImageBufferCount(), 0u);
}

TEST_F(DevDispatch, TasksWithoutIdOrNotWellFormed)
{
    Enter(DEV_STATE_INITIALIZED);
    const uint32_t counter = m_data->GetTaskId();
    // Process is called directly here, without Run, so the builder has to be cleared by hand for
    // the size check below to mean anything. The state machine is not stepped either.
    m_builder->Clear();
    EXPECT_EQ(m_dispatch->Process("<task><messagerelay/></task>"), OS_STS_FAIL);
    // The task id in the device data belongs to the last accepted task, so a task refused for its
    // missing id must not change it.
    EXPECT_EQ(m_data->GetTaskId(), counter);
    EXPECT_EQ(m_dispatch->Process("<task id='1'><messagerelay></task>"), OS_STS_BADXML);
    EXPECT_EQ(m_builder->Size(), 0u) << "the device object answers these itself";
    EXPECT_EQ(m_data->GetTaskId(), counter);
    // An id of more than 20 digits is no id.
    Run("<messagerelay/>", "000000000000000000001");
    EXPECT_EQ(m_result, OS_STS_FAIL);
}

TEST_F(DevDispatch, CamerasAndWindowsCountFromTheLastSetupbegin)
{
    Enter(DEV_STATE_INITIALIZED);
    // Without setupbegin the indexes start at 0, so the first camera takes slot 1 and three fit.
    for (int i = 0; i < 3; ++i) {
        Run("<createcamera><cameratype>rear</cameratype><cameraid>c" + std::to_string(i) +
            "</cameraid></createcamera>");
        EXPECT_EQ(m_result, OS_STS_SUCCESS) << i;
    }
    // The three slots are taken, so the next createcamera must fail on entry, and the unchanged
    // count shows that it was not passed on to the manager.
    const int before = m_standin.RequestCount();
    EXPECT_TRUE(Has(Run("<createcamera><cameraid>c9</cameraid></createcamera>"), "<status>fail</status>"));
    EXPECT_EQ(m_result, OS_STS_FAIL);
    EXPECT_EQ(m_standin.RequestCount(), before) << "a failed enter stops the exit's relay";
    // The windows are spread over the cameras in turn: w0, w3 and w6 use c0, w1 and w4 use c1, w2
    // and w5 use c2.
    for (int i = 0; i < 7; ++i) {
        Run("<windowadd><windowid>w" + std::to_string(i) + "</windowid><cameraid>c" + std::to_string(i % 3) +
            "</cameraid></windowadd>");
        EXPECT_EQ(m_result, OS_STS_SUCCESS) << i;
    }
    // Seven windows are in place, w0 to w6, so this eighth one fails although its id is new.
    EXPECT_TRUE(Has(Run("<windowadd><windowid>w8</windowid></windowadd>"), "<status>fail</status>"));
}

TEST_F(DevDispatch, WindowOrderTakesEightIdsAndTheirCameraSides)
{
    Enter(DEV_STATE_INITIALIZED);
    Run("<createcamera><cameratype>front</cameratype><cameraid>f</cameraid></createcamera>");
    Run("<createcamera><cameratype>Rear</cameratype><cameraid>r</cameraid></createcamera>"); // not "rear": front
    Run("<createcamera><cameratype>rear</cameratype><cameraid>b</cameraid></createcamera>");
    Run("<windowadd><windowid>1</windowid><cameraid>f</cameraid></windowadd>");
    Run("<windowadd><windowid>2</windowid><cameraid>r</cameraid></windowadd>");
    Run("<windowadd><windowid>3</windowid><cameraid>b</cameraid></windowadd>");
    Run("<windowadd><windowid>4</windowid><cameraid>none</cameraid></windowadd>");
    std::string order = "<setwindoworder>";
    // Eight ids fill the order table. Repeats are allowed and each takes an entry of its own, as
    // does an id that no window has.
    for (const char* id : {"3", "1", "2", "4", "nosuch", "1", "2", "3"})
        order += std::string("<windowid>") + id + "</windowid>";
    Run(order + "</setwindoworder>");
    EXPECT_EQ(m_result, OS_STS_SUCCESS);
    const DevWindow* windows = m_data->GetWindowOrder();
    // The values are 1 for front, 2 for rear and 0 for unknown. Window 3 is on camera b and gives
    // 2; windows 1 and 2 give 1, the latter because "Rear" is not matched; window 4 names a camera
    // that does not exist and "nosuch" is no window, so both give 0.
    const uint32_t sides[] = {2, 1, 1, 0, 0, 1, 1, 2};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(windows[i].u32CameraType, sides[i]) << i;
    EXPECT_STREQ(windows[4].szWindowId, "nosuch");
    // A second order goes on counting; the ninth id of the table fails.
    EXPECT_TRUE(Has(Run("<setwindoworder><windowid>1</windowid></setwindoworder>"), "<status>fail</status>"));
}

TEST_F(DevDispatch, ValuesCopiedFromTasks)
{
    Enter(DEV_STATE_CLOSED);
    Run("<getconfig><id>" + std::string(300, 'k') + "</id></getconfig>"); // too long for its field
    // An id that does not fit leaves the field empty and is not cut to length.
    EXPECT_STREQ(m_data->GetLexiconId(), "");
    Enter(DEV_STATE_INITIALIZED);
    Run("<setconfig><imagecount>12</imagecount><paperondemand>true</paperondemand></setconfig>");
    EXPECT_TRUE(Has(m_builder->GetTaskBuffer(), "invalidstate")) << "setconfig needs the lock";
    Run("<passthroughdevicemanager><setconfig><imagecount>5</imagecount></setconfig></passthroughdevicemanager>");
    // The 0 covers both tasks above: neither the 12 of the refused setconfig nor the 5 inside the
    // wrapped one was stored.
    EXPECT_EQ(m_data->GetImageCount(), 0) << "a wrapped command's elements are not the template's";
}

} // namespace
