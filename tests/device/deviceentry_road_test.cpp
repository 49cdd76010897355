// The exported entry points: the first task, the life of the device, replies that outlive it, and raw control.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/os_coscfg_internal.h"
#include "dev_cdevdevice_fixture.h"
#include "device/dev_cdevcommandfsm.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevdevice.h"
#include "device/dev_cdevio.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_cosxmltask.h"
#include "os_test_wait.h"

namespace {

using vtxdevtest::Answer;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string Task(const std::string& body, int id)
{
    char number[24];
    std::snprintf(number, sizeof number, "%020d", id);
    return std::string("<task bytes='00000000000000000000' id='") + number + "' reply='00000000000000000000'>\n" +
           body + "\n</task>";
}

const std::string kStandaloneOpen =
    "<interfaceopen><simulate><simulation>false</simulation></simulate><standalone>true</standalone></interfaceopen>";

// The device layer's own settings are handed over as a real caller's first task would.
class DevEntry : public vtxdevtest::DeviceServicesTest
{
protected:
    void StartServices() override
    {
        DevOsServicesStart();
        ASSERT_NE(g_poscfg, nullptr);
        // No scanner and no scanner service here: one quick search is enough.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "1", false);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDDELAY, "10", false);
    }

    void TearDown() override
    {
        if (DevGetDevice() != nullptr)
            ScannerEntry(Task("<interfaceclose/>", 999).c_str());
        DeviceServicesTest::TearDown();
    }

    std::string Entry(const std::string& body) { return ScannerEntry(Task(body, ++m_id).c_str()); }

    EDEVSTATE State()
    {
        return DevGetDevice() != nullptr ? DevGetDevice()->GetCommandFSM()->GetCurrentState() : DEV_STATE_UNDEFINED;
    }

    int m_id = 0;
};

TEST_F(DevEntry, FirstTasksThatCreateNoDeviceAnswerTheCallersId)
{
    EXPECT_STREQ(ScannerEntry(nullptr), COsXmlTask::ReportStatusFail());
    const struct
    {
        const char* body;
        int id;
        const char* status;
    } cases[] = {
        {"<interfaceclose/>", 11, "fail"}, // only <interfaceclose> as written counts
        {"<interfaceclose></interfaceclose>", 12, "success"},
        {"<sessionbegin></sessionbegin>", 13, "fail"},
    };
    for (const auto& c : cases) {
        const std::string reply = ScannerEntry(Task(c.body, c.id).c_str());
        char expected[40];
        std::snprintf(expected, sizeof expected, "reply='%020d'", c.id);
        EXPECT_TRUE(Has(reply, expected)) << c.body << "\n" << reply;
        EXPECT_TRUE(Has(reply, std::string("<status>") + c.status + "</status>")) << c.body << "\n" << reply;
        EXPECT_EQ(DevGetDevice(), nullptr) << c.body;
    }
}

TEST_F(DevEntry, StandaloneOpenAndCloseWithAReplyThatOutlivesTheDevice)
{
    const std::string opened = Entry(kStandaloneOpen);
    EXPECT_TRUE(Has(opened, "<status>success</status>")) << opened;
    EXPECT_TRUE(Has(opened, "<simulation>false</simulation>")) << opened;
    ASSERT_NE(DevGetDevice(), nullptr);
    EXPECT_EQ(State(), DEV_STATE_OPENED);
    Manager();
    // A close answered at length: the kept reply is as long as the reply builder allows.
    const std::string payload(5000, 'p');
    m_standin.SetAnswer("interfaceclose", Answer("success", "\t<reportlog>" + payload + "</reportlog>\n").c_str());
    const std::string closed = Entry("<interfaceclose/>");
    EXPECT_EQ(DevGetDevice(), nullptr);
    EXPECT_TRUE(Has(closed, payload)) << closed.size();
    EXPECT_TRUE(Has(closed, "</task>"));
}

TEST_F(DevEntry, UnreadableTasksAreAnsweredFailAndChangeNothing)
{
    Entry(kStandaloneOpen);
    ASSERT_EQ(State(), DEV_STATE_OPENED);
    const struct
    {
        std::string task;
        const char* what;
    } cases[] = {
        {Task("<getversionuser>", 50), "not well-formed"},
        {"<task><getversionuser/></task>", "no id"},
        {Task("<nosuchcommand/>", 51), "no command of the template"},
        {Task("<imageend><imagefilename>interfaceclose.tif</imagefilename></imageend>", 52), "a word in a file name"},
    };
    for (const auto& c : cases) {
        ScannerEntry(Task("<getversionuser/>", 40).c_str()); // leaves a "success" behind
        const std::string reply = ScannerEntry(c.task.c_str());
        EXPECT_FALSE(Has(reply, "<status>success</status>")) << c.what << "\n" << reply;
        ASSERT_NE(DevGetDevice(), nullptr) << c.what;
        EXPECT_EQ(State(), DEV_STATE_OPENED) << c.what;
    }
}

TEST_F(DevEntry, AStaticAddressIsOnlyAskedForItsModel)
{
    // Nobody listens at this address: the list comes back empty, and nothing is relayed or opened.
    const std::string reply =
        Entry("<interfaceopen><staticip><ipdns>127.0.0.9</ipdns><lockportout>9101</lockportout><lockportin>9102"
              "</lockportin><eventportin>9103</eventportin></staticip></interfaceopen>");
    EXPECT_TRUE(Has(reply, "<status>success</status>")) << reply;
    EXPECT_TRUE(Has(reply, "<reportdevicelist>")) << reply;
    EXPECT_FALSE(Has(reply, "<reportinterfaceopen>")) << reply;
    EXPECT_EQ(Manager().RequestCount(), 0);
    EXPECT_EQ(State(), DEV_STATE_OPENED);
}

TEST_F(DevEntry, GetoutputIsAlwaysAnsweredByTheImageManager)
{
    Entry(kStandaloneOpen);
    // Refused in Opened, and no scan runs: the image manager's own "fail", not the builder's "invalidstate".
    const std::string reply = Entry("<getoutput/>");
    EXPECT_TRUE(Has(reply, "<status>fail</status>")) << reply;
    EXPECT_EQ(State(), DEV_STATE_OPENED);
}

TEST_F(DevEntry, AnInterfacecloseEndsTheDeviceEvenWhenItCannotBeRead)
{
    Entry(kStandaloneOpen);
    const std::string reply = ScannerEntry(Task("<interfaceclose>", 60).c_str());
    EXPECT_TRUE(Has(reply, "<status>fail</status>")) << reply;
    EXPECT_EQ(DevGetDevice(), nullptr);
}

TEST_F(DevEntry, ASecondInterfaceopenEndsTheDevice)
{
    Entry(kStandaloneOpen);
    const std::string reply = Entry(kStandaloneOpen);
    EXPECT_TRUE(Has(reply, "<status>invalidstate</status>")) << reply;
    EXPECT_EQ(DevGetDevice(), nullptr);
}

TEST_F(DevEntry, ControlWithoutADevice)
{
    unsigned int returned = 0;
    EXPECT_EQ(DeviceControl(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, &returned), OS_STS_SUCCESS);
    EXPECT_EQ(DeviceControl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, &returned), OS_STS_FAIL);
    EXPECT_EQ(DevGetDevice(), nullptr);
}

TEST_F(DevEntry, ControlOpenRunsTheBuiltInTasksAndCloseEndsTheDevice)
{
    // No scanner to open: the session fails, the device stays until the close code.
    EXPECT_EQ(DeviceControlWithTimeout(OS_USBIOCTL_37, nullptr, 0, nullptr, 0, nullptr, 0), OS_STS_FAIL);
    ASSERT_NE(DevGetDevice(), nullptr);
    // The session's handler reports its failure in the reply only, so the state moves on all the same.
    EXPECT_EQ(State(), DEV_STATE_INITIALIZED);
    unsigned char out[8] = {};
    EXPECT_EQ(DeviceControlWithTimeout(OS_USBIOCTL_35, nullptr, 0, out, sizeof out, nullptr, 0), OS_STS_FAIL)
        << "a lock time-out takes exactly four bytes";
    EXPECT_EQ(DeviceControlWithTimeout(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, nullptr, 0), OS_STS_SUCCESS);
    EXPECT_EQ(DevGetDevice(), nullptr);
}

TEST_F(DevEntry, OnlyTheFirstControlCallWaits)
{
    ASSERT_EQ(g_poscfg->Set(kDevCfgSection, DEV_CFG_FORCEDEVICECONTROLDELAY, "300", false), OS_STS_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceControl(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, nullptr), OS_STS_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceControl(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, nullptr), OS_STS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(DevEntry, SettingsOfTheDeviceLayer)
{
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCELOCKTIMEOUT, 0), 4000);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCEMAXBUTTONS, 0), -1);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCEWIAWAITSLEEP, 0), 10000);
    // The host program here is the test program, not scanimage.
    EXPECT_STREQ(g_poscfg->Get(kDevCfgSection, DEV_CFG_APPLICATIONSCANIMAGE), "");
    ASSERT_EQ(g_poscfg->Set(kDevCfgSection, DEV_CFG_FORCELOCKTIMEOUT, "0x10", false), OS_STS_SUCCESS);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCELOCKTIMEOUT, 0), 16);
    // A nested start keeps the live values.
    DevOsServicesStart();
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCELOCKTIMEOUT, 0), 16);
    OsServicesStop();
}

// The services started before the first interfaceopen, by the host or another module: the device's settings are
// there all the same, with their defaults and the values of the ini file, and they can be set.
class DevEntryHostStartedFirst : public vtxdevtest::DeviceServicesTest
{
protected:
    void StartServices() override
    {
        DeviceServicesTest::StartServices();
        ASSERT_NE(g_poscfg, nullptr);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "1", false);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDDELAY, "10", false);
    }
};

TEST_F(DevEntryHostStartedFirst, TheDevicesSettingsExistWhoeverStartedFirst)
{
    char ini[512] = {};
    COsCfg::GetPath(ini, sizeof ini, OS_PATH_READABLE_FILE_PROTECTED_CONSTINI);
    ASSERT_NE(ini[0], '\0');
    const std::string path = ini;
    COsFile::Create(path.substr(0, path.rfind('/')).c_str());
    std::ofstream file(path, std::ios::app);
    file << "\n[" << OsCfgIniSectionPrefix() << "dsidentity]\nForceLockTimeout=1234\n";
    file.close();
    ASSERT_TRUE(file.good()) << path;
    EXPECT_STREQ(g_poscfg->Get(kDevCfgSection, DEV_CFG_FORCEUSBSWITCH), "");
    const std::string opened = ScannerEntry(Task(kStandaloneOpen, 1).c_str());
    ASSERT_TRUE(Has(opened, "<status>success</status>")) << opened;
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCEUSBSWITCH, 0), 1);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCEWIAWAITSLEEP, 0), 10000);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCELOCKTIMEOUT, 0), 1234);
    ASSERT_EQ(g_poscfg->Set(kDevCfgSection, DEV_CFG_FORCEMAXBUTTONS, "7", false), OS_STS_SUCCESS);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCEMAXBUTTONS, 0), 7);
    ScannerEntry(Task("<interfaceclose/>", 2).c_str());
    ASSERT_EQ(DevGetDevice(), nullptr);
    // The host's services stay, and with them the device's table and its values, for the next device.
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCEMAXBUTTONS, 0), 7);
    ScannerEntry(Task(kStandaloneOpen, 3).c_str());
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCEMAXBUTTONS, 0), 7);
    EXPECT_EQ(DevCfgGetLong(DEV_CFG_FORCELOCKTIMEOUT, 0), 1234);
    ScannerEntry(Task("<interfaceclose/>", 4).c_str());
}

TEST_F(DevEntry, ASessionWithoutAScanner)
{
    Entry(kStandaloneOpen);
    const std::string session = Entry("<sessionbegin><monitorbuttonevents>false</monitorbuttonevents></sessionbegin>");
    EXPECT_TRUE(Has(session, "<status>fail</status>")) << session;
    ASSERT_NE(DevGetDevice(), nullptr);
    EXPECT_EQ(State(), DEV_STATE_INITIALIZED);
    // Nothing is open, so nothing is locked.
    EXPECT_TRUE(Has(Entry("<setupbegin/>"), "<status>invalidstate</status>"));
    EXPECT_TRUE(Has(Entry("<scanrequeststop/>"), "<status>invalidstate</status>"));
    const struct
    {
        const char* name;
        const char* status;
    } callbacks[] = {
        {"pnpchange", "success"},   {"interfaceopencomplete", "success"}, {"imageavailable", "success"},
        {"ImageAvailable", "fail"}, {"nosuchcallback", "fail"},
    };
    const int before = Manager().RequestCount();
    for (const auto& c : callbacks) {
        const std::string reply = Entry(std::string("<registercallback><callbackname>") + c.name +
                                        "</callbackname><functionptr>0x1</functionptr><userargumentptr>0x2"
                                        "</userargumentptr></registercallback>");
        EXPECT_TRUE(Has(reply, std::string("<status>") + c.status + "</status>")) << c.name << "\n" << reply;
    }
    EXPECT_EQ(m_standin.RequestCount(), before) << "registrations are not relayed";
    // A resource kept across a disconnection is asked for without the sub-element; otherwise as it came.
    Entry("<resourcebegin><disconnectwontunlock>true</disconnectwontunlock></resourcebegin>");
    EXPECT_TRUE(Has(m_standin.Last(), "<resourcebegin>")) << m_standin.Last();
    EXPECT_FALSE(Has(m_standin.Last(), "disconnectwontunlock")) << m_standin.Last();
    Entry("<resourcebegin><disconnectwontunlock>false</disconnectwontunlock></resourcebegin>");
    EXPECT_TRUE(Has(m_standin.Last(), "<disconnectwontunlock>false</disconnectwontunlock>")) << m_standin.Last();
    // Support answers pass; an inquiry needs the open connection, and there is none.
    m_standin.SetAnswer("querysupport", Answer("success", "\t<reportsupport>x</reportsupport>\n").c_str());
    const std::string support = Entry("<querysupport/>");
    EXPECT_TRUE(Has(support, "<status>success</status>") && Has(support, "<reportsupport>")) << support;
    m_standin.SetAnswer("querysupport", Answer("success", "\t<reportinquiry>x</reportinquiry>\n").c_str());
    EXPECT_TRUE(Has(Entry("<querysupport/>"), "<status>fail</status>"));
    // Session end closes what there is and moves back to Opened.
    Entry("<sessionend/>");
    EXPECT_EQ(State(), DEV_STATE_OPENED);
}

TEST_F(DevEntry, AnImageFileNameServesOneImageend)
{
    Entry(kStandaloneOpen);
    Entry("<sessionbegin/>"); // fails without a scanner, yet moves on to Initialized
    ASSERT_EQ(State(), DEV_STATE_INITIALIZED);
    CDevData* const data = DevGetDevice()->GetDevData();
    const std::string name = "/var/vantrel/images/" + std::string(400, 'n') + ".tif";
    Manager();
    Entry("<imageend><imagefilename>" + name + "</imagefilename></imageend>");
    EXPECT_NE(m_standin.Last().find(name), std::string::npos) << "a long name still goes whole to the manager";
    EXPECT_STREQ(data->GetImageFilename(), "") << "the name is used once";
    Entry("<imageend/>");
    EXPECT_STREQ(data->GetImageFilename(), "");
}

TEST_F(DevEntry, CallersOnSeveralThreadsEachGetTheirOwnReply)
{
    Entry(kStandaloneOpen);
    ASSERT_NE(DevGetDevice(), nullptr);
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    // A connection thread resetting the machine meanwhile, as a lost scanner does.
    std::thread resetter([&] {
        while (!stop)
            DevGetDevice()->GetCommandFSM()->ResetCommandFSM(DEV_STATE_CLOSED);
    });
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&, caller] {
            for (int round = 0; round < 50; ++round) {
                const int id = 1000 * (caller + 1) + round;
                const std::string reply = ScannerEntry(Task("<getversionuser/>", id).c_str());
                char expected[40];
                std::snprintf(expected, sizeof expected, "reply='%020d'", id);
                if (reply.find(expected) == std::string::npos)
                    ++wrong;
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    stop = true;
    resetter.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DevEntry, ACloseBesideOtherCallersLeavesThemNoDeviceToUse)
{
    Entry(kStandaloneOpen);
    ASSERT_NE(DevGetDevice(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> nullReplies{0};
    std::vector<std::thread> callers;
    // Callers queue up behind the close; none of them may run on the device it deletes.
    for (int caller = 0; caller < 3; ++caller) {
        callers.emplace_back([&, caller] {
            for (int round = 0; !stop || round < 20; ++round) {
                if (ScannerEntry(Task("<getversionuser/>", 100 * (caller + 1) + round).c_str()) == nullptr)
                    ++nullReplies;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string closed = ScannerEntry(Task("<interfaceclose/>", 99).c_str());
    stop = true;
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_TRUE(Has(closed, "<status>success</status>")) << closed;
    EXPECT_EQ(nullReplies.load(), 0);
    EXPECT_EQ(DevGetDevice(), nullptr) << "a task after the close does not make a device without interfaceopen";
}

TEST_F(DevEntry, ControlCallsBesideACloseNeverUseTheDeletedDevice)
{
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> callers;
    // Without a scanner every transfer ends at once: offline with a device, fail without one.
    for (int caller = 0; caller < 3; ++caller) {
        callers.emplace_back([&] {
            while (!stop) {
                const EOSSTS status =
                    DeviceControlWithTimeout(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0);
                if (status != OS_STS_OFFLINE && status != OS_STS_FAIL)
                    ++unexpected;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        Entry(kStandaloneOpen);
        ASSERT_NE(DevGetDevice(), nullptr);
        if (round % 2 == 0)
            EXPECT_TRUE(Has(Entry("<interfaceclose/>"), "<status>success</status>"));
        else
            EXPECT_EQ(DeviceControlWithTimeout(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, nullptr, 0), OS_STS_SUCCESS);
        EXPECT_EQ(DevGetDevice(), nullptr);
    }
    stop = true;
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(unexpected.load(), 0);
}

// Called by the device's Init on the creating thread: a control call from another thread meanwhile.
std::atomic<bool> s_controlReturned{false};
std::atomic<EOSSTS> s_controlStatus{OS_STS_SUCCESS};
std::thread s_controlCaller;

const char* DrvletStartsAControlCall(const char*)
{
    s_controlReturned = false;
    s_controlCaller = std::thread([] {
        // Unlocking tells the three apart: offline on parts not yet made, fail without a device, success on a
        // whole device that holds no lock.
        s_controlStatus = DeviceControlWithTimeout(OS_USBIOCTL_36, nullptr, 0, nullptr, 0, nullptr, 0);
        s_controlReturned = true;
    });
    for (int wait = 0; wait < 30 && !s_controlReturned; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return "<status>fail</status>";
}

// A standalone open whose drvlet, called by the device's Init, is this function.
std::string OpenWithDrvlet(const char* (*a_drvlet)(const char*))
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", reinterpret_cast<const void*>(a_drvlet));
    return std::string("<interfaceopen><cfgmgrdata><drvletdevicemanager><drvletentryadf>") + address +
           "</drvletentryadf><drvletentryflatbed>" + address +
           "</drvletentryflatbed></drvletdevicemanager></cfgmgrdata><simulate><simulation>false"
           "</simulation></simulate><standalone>true</standalone></interfaceopen>";
}

TEST_F(DevEntry, AControlCallDuringTheDevicesInitWaitsForTheWholeDevice)
{
    const std::string opened = Entry(OpenWithDrvlet(&DrvletStartsAControlCall));
    ASSERT_TRUE(s_controlCaller.joinable()) << "the drvlet was not called";
    const bool returnedDuringInit = s_controlReturned.load();
    s_controlCaller.join();
    EXPECT_TRUE(Has(opened, "<status>success</status>")) << opened;
    EXPECT_FALSE(returnedDuringInit) << "the call ran on a device whose parts were still being made";
    ASSERT_NE(DevGetDevice(), nullptr);
    EXPECT_EQ(s_controlStatus.load(), OS_STS_SUCCESS) << "the call runs on the whole device once the task ends";
}

// Called by the device's Init: control calls from the creating thread itself, which holds the task.
std::atomic<EOSSTS> s_openFromInit{OS_STS_SUCCESS};
std::atomic<EOSSTS> s_transferFromInit{OS_STS_SUCCESS};

const char* DrvletControlsFromTheCreatingThread(const char*)
{
    s_openFromInit = DeviceControlWithTimeout(OS_USBIOCTL_37, nullptr, 0, nullptr, 0, nullptr, 0);
    s_transferFromInit = DeviceControlWithTimeout(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0);
    return "<status>fail</status>";
}

TEST_F(DevEntry, AControlCallFromTheDevicesOwnInitGoesToThatDevice)
{
    const std::string opened = Entry(OpenWithDrvlet(&DrvletControlsFromTheCreatingThread));
    EXPECT_TRUE(Has(opened, "<status>success</status>")) << "the open ran on a second device" << opened;
    // The device has no connection yet: offline, rather than a second device opened by code 37.
    EXPECT_EQ(s_openFromInit.load(), OS_STS_OFFLINE);
    EXPECT_EQ(s_transferFromInit.load(), OS_STS_OFFLINE);
    EXPECT_EQ(State(), DEV_STATE_OPENED);
}

// The device manager in place of the model's: it closes the device with code 38 from inside the task it answers.
EOSSTS s_innerStatus = OS_STS_FAIL;
int s_managerTasks = 0;
std::string s_managerAnswer;

const char* ManagerClosesInsideItsTask(const char* a_szTask)
{
    if (Has(a_szTask, "<drvletdevicemanager>"))
        return "<status>success</status>";
    ++s_managerTasks;
    s_innerStatus = DeviceControlWithTimeout(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, nullptr, 0);
    // The device must still be whole for the rest of this task.
    s_managerAnswer = Answer("success", "\t<reportlog>after the close</reportlog>\n");
    return s_managerAnswer.c_str();
}

TEST_F(DevEntry, ACloseFromInsideATaskEndsTheDeviceAfterThatTask)
{
    ASSERT_TRUE(Has(Entry(OpenWithDrvlet(&ManagerClosesInsideItsTask)), "<status>success</status>"));
    ASSERT_NE(DevGetDevice(), nullptr);
    const std::string reply = Entry("<getversionuser/>");
    ASSERT_EQ(s_managerTasks, 1) << "the task did not reach the device manager";
    EXPECT_EQ(s_innerStatus, OS_STS_SUCCESS);
    EXPECT_TRUE(Has(reply, "after the close")) << reply;
    EXPECT_EQ(DevGetDevice(), nullptr) << "the close ends the device once the task has returned";
    // The next open makes a new device and keeps it.
    EXPECT_TRUE(Has(Entry(kStandaloneOpen), "<status>success</status>"));
    EXPECT_NE(DevGetDevice(), nullptr);
}

// The device manager in place of the model's: inside the task it answers, it sends a task and a control call.
std::string s_innerReply;
EOSSTS s_innerControl = OS_STS_FAIL;

const char* ManagerSendsATaskInsideItsTask(const char* a_szTask)
{
    if (Has(a_szTask, "<drvletdevicemanager>"))
        return "<status>success</status>";
    s_innerReply = ScannerEntry(Task("<getversionuser/>", 77).c_str());
    s_innerControl = DeviceControlWithTimeout(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0);
    s_managerAnswer = Answer("success", "");
    return s_managerAnswer.c_str();
}

TEST_F(DevEntry, ATaskFromInsideATaskIsAnsweredBusyAtOnceAndAControlCallRuns)
{
    ASSERT_TRUE(Has(Entry(OpenWithDrvlet(&ManagerSendsATaskInsideItsTask)), "<status>success</status>"));
    const std::string reply = Entry("<getversionuser/>");
    EXPECT_TRUE(Has(s_innerReply, "<status>busy</status>")) << s_innerReply;
    EXPECT_TRUE(Has(reply, "<status>success</status>")) << reply;
    // Transfers take no task lock: the call went to the device beside the task, not into a wait for it.
    EXPECT_NE(s_innerControl, OS_STS_BUSY);
    EXPECT_NE(DevGetDevice(), nullptr);
}

// The device manager raises a device change on the thread that runs the task; the caller's callback sends a task
// of its own.
std::atomic<pid_t> s_taskThread{0};
std::atomic<pid_t> s_callbackThread{0};
std::string s_callbackReply;
std::atomic<bool> s_calledBack{false};

int DeviceChanged(const char*, OsUsbFind*)
{
    s_callbackThread = static_cast<pid_t>(::gettid());
    s_callbackReply = ScannerEntry(Task("<getversionuser/>", 88).c_str());
    s_calledBack = true;
    return 0;
}

const char* ManagerRaisesADeviceChange(const char* a_szTask)
{
    if (Has(a_szTask, "<drvletdevicemanager>"))
        return "<status>success</status>";
    if (Has(a_szTask, "<getversionuser") && s_taskThread.load() == 0) {
        s_taskThread = static_cast<pid_t>(::gettid());
        DevGetDevice()->GetDevIO()->Event(DEVIO_EVENT_DEVICECHANGE, "<added>1</added>", 0);
    }
    s_managerAnswer = Answer("success", "");
    return s_managerAnswer.c_str();
}

TEST_F(DevEntry, ACallbackRaisedOnTheTaskThreadReachesTheCallerFromAnotherThreadAfterTheTask)
{
    ASSERT_TRUE(Has(Entry(OpenWithDrvlet(&ManagerRaisesADeviceChange)), "<status>success</status>"));
    // Without a scanner the session fails, but leaves the state in which callbacks register.
    Entry("<sessionbegin><monitorbuttonevents>false</monitorbuttonevents></sessionbegin>");
    char function[32];
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&DeviceChanged));
    const std::string registered =
        Entry(std::string("<registercallback><callbackname>pnpchange</callbackname><functionptr>") + function +
              "</functionptr><userargumentptr>0x2</userargumentptr></registercallback>");
    ASSERT_TRUE(Has(registered, "<status>success</status>")) << registered;
    EXPECT_TRUE(Has(Entry("<getversionuser/>"), "<status>success</status>"));
    ASSERT_TRUE(vtxtest::WaitFor([] { return s_calledBack.load(); }));
    EXPECT_NE(s_callbackThread.load(), s_taskThread.load());
    EXPECT_TRUE(Has(s_callbackReply, "<status>success</status>")) << s_callbackReply;
}

// Called by the device's Init: a close from there, and an Init that then fails when asked to.
EOSSTS s_closeFromInit = OS_STS_FAIL;
bool s_failTheInit = false;

const char* DrvletClosesFromInit(const char*)
{
    s_closeFromInit = DeviceControlWithTimeout(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, nullptr, 0);
    // The model's configuration is read after the drvlet: a file that is not there fails the Init.
    if (s_failTheInit)
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH, "/nonexistent/driver", false);
    return "<status>fail</status>";
}

TEST_F(DevEntry, ACloseFromInsideTheInitEndsOnlyThatDevice)
{
    for (const bool fail : {false, true}) {
        s_failTheInit = fail;
        s_closeFromInit = OS_STS_FAIL;
        const std::string opened = Entry(OpenWithDrvlet(&DrvletClosesFromInit));
        EXPECT_EQ(s_closeFromInit, OS_STS_SUCCESS) << fail;
        EXPECT_EQ(DevGetDevice(), nullptr) << fail;
        // A whole Init runs its task, and the close follows it; a failed one leaves nothing to close.
        EXPECT_TRUE(Has(opened, fail ? "<status>fail</status>" : "<reportinterfaceopen>")) << fail << "\n" << opened;
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH, s_driverPath.c_str(), false);
        // The close was that device's: the next one is kept.
        EXPECT_TRUE(Has(Entry(kStandaloneOpen), "<status>success</status>")) << fail;
        EXPECT_NE(DevGetDevice(), nullptr) << fail;
        Entry("<interfaceclose/>");
    }
}

TEST_F(DevEntry, OfflineOnlyTheClosingCommandsRun)
{
    Entry(kStandaloneOpen);
    ASSERT_NE(DevGetDevice(), nullptr);
    CDevIO* const devio = DevGetDevice()->GetDevIO();
    OsUsbCallback lost{};
    lost.u32Size = sizeof lost;
    lost.pvArg = devio;
    lost.posusb = devio->GetUsbDevicePtr();
    lost.eosusbconnectionevent = OS_USBCONNECTIONEVENT_REMOVED;
    ASSERT_NE(lost.posusb, nullptr);
    ASSERT_EQ(CDevIO::deviocallbackProcessDeviceStatus(&lost), OS_STS_SUCCESS);
    ASSERT_FALSE(devio->IsDeviceOnline());
    EXPECT_EQ(State(), DEV_STATE_INITIALIZED) << "going offline puts the machine back to Initialized";

    const int before = Manager().RequestCount();
    const std::string refused = ScannerEntry(Task("<scanbegin/>", 77).c_str());
    EXPECT_TRUE(Has(refused, "<status>disconnected</status>")) << refused;
    EXPECT_FALSE(Has(refused, "reply='00000000000000000077'")) << "the refusal carries the previous task's ids";
    EXPECT_EQ(State(), DEV_STATE_INITIALIZED);
    EXPECT_EQ(m_standin.RequestCount(), before);
    // A command word that only appears after the first 256 characters does not let a task through.
    const std::string late =
        Entry("<getversionuser><x>" + std::string(300, ' ') + "<sessionend/></x></getversionuser>");
    EXPECT_TRUE(Has(late, "<status>disconnected</status>")) << late;
    EXPECT_EQ(DevGetDevice()->Control(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0),
              OS_STS_OFFLINE);

    const std::string ended = Entry("<sessionend/>");
    EXPECT_FALSE(Has(ended, "disconnected")) << ended;
    EXPECT_EQ(State(), DEV_STATE_OPENED);
    // The close of the session brings the flag back, so the next session is not refused as offline.
    EXPECT_TRUE(devio->IsDeviceOnline());
}

// A library thread waiting for a task lock whose holder stops it: the wait ends, answered as busy.
struct TaskLockWaiter
{
    DevTaskLock* plock;
    std::atomic<bool> trying{false};
    std::atomic<int> entered{-1}; // -1 while the wait lasts
};

void* WaitsForTheTaskLock(void* a_pvThread)
{
    auto* const waiter = static_cast<TaskLockWaiter*>(static_cast<COsThread*>(a_pvThread)->GetArg());
    waiter->trying = true;
    const bool entered = waiter->plock->Enter();
    waiter->entered = entered ? 1 : 0;
    if (entered)
        waiter->plock->Leave();
    return nullptr;
}

TEST(DevTaskLockStop, ALibraryThreadThatIsStoppedGivesUpItsWait)
{
    DevTaskLock lock;
    ASSERT_TRUE(lock.Enter());
    TaskLockWaiter waiter{&lock};
    COsThread thread;
    ASSERT_EQ(thread.Start("TaskLockWaiter", WaitsForTheTaskLock, &waiter), OS_STS_SUCCESS);
    ASSERT_TRUE(vtxtest::WaitFor([&] { return waiter.trying.load(); }));
    // The holder stops the waiter while it holds the lock, as a close does with a callback's thread.
    (void)thread.Stop(false, 2000);
    EXPECT_EQ(waiter.entered.load(), 0);
    lock.Leave();
    EXPECT_TRUE(vtxtest::WaitFor([&] { return waiter.entered.load() != -1; }));
}

} // namespace
