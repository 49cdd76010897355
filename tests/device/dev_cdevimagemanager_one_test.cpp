// The single-endpoint image manager: slot layout, the order of images, hand-out and freeing, the status words the
// caller sees, paper on demand and the faults of the device manager.
#include "dev_cdevimagemanager_fixture.h"

using namespace devimagetest;

namespace {

// The shared test base with the one-endpoint manager, whose single producer fetches from the queue
// named "" of the fake device manager. As used here, Next hands out an answer and leaves its image
// held, Take also releases it, and Poll asks once and may get "noimageready". When the pushed
// replies run out, the fake answers endofoutput.
class OneEndpoint : public ImageManagerTest<CDevImageManagerOneImageEndpoint>
{
};

TEST_F(OneEndpoint, SlotCountFollowsBuffersAndWindowsWithinTheTable)
{
    struct Case
    {
        std::initializer_list<Window> windows;
        uint32_t buffers;
        unsigned int slots;
    };
    // The table ends at 32 slots. One window gives two slots a buffer, so 4 buffers give 8, and 0
    // buffers still give 2. Two windows with 4 buffers give 6. Three windows stop at 30, the
    // largest multiple of 3 within 32. A count of 0xFFFFFFFF must reach the same limit, so the
    // arithmetic may not wrap round to a small number.
    const Case cases[] = {
        {{kFront}, 4, 8},           {{kFront, kRear}, 4, 6}, {{kFront}, 40, 32}, {{kFront, kFront, kRear}, 40, 30},
        {{kFront}, 0, 2},           {{kFront, kRear}, 1, 3}, {{}, 3, 3},         {{}, 40, 32},
        {{kFront}, 0xFFFFFFFF, 32},
    };
    for (const Case& c : cases) {
        Windows(c.windows, c.buffers);
        ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
        EXPECT_EQ(Slots(), c.slots) << "buffers " << c.buffers;
        // The session has to end before the next case: a Start during a running scan keeps the old
        // slots.
        m_manager->Cleanup(false);
    }
}

TEST_F(OneEndpoint, ImagesReachTheCallerInOrderOnceEachWithTheCallersIds)
{
    Windows({kFront}, 1); // two slots: the producer must wait for imageend to go on
    for (int k = 0; k < 9; ++k)
        m_fake.Push("", Reply("success", "img" + std::to_string(k) + ".tif", "front"));
    m_fake.Push("", Reply("lastcameraimage", "img9.tif", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);

    for (int k = 0; k < 9; ++k) {
        const std::string reply = Next();
        EXPECT_EQ(Summary(reply), "success:img" + std::to_string(k) + ".tif");
        EXPECT_NE(reply.find("id='00000000000000000041'"), std::string::npos) << reply;
        EXPECT_NE(reply.find("reply='00000000000000000007'"), std::string::npos) << reply;
        // Without this release the third image would find no slot, since img2 needs the one img0
        // lies in.
        m_manager->ImageEnd(Content(reply, "imagefilename").c_str());
    }
    EXPECT_EQ(Take(), "success:img9.tif"); // lastcameraimage is a success to the caller
    // The end stands ready in its slot before the caller asks: it still answers the caller's own task.
    const auto ready = [this] {
        // The end is the eleventh answer, index 10, so in a ring of two it lies in slot 10 % 2 =
        // 0. The state is read directly because a getoutput would consume the end before the ids
        // are changed below.
        const CDevImage* const slot = m_manager->GetImpl()->Slot(m_manager->GetImpl()->m_uGetOutputIndex);
        return slot != nullptr && slot->GetImageState() == DEV_IMAGESTATE_READY;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ready());
    // The ids change after the end was stored, so an answer built with the ids of that earlier
    // moment would still show 41 and 7.
    m_data->SetTaskId(57);
    m_data->SetReplyId(23);
    const std::string end = Next();
    EXPECT_EQ(Summary(end), "endofoutput");
    EXPECT_NE(end.find("id='00000000000000000057'"), std::string::npos) << end;
    EXPECT_NE(end.find("reply='00000000000000000023'"), std::string::npos) << end;
    EXPECT_EQ(Poll(), "noimageready");
    // Nine successes, the lastcameraimage and the endofoutput make 11 requests. The producer asks
    // for nothing after the end.
    EXPECT_EQ(m_fake.Requests(""), 11);
    EXPECT_NE(m_fake.LastRequest().find("<getoutput>"), std::string::npos);
    // One producer fetches the images of both sides here, so its request names no camera type.
    EXPECT_EQ(m_fake.LastRequest().find("cameratype"), std::string::npos);
}

TEST_F(OneEndpoint, ProducerWaitsForImageendWhenEverySlotIsTaken)
{
    Windows({kFront}, 1);
    for (int k = 0; k < 4; ++k)
        m_fake.Push("", Reply("success", "f" + std::to_string(k), "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    ASSERT_TRUE(m_fake.WaitRequests("", 2));
    const std::string first = Next();
    const std::string second = Next();
    EXPECT_EQ(Summary(first), "success:f0");
    EXPECT_EQ(Summary(second), "success:f1");
    // Handing out does not free a slot. Both images are still held, so the producer has not sent
    // its third request.
    EXPECT_EQ(m_fake.Requests(""), 2);

    // Names that no slot holds free nothing.
    EXPECT_EQ(m_manager->ImageEnd(""), OS_STS_FAIL);
    EXPECT_EQ(m_manager->ImageEnd("nosuch"), OS_STS_FAIL);
    EXPECT_EQ(Poll(), "noimageready");
    EXPECT_EQ(m_fake.Requests(""), 2);

    // The producer goes round in slot order: freeing the second slot does not let it go on.
    EXPECT_EQ(m_manager->ImageEnd("f1"), OS_STS_SUCCESS);
    EXPECT_EQ(m_manager->ImageEnd("f1"), OS_STS_FAIL); // once
    EXPECT_EQ(Poll(), "noimageready");
    // Now f2 goes into the first slot, and f3 follows into the second, which f1 left free earlier.
    EXPECT_EQ(m_manager->ImageEnd("f0"), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "success:f2");
    EXPECT_EQ(Take(), "success:f3");
}

TEST_F(OneEndpoint, AnImageendBeforeItsImageWasHandedOutFreesNothing)
{
    // Freeing a ready slot would let the producer write the next image over one the caller has not seen.
    Windows({kFront}, 1);
    for (int k = 0; k < 3; ++k)
        m_fake.Push("", Reply("success", "f" + std::to_string(k), "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    ASSERT_TRUE(m_fake.WaitRequests("", 2)); // the first slot is ready
    // The name matches a stored image, so it is the state of the slot, ready but not handed out,
    // that makes this fail.
    EXPECT_EQ(m_manager->ImageEnd("f0"), OS_STS_FAIL);
    EXPECT_EQ(Take(), "success:f0");
    EXPECT_EQ(Take(), "success:f1");
    EXPECT_EQ(Take(), "success:f2");
}

TEST_F(OneEndpoint, GetoutputOutsideAScanFails)
{
    Windows({kFront}, 2);
    // Without a scan the answer is "fail" and not "noimageready", which would tell the caller to
    // go on asking.
    EXPECT_EQ(Poll(), "fail");
    m_fake.Push("", Reply("success", "a", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "success:a");
    m_manager->Cleanup(false);
    EXPECT_EQ(Poll(), "fail");
}

TEST_F(OneEndpoint, RepliesWithoutImageFileAreFreedAtHandOut)
{
    // Neither a plain success without file name nor endofsheet will ever get an imageend.
    Windows({kFront}, 1);
    // Six replies and the endofoutput go through two slots with no imageend at all. If a hand-out
    // left such a slot taken, the producer would stop after the second reply and the third Next
    // would get nothing.
    for (int k = 0; k < 3; ++k) {
        m_fake.Push("", Reply("success"));
        m_fake.Push("", Reply("endofsheet"));
    }
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Summary(Next()), "success");
        EXPECT_EQ(Summary(Next()), "endofsheet");
    }
    EXPECT_EQ(Summary(Next()), "endofoutput");
}

TEST_F(OneEndpoint, UserActionKeepsItsElementAndOnlyShowWaitsForImageend)
{
    Windows({kFront}, 1);
    const std::string retry = "\t\t<useraction>retry</useraction>\n";
    const std::string show = "\t\t<useraction>show</useraction>\n";
    // In the two slots, retry takes the first and u1 the second. Then i2 needs the first again and
    // i3 the second, so each wait below belongs to one user action.
    m_fake.Push("", Reply("useraction", "", "", retry));
    m_fake.Push("", Reply("useraction", "u1", "front", show));
    m_fake.Push("", Reply("success", "i2", "front"));
    m_fake.Push("", Reply("success", "i3", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);

    const std::string first = Next();
    EXPECT_EQ(Content(first, "status"), "useraction");
    EXPECT_EQ(Content(first, "useraction"), "retry");
    const std::string second = Next();
    EXPECT_EQ(Content(second, "useraction"), "show");
    EXPECT_EQ(Summary(Next()), "success:i2"); // the first slot came free at hand-out
    EXPECT_EQ(Poll(), "noimageready");        // "show" holds its slot until imageend
    m_manager->ImageEnd("u1");
    EXPECT_EQ(Summary(Next()), "success:i3");
}

TEST_F(OneEndpoint, StatusWordsAreNormalisedForTheCaller)
{
    struct Case
    {
        std::string reply;
        EDEVSTS code;
        std::string status;
    };
    // The return code and the status word differ on purpose in two rows: lastcameraimage and busy
    // keep their own codes while the caller reads "success" and "fail". The words are compared
    // with case, so "Success" is unknown and becomes a failure, as do an empty reply and an empty
    // reportstatus.
    const Case cases[] = {
        {Reply("success", "a"), DEV_STS_SUCCESS, "success"},
        {Reply("lastcameraimage", "a"), DEV_STS_LASTCAMERAIMAGE, "success"},
        {Reply("busy"), DEV_STS_BUSY, "fail"},
        {Reply("Success"), DEV_STS_FAIL, "fail"},
        {Reply("paperjam"), DEV_STS_PAPERJAM, "paperjam"},
        {Reply("endofsheet"), DEV_STS_ENDOFSHEET, "endofsheet"},
        {Reply("fail"), DEV_STS_FAIL, "fail"}, // online: no connection says otherwise
        {"", DEV_STS_FAIL, "fail"},
        {"<task><reportstatus></reportstatus></task>", DEV_STS_FAIL, "fail"},
    };
    char status[1024];
    std::vector<char> reportimage(32768);
    for (const Case& c : cases) {
        EXPECT_EQ(m_manager->Dispatch(c.reply.c_str(), status, sizeof status, reportimage.data()), c.code) << c.reply;
        EXPECT_EQ(std::string(status), c.status) << c.reply;
    }
    EXPECT_EQ(m_manager->Dispatch(nullptr, status, sizeof status, reportimage.data()), DEV_STS_FAIL);

    // For a user action the status buffer receives XML elements and not a bare word, because the
    // caller needs the kind of action as well.
    const std::string action = Reply("useraction", "", "", "\t\t<useraction>show</useraction>\n");
    EXPECT_EQ(m_manager->Dispatch(action.c_str(), status, sizeof status, reportimage.data()), DEV_STS_USERACTION);
    EXPECT_NE(std::string(status).find("<status>useraction</status>"), std::string::npos);
    EXPECT_NE(std::string(status).find("<useraction>show</useraction>"), std::string::npos);
}

TEST_F(OneEndpoint, AnImageThatCannotBeKeptIsAFailure)
{
    char status[1024];
    std::vector<char> reportimage(32768);
    // The name alone has 40000 characters and the reportimage buffer 32768 bytes. The reply must
    // be refused as a whole: the buffer stays empty and holds no cut-off piece of XML.
    const std::string huge = Reply("success", std::string(40000, 'x'));
    EXPECT_EQ(m_manager->Dispatch(huge.c_str(), status, sizeof status, reportimage.data()), DEV_STS_FAIL);
    EXPECT_STREQ(status, "fail");
    EXPECT_STREQ(reportimage.data(), "");

    // A file name of 512 characters fits the reportimage but not the slot: the caller is told, not left waiting.
    Windows({kFront}, 1);
    m_fake.Push("", Reply("success", std::string(512, 'n'), "front"));
    m_fake.Push("", Reply("success", "after", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Summary(Next()), "fail");
    EXPECT_EQ(Poll(), "noimageready");
    // The image named "after" is never fetched, though a second slot was free for it.
    EXPECT_EQ(m_fake.Requests(""), 1); // a failure ends the producer
}

TEST_F(OneEndpoint, ACrashingDeviceManagerGivesAFailure)
{
    Windows({kFront}, 1);
    // The exception is raised in the producer's call. It has to be turned into a stored failure
    // there, since an exception that leaves a thread ends the whole process.
    m_fake.ThrowNext();
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Summary(Next()), "fail");
}

TEST_F(OneEndpoint, PaperOnDemandAsksForASheetOnlyWhenTheCallerHasCaughtUp)
{
    // Four buffers give eight slots, so a producer that waits in this test waits for the caller
    // and not for a free slot.
    Windows({kFront}, 4);
    m_data->SetPaperOnDemand(true);
    m_fake.Push("", Reply("success", "p0", "front"));
    m_fake.Push("", Reply("endofsheet"));
    m_fake.Push("", Reply("success", "p1", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(m_fake.Requests(""), 0);

    // The first getoutput lets the producer go; on a busy machine its page may be there before the answer.
    const std::string first = Poll();
    // If the first Poll already handed out p0, that answer has to be used. Another Take would get
    // the endofsheet instead.
    EXPECT_EQ(first == "noimageready" ? Take() : first, "success:p0");
    EXPECT_EQ(Summary(Next()), "endofsheet");
    EXPECT_EQ(m_fake.Requests(""), 2); // waits again after the sheet
    EXPECT_EQ(Take(), "success:p1");
}

TEST_F(OneEndpoint, NotificationOnlyFetchesNothing)
{
    Windows({kFront}, 2);
    m_data->SetNotificationOnly(true);
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    // The session is running, so the answer is "noimageready" and not the "fail" given outside a
    // scan.
    EXPECT_EQ(Poll(), "noimageready");
    EXPECT_EQ(m_fake.Requests(""), 0);
}

TEST_F(OneEndpoint, ScanbeginDuringAScanChangesNothing)
{
    Windows({kFront}, 1);
    // The gate holds the producer inside its first request, so the second Start surely meets a
    // running scan.
    m_fake.Gate(true);
    m_fake.Push("", Reply("success", "s0", "front"));
    m_fake.Push("", Reply("success", "s1", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    ASSERT_TRUE(m_fake.WaitRequests("", 1));
    // Eight buffers would give 16 slots. The count of 2 after the next Start shows that the
    // running ring was not laid out again under its producer.
    m_data->SetImageBufferCount(8);
    EXPECT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Slots(), 2u);
    m_fake.Allow("", 2);
    EXPECT_EQ(Take(), "success:s0");
    EXPECT_EQ(Take(), "success:s1");

    // Once the producer has ended, a new scanbegin lays the slots out again.
    m_fake.Allow("", 1);
    EXPECT_EQ(Take(), "endofoutput");
    // The reply is pushed before Start because the new producer asks at once. With an empty queue
    // it would get endofoutput and stop.
    m_fake.Push("", Reply("success", "t0", "front"));
    m_fake.Gate(false);
    EXPECT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Slots(), 16u);
    EXPECT_EQ(Take(), "success:t0");
}

TEST_F(OneEndpoint, CallbackCarriesNameAndUserArgumentAsText)
{
    Windows({kFront}, 1);
    m_fake.Push("", Reply("success", "c0", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "success:c0");
    const std::string text = Notifications::Instance().Text();
    EXPECT_NE(text.find("<callbackname>imageavailable</callbackname>"), std::string::npos) << text;
    EXPECT_NE(text.find("<userargumentptr>0xfeed</userargumentptr>"), std::string::npos) << text;
    // An image notification passes no USB record, unlike the device callbacks.
    EXPECT_EQ(Notifications::Instance().Record(), nullptr);
}

TEST_F(OneEndpoint, WithoutARegistrationTheScanStillRuns)
{
    // An address of "0" replaces the registration made earlier and means that there is nobody to
    // call.
    m_manager->RegisterCallback("imageavailable", "0", "");
    Windows({kFront}, 1);
    m_fake.Push("", Reply("success", "n0", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    ASSERT_TRUE(m_fake.WaitRequests("", 2)); // the image and the endofoutput after it
    EXPECT_EQ(Take(), "success:n0");
    EXPECT_EQ(Take(), "endofoutput");
    EXPECT_EQ(Notifications::Instance().Count(), 0);
}

TEST_F(OneEndpoint, ManyImagesThroughTheSmallestRingArriveInOrderOnceEach)
{
    // With two slots, 500 images go round the ring 250 times, so an error in wrapping or in waking
    // a waiting side has many chances to show.
    Windows({kFront}, 0); // two slots
    constexpr int kCount = 500;
    for (int k = 0; k < kCount; ++k)
        m_fake.Push("", Reply("success", "m" + std::to_string(k), "front"));
    m_fake.Jitter(200);
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    // The fixed seed repeats the same pauses on each run. Together with the fake's jitter they let
    // sometimes the producer and sometimes the caller be the one that waits.
    std::minstd_rand random(7);
    for (int k = 0; k < kCount; ++k) {
        // The assertion ends the test at the first wrong image, since one lost image would make
        // each later comparison fail too.
        ASSERT_EQ(Take(), "success:m" + std::to_string(k));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
    }
    EXPECT_EQ(Take(), "endofoutput");
}

} // namespace
