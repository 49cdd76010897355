// The clean-up of the three device-event objects: two callers at once free everything once, and a task after it
// is refused rather than reaching the freed dispatcher.
#include "dev_cdevdeviceevent_fixture.h"

#include "device/dev_cdevdeviceevent.h"
#include "device/dev_cdevdeviceeventhttp.h"
#include "device/dev_cdevdeviceeventlegacy.h"

namespace {

using namespace vtxeventtest;

class DevEventCleanup : public DeviceEventTest
{
protected:
    // Init, a task, two clean-ups racing and a third after them, a task again; the destructor cleans up last.
    template <class Object, class Run> void CleanUpTwiceThenAsk(Run run)
    {
        Object object;
        ASSERT_EQ(object.Init(nullptr), 0);
        const std::string task = Task("<userchanged><username>someone</username></userchanged>", 1);
        const char* reply = nullptr;
        EXPECT_FALSE((object.*run)(task.c_str(), &reply));
        EXPECT_EQ(Status(reply), "success");
        std::thread other([&object] { object.Cleanup(); });
        object.Cleanup();
        other.join();
        object.Cleanup();
        reply = nullptr;
        EXPECT_TRUE((object.*run)(task.c_str(), &reply));
        EXPECT_EQ(Status(reply), "fail");
    }
};

TEST_F(DevEventCleanup, EachObjectCleansUpOnceAndRefusesTasksAfter)
{
    CleanUpTwiceThenAsk<CDevDeviceEvent>(&CDevDeviceEvent::DeviceEvent);
    CleanUpTwiceThenAsk<CDevDeviceEventHttp>(&CDevDeviceEventHttp::DeviceEventHttp);
    CleanUpTwiceThenAsk<CDevDeviceEventLegacy>(&CDevDeviceEventLegacy::DeviceEventLegacy);
}

} // namespace
