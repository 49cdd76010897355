// Callbacks into the caller: registrations, the XML texts, the connection handlers and what they refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/dev_cdevcommandfsm.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevio_impl.h"
#include "os_coslog.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "os_test_wait.h"

namespace {

// One delivered callback. Text and serial number are copied, so the test does not depend on the
// caller's pointers after the callback has returned.
struct Call
{
    std::string text;
    std::string serial; // of the record the callback got; empty without one
    pid_t thread;
};

// Guards g_calls, which the delivery thread fills while the test reads it.
std::mutex g_mutex;
std::vector<Call> g_calls;
// The block of the running test's device object, not owned. It is null outside a test, and Calls
// then skips the wait.
CDevIOBlock* g_block = nullptr;

// The function whose address the tests register. It runs on the delivery thread and accepts a null
// record, which gives an empty serial number.
int CallerCallback(const char* text, OsUsbFind* record)
{
    std::lock_guard lock(g_mutex);
    g_calls.push_back({text, record != nullptr ? record->szSerialNumber : "", static_cast<pid_t>(::gettid())});
    return 0;
}

// What the caller got once everything raised so far is delivered.
std::vector<Call> Calls()
{
    // The wait has to come before the lock. The callback takes the same mutex, so waiting for it
    // with the mutex held would never end.
    if (g_block != nullptr)
        DevIOEndDelivery(*g_block);
    std::lock_guard lock(g_mutex);
    return g_calls;
}

// Registrations take the function as text, so the address is printed in the form "%p" gives.
std::string Address(const void* function)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", function);
    return text;
}

// The device manager's event processing: each call answers with the next scripted event.
struct Processed
{
    // 0 means that the event holds; the tests use 1 for a failure.
    int result;
    unsigned int event;
    std::string text;
};
// Answers still to be given, used up from the front, one for each call.
std::vector<Processed> g_script;
// The bytes of each call in order, so a test can also prove that the device manager was not asked.
std::vector<std::vector<unsigned char>> g_seen;

// Stands in for the device manager's function. The input is recorded before the script is looked
// at, so a failing call is seen too. With an empty script it returns 1 and leaves the outputs
// untouched.
int FakeProcess(EDEVMGRPROCESSTYPE, const unsigned char* data, unsigned long length, unsigned int* event, char* text,
                unsigned int size, unsigned int* textLength)
{
    // Exactly the announced number of bytes is copied, so a wrong length shows up in the
    // comparison.
    g_seen.emplace_back(data, data + length);
    if (g_script.empty())
        return 1;
    // A copy is needed, because the erase below destroys the element a reference would point to.
    const Processed next = g_script.front();
    g_script.erase(g_script.begin());
    *event = next.event;
    std::snprintf(text, size, "%s", next.text.c_str());
    *textLength = static_cast<unsigned int>(next.text.size());
    return next.result;
}

// Uses a real CDevIO without a connection. SetUp fills its block by hand with the data, the state
// machine and the fake device manager, and the tests then raise events directly or through the
// static handlers.
class DevIOCallbacks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The services start before the data object is made and stop after it is gone, so it lives
        // entirely within them.
        OsServicesStart(nullptr, false, nullptr);
        g_calls.clear();
        g_script.clear();
        g_seen.clear();
        m_data = std::make_unique<CDevData>(&m_builder);
        m_block = m_io.GetImpl();
        ASSERT_NE(m_block, nullptr);
        g_block = m_block;
        // The block only borrows these objects: the fixture owns them and keeps them through the
        // test.
        m_block->pdevdata = m_data.get();
        m_block->pdevcommandfsm = &m_fsm;
        m_block->pfnDeviceManagerProcess = &FakeProcess;
        m_function = Address(reinterpret_cast<void*>(&CallerCallback));
    }
    void TearDown() override
    {
        // Cleared first, so that no later call of Calls reaches the block of a finished test.
        g_block = nullptr;
        m_data.reset();
        OsServicesStop();
    }

    // Builds the record the USB layer would pass. The argument carries the CDevIO, since the
    // handlers are static and have no object of their own. Fields not set here are zero.
    OsUsbCallback Record(EOSUSBCONNECTIONEVENT event)
    {
        OsUsbCallback record{};
        record.u32Size = sizeof record;
        record.pvArg = &m_io;
        record.posusb = &m_usb;
        record.eosusbconnectionevent = event;
        return record;
    }

    COsXmlTask m_builder;
    std::unique_ptr<CDevData> m_data;
    CDevCommandFSM m_fsm;
    COsUsb m_usb;
    // Declared after the builder, the data, the state machine and the USB object, so it is
    // destroyed before them.
    CDevIO m_io;
    CDevIOBlock* m_block = nullptr;
    std::string m_function;
};

TEST_F(DevIOCallbacks, OnlyTheFourNamesRegister)
{
    for (const char* name : {"connectionchange", "buttonevent", "interfaceopencomplete", "pnpchange"})
        EXPECT_EQ(m_io.RegisterCallback(name, m_function.c_str(), "0x1"), OS_STS_SUCCESS) << name;
    // The whole name has to match with its case. "buttonevent2" shows that a common beginning is
    // not enough, and "imageavailable" is a name of the image manager only.
    for (const char* name : {"imageavailable", "ButtonEvent", "", "buttonevent2"})
        EXPECT_EQ(m_io.RegisterCallback(name, m_function.c_str(), "0x1"), OS_STS_FAIL) << name;
    EXPECT_EQ(m_io.RegisterCallback(nullptr, m_function.c_str(), "0x1"), OS_STS_FAIL);
}

TEST_F(DevIOCallbacks, AButtonPressCallsTheCallerWithTheButtonAndTheDeviceType)
{
    // The device type in the text and the serial number in the record come from two different
    // places in the block, so both are set.
    std::snprintf(m_block->osusbopen.osusbfind.szDeviceType, 32, "%s", "adf");
    std::snprintf(m_block->osusbfindDevice.szSerialNumber, 32, "%s", "SN-1");
    ASSERT_EQ(m_io.RegisterCallback("buttonevent", m_function.c_str(), "0xbeef"), OS_STS_SUCCESS);
    EXPECT_EQ(m_io.Event(DEVIO_EVENT_BUTTONPRESS, "\x03", 1), OS_STS_SUCCESS);
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The button arrives as the raw byte 3 and appears as the decimal text "3". The whole string
    // is compared, so the tabs and line ends are part of what the caller is promised.
    EXPECT_EQ(calls[0].text, "<callback>\n\t\t<callbackname>buttonevent</callbackname>\n\t\t<userargumentptr>0xbeef"
                             "</userargumentptr>\n\t\t<button>3</button>\n\t\t<devicetype>adf</devicetype>\t"
                             "</callback>\n");
    EXPECT_EQ(calls[0].serial, "SN-1");
    // Raised on a caller's thread, it comes from the library's own: the caller's thread may hold what the
    // callback's own calls wait for.
    EXPECT_NE(calls[0].thread, static_cast<pid_t>(::gettid()));

    // A later registration replaces the earlier one; an address of 0 is never called.
    ASSERT_EQ(m_io.RegisterCallback("buttonevent", "0", "0xbeef"), OS_STS_SUCCESS);
    // An address of 0 makes the event fail, while an event with no registration at all succeeds
    // and is dropped.
    EXPECT_EQ(m_io.Event(DEVIO_EVENT_BUTTONPRESS, "\x03", 1), OS_STS_FAIL);
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(DevIOCallbacks, EventsWithoutRegistrationOrOfUnknownKindRaiseNothing)
{
    // interfaceopencomplete is stored, but no event raises it.
    ASSERT_EQ(m_io.RegisterCallback("interfaceopencomplete", m_function.c_str(), "0x1"), OS_STS_SUCCESS);
    for (int event : {DEVIO_EVENT_BUTTONPRESS, DEVIO_EVENT_CONNECTIONCHANGEUPDATE, DEVIO_EVENT_NONE,
                      DEVIO_EVENT_DEVICECHANGE, DEVIO_EVENT_CONNECTIONCHANGE})
        EXPECT_EQ(m_io.Event(event, "x", 1), OS_STS_SUCCESS) << event;
    // The numbers 3 and 7 belong to no event, and that is an error, unlike a known event nobody
    // registered for.
    EXPECT_EQ(m_io.Event(3, "x", 1), OS_STS_FAIL);
    EXPECT_EQ(m_io.Event(7, "x", 1), OS_STS_FAIL);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DevIOCallbacks, ADeviceChangeCarriesItsText)
{
    ASSERT_EQ(m_io.RegisterCallback("pnpchange", m_function.c_str(), "0x2"), OS_STS_SUCCESS);
    // The length given is 0 and the text still arrives whole, so for this event it is read up to
    // its terminating zero.
    EXPECT_EQ(m_io.Event(DEVIO_EVENT_DEVICECHANGE, "<added>1</added>\n", 0), OS_STS_SUCCESS);
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "<callback>\n\t\t<callbackname>pnpchange</callbackname>\n\t\t<userargumentptr>0x2"
                             "</userargumentptr>\n\t\t<added>1</added>\n\t</callback>\n");
}

TEST_F(DevIOCallbacks, ALostAndRegainedConnectionIsReportedOnceEach)
{
    ASSERT_EQ(m_io.RegisterCallback("connectionchange", m_function.c_str(), "0x3"), OS_STS_SUCCESS);
    // The state machine is put into a scan, so that the loss of the device has something to break
    // off.
    m_fsm.ResetCommandFSM(DEV_STATE_SCAN);
    // Three answers are ready but only two should be used. If the repeated connection also asked
    // the device manager, a third event would reach the caller.
    g_script = {{0, DEVIO_EVENT_CONNECTIONCHANGE, ""},
                {0, DEVIO_EVENT_CONNECTIONCHANGE, ""},
                {0, DEVIO_EVENT_CONNECTIONCHANGE, ""}};

    OsUsbCallback lost = Record(OS_USBCONNECTIONEVENT_REMOVED);
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&lost), OS_STS_SUCCESS);
    EXPECT_FALSE(m_io.IsDeviceOnline());
    EXPECT_EQ(m_fsm.GetCurrentState(), DEV_STATE_INITIALIZED); // a scan cannot go on
    OsUsbCallback back = Record(OS_USBCONNECTIONEVENT_CONNECTED);
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&back), OS_STS_SUCCESS);
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&back), OS_STS_SUCCESS); // already online: nothing
    EXPECT_TRUE(m_io.IsDeviceOnline());

    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].text.find("<deviceonline>false</deviceonline>"), std::string::npos) << calls[0].text;
    EXPECT_NE(calls[1].text.find("<deviceonline>true</deviceonline>"), std::string::npos) << calls[1].text;
    for (const Call& call : calls) {
        EXPECT_NE(call.text.find("<wire>WIRE-?\?\?</wire>"), std::string::npos) << call.text;
        EXPECT_NE(call.text.find("<update>false</update>"), std::string::npos) << call.text;
        EXPECT_NE(call.text.find("<userargumentptr>0x3</userargumentptr>"), std::string::npos) << call.text;
    }
    ASSERT_EQ(g_seen.size(), 2u);
    // The device manager is told of the change in one byte, 0 for lost and 1 for connected.
    EXPECT_EQ(g_seen[0], std::vector<unsigned char>{0});
    EXPECT_EQ(g_seen[1], std::vector<unsigned char>{1});
}

TEST_F(DevIOCallbacks, AFailingDeviceManagerDropsTheEvent)
{
    ASSERT_EQ(m_io.RegisterCallback("connectionchange", m_function.c_str(), "0x3"), OS_STS_SUCCESS);
    // The script names an event, but the result 1 counts first, so nothing of it may reach the
    // caller.
    g_script = {{1, DEVIO_EVENT_CONNECTIONCHANGE, ""}};
    OsUsbCallback lost = Record(OS_USBCONNECTIONEVENT_REMOVED);
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&lost), OS_STS_FAIL);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DevIOCallbacks, InterruptDataGoesThroughTheDeviceManager)
{
    ASSERT_EQ(m_io.RegisterCallback("buttonevent", m_function.c_str(), "0x4"), OS_STS_SUCCESS);
    unsigned char data[2] = {0x11, 0x22};
    OsUsbCallback record = Record(OS_USBCONNECTIONEVENT_NONE);
    record.osusbinterrupt.pvData = data;

    // No data, or a record that reports the end of the reading, raises nothing.
    record.osusbinterrupt.u64Transferred = 0;
    EXPECT_EQ(CDevIO::deviocallbackProcessEvent(&record), OS_STS_SUCCESS);
    record.osusbinterrupt.u64Transferred = 2;
    record.u32Status = OS_USBCALLBACKSTATUS_ENDED;
    EXPECT_EQ(CDevIO::deviocallbackProcessEvent(&record), OS_STS_SUCCESS);
    // In both cases the handler returned before asking the device manager.
    EXPECT_TRUE(g_seen.empty());

    // Two bytes only: nothing past them is read, also by the device-detail line that shows eight.
    g_poslog->SetDebugLevel(0xFFFFFFFF);
    record.u32Status = OS_USBCALLBACKSTATUS_DATA;
    // The button number comes from the device manager's text: the raw bytes 0x11 and 0x22 go in,
    // and button 5 comes out.
    g_script = {{0, DEVIO_EVENT_BUTTONPRESS, "\x05"}};
    EXPECT_EQ(CDevIO::deviocallbackProcessEvent(&record), OS_STS_SUCCESS);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], (std::vector<unsigned char>{0x11, 0x22}));
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].text.find("<button>5</button>"), std::string::npos) << calls[0].text;

    EXPECT_EQ(CDevIO::deviocallbackProcessEvent(nullptr), OS_STS_FAIL);
    record.pvArg = nullptr;
    EXPECT_EQ(CDevIO::deviocallbackProcessEvent(&record), OS_STS_FAIL);
}

TEST_F(DevIOCallbacks, HandlersRefuseRecordsWithoutTheirObjects)
{
    // The record is otherwise valid, and one pointer at a time is taken away, so each refusal has
    // a single cause.
    OsUsbCallback record = Record(OS_USBCONNECTIONEVENT_CONNECTED);
    record.posusb = nullptr;
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&record), OS_STS_FAIL);
    EXPECT_EQ(CDevIO::deviocallbackProcessPnpChange(&record), OS_STS_FAIL);
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(nullptr), OS_STS_FAIL);
    EXPECT_EQ(CDevIO::deviocallbackProcessPnpChange(nullptr), OS_STS_FAIL);
    record.posusb = &m_usb;
    record.pvArg = nullptr;
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&record), OS_STS_FAIL);
}

TEST_F(DevIOCallbacks, ACloseAfterAnUnplugLetsTheNextSessionTry)
{
    // The event NONE is a success without a callback, but the handler still marks the device as
    // offline.
    g_script = {{0, DEVIO_EVENT_NONE, ""}};
    OsUsbCallback lost = Record(OS_USBCONNECTIONEVENT_REMOVED);
    EXPECT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&lost), OS_STS_SUCCESS);
    EXPECT_FALSE(m_io.IsDeviceOnline());
    // Meanwhile a failed image is the lost scanner's fault.
    CDevImageManagerOneImageEndpoint manager(&m_io);
    char status[1024];
    // The return code stays DEV_STS_FAIL and only the status word changes. The same reply with the
    // device online gives "fail".
    EXPECT_EQ(manager.Dispatch("<task><reportstatus><status>fail</status></reportstatus></task>", status, sizeof status,
                               nullptr),
              DEV_STS_FAIL);
    EXPECT_STREQ(status, "disconnected");
    // Nothing is open here, yet the close has to set the device online again. Otherwise the state
    // left by the unplug would carry over into the next session.
    m_io.CloseAndUnlockDevice();
    EXPECT_TRUE(m_io.IsDeviceOnline());
}

TEST_F(DevIOCallbacks, ControlWithoutAConnection)
{
    unsigned char out[8] = {};
    unsigned int returned = 7;
    // The lock code takes its time-out as four bytes.
    EXPECT_EQ(m_io.Control(OS_USBIOCTL_35, nullptr, 0, out, sizeof out, &returned, 0), OS_STS_FAIL);
    EXPECT_EQ(m_io.Control(OS_USBIOCTL_35, nullptr, 0, out, 4, &returned, 0), OS_STS_FAIL);
    // This code succeeds without a connection and without a buffer.
    EXPECT_EQ(m_io.Control(OS_USBIOCTL_36, nullptr, 0, nullptr, 0, &returned, 0), OS_STS_SUCCESS);
    EXPECT_EQ(m_io.Control(OS_USBIOCTL_SCANBEGIN, nullptr, 0, out, sizeof out, &returned, 0), OS_STS_FAIL);
    EXPECT_FALSE(m_io.IsDeviceLocked());
    EXPECT_STREQ(m_io.GetWire(), "WIRE-?\?\?");
}

// The connection's own threads (the interrupt thread, its watch) raise events too: a callback that closes the
// device would then stop the very thread it runs on, so it comes from the delivery thread.
struct RaisedOnAThread
{
    // The object to raise the event on, borrowed from the test.
    CDevIO* pio;
    // Stays 0 until the event has been raised, so it serves both as the thread's id and as the
    // sign that it is done.
    std::atomic<pid_t> tid{0};
};

void* RaisesAButtonPress(void* a_pvThread)
{
    // The thread function receives its COsThread, and the argument given to Start is fetched from
    // that.
    auto* const raised = static_cast<RaisedOnAThread*>(static_cast<COsThread*>(a_pvThread)->GetArg());
    (void)raised->pio->Event(DEVIO_EVENT_BUTTONPRESS, "\x01", 1);
    // Stored last, so a value other than 0 tells the test that Event has returned.
    raised->tid = static_cast<pid_t>(::gettid());
    return nullptr;
}

TEST_F(DevIOCallbacks, AnEventOfTheConnectionsOwnThreadComesFromTheDeliveryThread)
{
    ASSERT_EQ(m_io.RegisterCallback("buttonevent", m_function.c_str(), "0x5"), OS_STS_SUCCESS);
    RaisedOnAThread raised{&m_io};
    COsThread thread;
    ASSERT_EQ(thread.Start("RaisesAButtonPress", RaisesAButtonPress, &raised), OS_STS_SUCCESS);
    // The event must have been raised before Calls waits for the delivery, or the list could still
    // be empty.
    ASSERT_TRUE(vtxtest::WaitFor([&] { return raised.tid.load() != 0; }));
    (void)thread.Stop(false, 2000);
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].thread, raised.tid.load());
}

} // namespace
