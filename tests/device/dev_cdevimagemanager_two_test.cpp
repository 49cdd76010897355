// The front-and-rear image manager: sheets laid out in window order, the pairing of each side's images, the end of
// each sheet, imageless windows and the waits of each side.
#include "dev_cdevimagemanager_fixture.h"

using namespace devimagetest;

namespace {

// The shared test base with the manager that fetches each side on its own, from the queues "front"
// and "rear". A sheet has one slot for each window, in window order, and hand-out follows that
// order whichever side is quicker. A lastcameraimage closes its side of the sheet.
class TwoEndpoints : public ImageManagerTest<CDevImageManagerTwoImageEndpoint>
{
};

constexpr Window kFront2{"front2", DEV_CAMERATYPE_FRONT};

TEST_F(TwoEndpoints, SlotCountIsWholeSheetsWithinTheTable)
{
    struct Case
    {
        std::initializer_list<Window> windows;
        uint32_t buffers;
        unsigned int slots;
    };
    // The values follow one sheet for each two buffers, rounded up, with at least one sheet. So 3
    // buffers give two sheets, which is 4 slots for two windows. With three windows, 22 buffers
    // would give 11 sheets or 33 slots, which is over 32, so 10 sheets or 30 slots remain.
    // Rounding 0xFFFFFFFF up by adding one first would wrap to 0.
    const Case cases[] = {
        {{kFront, kRear}, 4, 4},    {{kFront, kFront2, kRear}, 2, 3},
        {{kFront, kRear}, 3, 4},    {{kFront, kRear}, 1, 2},
        {{kFront, kRear}, 0, 2},    {{kFront, kFront2, kRear}, 40, 30},
        {{kFront}, 0xFFFFFFFF, 32}, {{kFront, kFront2, kRear}, 22, 30},
    };
    for (const Case& c : cases) {
        Windows(c.windows, c.buffers);
        ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
        EXPECT_EQ(Slots(), c.slots) << "buffers " << c.buffers;
        // A ring that ended inside a sheet would shift the windows of the sheets after the wrap.
        EXPECT_EQ(Slots() % c.windows.size(), 0u);
        m_manager->Cleanup(false);
    }
}

// No front or rear window: no producer could run, so the scan does not start and getoutput fails instead of
// answering "noimageready" for ever.
TEST_F(TwoEndpoints, AWindowOrderWithoutAFrontOrRearWindowStartsNoScan)
{
    const Window none{"none", DEV_CAMERATYPE_NONE};
    for (const auto& windows : {std::initializer_list<Window>{}, std::initializer_list<Window>{none}}) {
        Windows(windows, 4);
        EXPECT_EQ(m_manager->Start(), OS_STS_FAIL) << windows.size();
        EXPECT_EQ(Poll(), "fail") << windows.size();
    }
}

TEST_F(TwoEndpoints, EachSheetArrivesFrontThenRearThenItsEnd)
{
    Windows({kFront, kRear}, 4);
    // Four buffers give two sheets of two slots, so five sheets wrap the ring twice.
    for (int sheet = 0; sheet < 5; ++sheet) {
        m_fake.Push("front", Reply("lastcameraimage", "f" + std::to_string(sheet), "front"));
        m_fake.Push("rear", Reply("lastcameraimage", "r" + std::to_string(sheet), "rear"));
    }
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    for (int sheet = 0; sheet < 5; ++sheet) {
        EXPECT_EQ(Take(), "success:f" + std::to_string(sheet));
        EXPECT_EQ(Take(), "success:r" + std::to_string(sheet));
        // No endofsheet was pushed to the fake: the manager itself adds it once both sides of the
        // sheet are handed out.
        EXPECT_EQ(Take(), "endofsheet");
    }
    EXPECT_EQ(Take(), "endofoutput");
    // Each side has its own requests, so they must name the camera type they ask for.
    EXPECT_NE(m_fake.LastRequest().find("<cameratype>"), std::string::npos);
}

TEST_F(TwoEndpoints, ARearImageWaitsForTheFrontOfItsSheet)
{
    Windows({kFront, kRear}, 4);
    m_fake.Gate(true);
    m_fake.Push("front", Reply("lastcameraimage", "f0", "front"));
    m_fake.Push("rear", Reply("lastcameraimage", "r0", "rear"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    // The count is taken before the rear side is let go, so that its notification cannot come
    // unnoticed between the two steps.
    const int seen = Notifications::Instance().Count();
    m_fake.Allow("rear");
    ASSERT_TRUE(Notifications::Instance().WaitBeyond(seen, std::chrono::seconds(20)));
    // The rear image is stored and announced, yet the front slot comes first in the sheet and is
    // still empty.
    EXPECT_EQ(Poll(), "noimageready");
    m_fake.Allow("front");
    EXPECT_EQ(Take(), "success:f0");
    EXPECT_EQ(Take(), "success:r0");
    EXPECT_EQ(Take(), "endofsheet");
    // Further requests of both sides may stand at the gate. Letting them through allows the
    // producers to end when the test is taken down.
    m_fake.Allow("front", 10);
    m_fake.Allow("rear", 10);
}

TEST_F(TwoEndpoints, TheWindowIdPlacesEachImageOfASide)
{
    // Front images of one sheet arrive in the opposite order of the windows; each lands in its own window's slot.
    Windows({kFront, kFront2, kRear}, 2);
    // Two buffers give one sheet: slot 0 for front, 1 for front2 and 2 for rear. Image b goes to
    // slot 1 first, then a to slot 0. The lastcameraimage therefore marks the last arrival of the
    // side and not its last window.
    m_fake.Push("front", Reply("success", "b", "front2"));
    m_fake.Push("front", Reply("lastcameraimage", "a", "front"));
    m_fake.Push("rear", Reply("lastcameraimage", "c", "rear"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "success:a");
    EXPECT_EQ(Take(), "success:b");
    EXPECT_EQ(Take(), "success:c");
    EXPECT_EQ(Take(), "endofsheet");
}

TEST_F(TwoEndpoints, AnUnknownWindowIdFailsWithoutOverwritingAnImage)
{
    Windows({kFront, kFront2, kRear}, 2);
    m_fake.Push("front", Reply("success", "a", "front"));
    m_fake.Push("front", Reply("success", "x", "nowhere"));
    m_fake.Push("rear", Reply("lastcameraimage", "c", "rear"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "success:a");
    // The failure takes the place of the second front window. Image a keeps its own slot, and the
    // rear side goes on and still delivers c.
    EXPECT_EQ(Take(), "fail");
    EXPECT_EQ(Take(), "success:c");
}

TEST_F(TwoEndpoints, AMissingImageOfASheetIsSkipped)
{
    // The sheet's front side ends after its first window: the second front window is skipped.
    Windows({kFront, kFront2, kRear}, 4);
    // The ring holds two sheets, so the third one reuses the slots of the first. That includes the
    // skipped one, which gets no imageend and has to come free without it.
    for (int sheet = 0; sheet < 3; ++sheet) {
        m_fake.Push("front", Reply("lastcameraimage", "f" + std::to_string(sheet), "front"));
        m_fake.Push("rear", Reply("lastcameraimage", "r" + std::to_string(sheet), "rear"));
    }
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    for (int sheet = 0; sheet < 3; ++sheet) {
        EXPECT_EQ(Take(), "success:f" + std::to_string(sheet));
        EXPECT_EQ(Take(), "success:r" + std::to_string(sheet));
        EXPECT_EQ(Take(), "endofsheet");
    }
}

TEST_F(TwoEndpoints, SkippingTheLastSlotOfTheOnlySheetStillEndsIt)
{
    Windows({kFront, kFront2}, 1);
    // The only sheet has slots 0 and 1, and each lastcameraimage fills slot 0 and leaves slot 1 to
    // be skipped. The end of the sheet must come although the sheet's last slot is never handed
    // out, and hand-out must then return to slot 0 for a1.
    m_fake.Push("front", Reply("lastcameraimage", "a0", "front"));
    m_fake.Push("front", Reply("lastcameraimage", "a1", "front"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "success:a0");
    EXPECT_EQ(Take(), "endofsheet");
    EXPECT_EQ(Take(), "success:a1");
    EXPECT_EQ(Take(), "endofsheet");
}

TEST_F(TwoEndpoints, ASideWaitsUntilItsSlotsOfTheNextSheetAreReleased)
{
    Windows({kFront, kRear}, 1); // one sheet of two slots: each side reuses its slot
    m_fake.Push("front", Reply("lastcameraimage", "f0", "front"));
    m_fake.Push("front", Reply("lastcameraimage", "f1", "front"));
    m_fake.Push("rear", Reply("lastcameraimage", "r0", "rear"));
    m_fake.Push("rear", Reply("lastcameraimage", "r1", "rear"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    // Next keeps f0 held while r0 is released below, so only the front side is blocked.
    const std::string front = Next();
    EXPECT_EQ(Summary(front), "success:f0");
    EXPECT_EQ(Take(), "success:r0");
    EXPECT_EQ(Take(), "endofsheet");
    EXPECT_EQ(m_fake.Requests("front"), 1); // f0 is still handed out
    // The rear side may already have stored r1 in its freed slot, but f1 has to be handed out
    // before it.
    EXPECT_EQ(Poll(), "noimageready");
    m_manager->ImageEnd("f0");
    EXPECT_EQ(Take(), "success:f1");
    EXPECT_EQ(Take(), "success:r1");
    EXPECT_EQ(Take(), "endofsheet");
}

TEST_F(TwoEndpoints, AnIncompleteBufferCountStillGivesEveryImageASlot)
{
    // With three slots in the ring, the rear image of the second sheet would have index 3 and fall
    // on slot 3 % 3 = 0, the front slot of the first sheet.
    Windows({kFront, kRear}, 3); // rounded up to two whole sheets
    for (int sheet = 0; sheet < 4; ++sheet) {
        m_fake.Push("front", Reply("lastcameraimage", "f" + std::to_string(sheet), "front"));
        m_fake.Push("rear", Reply("lastcameraimage", "r" + std::to_string(sheet), "rear"));
    }
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    for (int sheet = 0; sheet < 4; ++sheet) {
        EXPECT_EQ(Take(), "success:f" + std::to_string(sheet));
        EXPECT_EQ(Take(), "success:r" + std::to_string(sheet));
        EXPECT_EQ(Take(), "endofsheet");
    }
}

TEST_F(TwoEndpoints, PaperOnDemandWaitsForTheCallersFirstGetoutput)
{
    Windows({kFront, kRear}, 2);
    m_data->SetPaperOnDemand(true);
    m_fake.Push("front", Reply("lastcameraimage", "f0", "front"));
    m_fake.Push("rear", Reply("lastcameraimage", "r0", "rear"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    // Neither side may draw paper before the caller asks, so the sum over both has to be 0.
    EXPECT_EQ(m_fake.Requests("front") + m_fake.Requests("rear"), 0);
    EXPECT_EQ(Take(), "success:f0");
    EXPECT_EQ(Take(), "success:r0");
    EXPECT_EQ(Take(), "endofsheet");
}

TEST_F(TwoEndpoints, AUserActionWithoutImageHoldsItsPlaceForTheImage)
{
    Windows({kFront, kRear}, 2);
    m_fake.Push("front", Reply("useraction", "", "", "\t\t<useraction>retry</useraction>\n"));
    m_fake.Push("front", Reply("lastcameraimage", "f0", "front"));
    m_fake.Push("rear", Reply("lastcameraimage", "r0", "rear"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    const std::string action = Next();
    EXPECT_EQ(Content(action, "useraction"), "retry");
    // The retry used no window of the sheet: f0 still comes as the front image of the first sheet,
    // ahead of r0.
    EXPECT_EQ(Take(), "success:f0");
    EXPECT_EQ(Take(), "success:r0");
    EXPECT_EQ(Take(), "endofsheet");
}

TEST_F(TwoEndpoints, AFailureEndsItsSideAfterReachingTheCaller)
{
    Windows({kFront, kRear}, 2);
    m_fake.Push("front", Reply("paperjam"));
    m_fake.Gate(true);
    // Only the front side may pass the gate. The rear side stays in its request, so the answer
    // below can come from the front alone.
    m_fake.Allow("front");
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "paperjam");
    EXPECT_EQ(m_fake.Requests("front"), 1);
    // The rear request is let go at the end, so that its producer is not left standing at the
    // gate.
    m_fake.Allow("rear", 10);
}

TEST_F(TwoEndpoints, ManySheetsThroughTheSmallestRingStayPaired)
{
    // Each side has a single slot and reuses it for all 500 sheets. A side that ran one sheet
    // ahead or behind would show at once as a front and a rear with different numbers.
    Windows({kFront, kRear}, 1); // one sheet of two slots
    constexpr int kSheets = 500;
    for (int sheet = 0; sheet < kSheets; ++sheet) {
        m_fake.Push("front", Reply("lastcameraimage", "f" + std::to_string(sheet), "front"));
        m_fake.Push("rear", Reply("lastcameraimage", "r" + std::to_string(sheet), "rear"));
    }
    m_fake.Jitter(200);
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    std::minstd_rand random(11);
    // Each sheet must give its front, its rear and one endofsheet. The pause between the two
    // images lets the front side refill its slot while the rear image is still waiting to be
    // handed out.
    for (int sheet = 0; sheet < kSheets; ++sheet) {
        ASSERT_EQ(Take(), "success:f" + std::to_string(sheet));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
        ASSERT_EQ(Take(), "success:r" + std::to_string(sheet));
        ASSERT_EQ(Take(), "endofsheet");
    }
    EXPECT_EQ(Take(), "endofoutput");
}

TEST_F(TwoEndpoints, FourWindowsWithMissingImagesAndAJam)
{
    constexpr Window kRear2{"rear2", DEV_CAMERATYPE_REAR};
    Windows({kFront, kFront2, kRear, kRear2}, 3); // two sheets of four slots
    // The sheets take slots 0 to 3 and 4 to 7. The first has f0a, f0b and r0a in 0 to 2, and 3 is
    // skipped. In the second, f1b goes to 5 by its window id and the jam to 6. Slot 4 can be
    // passed over only when f1b has closed the front side, so hand-out has to wait there until
    // then.
    m_fake.Push("front", Reply("success", "f0a", "front"));
    m_fake.Push("front", Reply("lastcameraimage", "f0b", "front2"));
    m_fake.Push("rear", Reply("lastcameraimage", "r0a", "rear"));    // the second rear window has nothing
    m_fake.Push("front", Reply("lastcameraimage", "f1b", "front2")); // the first front window has nothing
    m_fake.Push("rear", Reply("paperjam"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Slots(), 8u);
    // Nothing is freed until the end: both sheets fit the ring.
    std::vector<std::string> got;
    for (int k = 0; k < 6; ++k)
        got.push_back(Summary(Next()));
    EXPECT_EQ(got, (std::vector<std::string>{"success:f0a", "success:f0b", "success:r0a", "endofsheet", "success:f1b",
                                             "paperjam"}));
    // A jam does not take back the images handed out before it: each is still held and can be
    // released by name.
    for (const char* file : {"f0a", "f0b", "r0a", "f1b"})
        EXPECT_EQ(m_manager->ImageEnd(file), OS_STS_SUCCESS) << file;
}

TEST_F(TwoEndpoints, AReplyAfterAFullSideOfASheetGoesToTheNextSheet)
{
    Windows({kFront, kFront2, kRear}, 4); // two sheets of three slots
    m_fake.Push("front", Reply("success", "f0a", "front"));
    m_fake.Push("front", Reply("success", "f0b", "front2"));
    m_fake.Push("front", Reply("endofoutput")); // no front slot of the first sheet is left for it
    m_fake.Push("rear", Reply("lastcameraimage", "r0", "rear"));
    ASSERT_EQ(m_manager->Start(), OS_STS_SUCCESS);
    EXPECT_EQ(Take(), "success:f0a");
    EXPECT_EQ(Take(), "success:f0b");
    EXPECT_EQ(Take(), "success:r0");
    EXPECT_EQ(Take(), "endofsheet");
    // The front replies fill slots 0 and 1, so the end goes to slot 3, the first of the second
    // sheet. That is why r0 in slot 2 and the endofsheet still come before it.
    EXPECT_EQ(Take(), "endofoutput");
}

} // namespace
