// The scanner service: detection, one start for clients that ask at the same time, the start throttle, the
// program-info hand-over, and the lock-file check that must not drop our own locks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/service/os_qesservice.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_sandbox.h"
#include "transport/os_cosusb_lockfiles.h"

// POSIX leaves it to the program to declare this. The spawned clients get it, and with it the VTX_
// variables that the tests set.
extern char** environ;

namespace {

const std::string kRecord = "/tmp/qes-starts.log";

// A file that cannot be opened reads as "", which makes Starts answer an empty list before the
// first start.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void MakeFolders(const std::string& path)
{
    // Begins at 1 to pass over the leading slash and creates each prefix in turn: "/tmp/busy"
    // gives "/tmp", then "/tmp/busy". The result of mkdir is ignored, because a folder that exists
    // already is fine.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/')
            ::mkdir(path.substr(0, at).c_str(), 0777);
    }
}

// The buffer starts zeroed, so a path that is not filled in comes back empty.
std::string PathOf(EOSPATH id)
{
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, id);
    return path;
}

// Puts the stand-in service where the installation keeps the real one.
void InstallStandIn()
{
    const std::string program = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    ASSERT_FALSE(program.empty());
    MakeFolders(program.substr(0, program.rfind('/')));
    std::ifstream in(vtxtest::BuildDir() + "/tests/usb_qes_standin", std::ios::binary);
    // The stream is a temporary and closes at the end of this statement. The copy must be complete
    // and no longer open for writing before it is run, as Linux refuses to execute a file that
    // someone has open for writing.
    std::ofstream(program, std::ios::binary | std::ios::trunc) << in.rdbuf();
    // A file made by a stream has no execute permission, so it is added here.
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    MakeFolders(PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE));
}

std::vector<pid_t> Starts()
{
    std::vector<pid_t> pids;
    std::istringstream lines(ReadAll(kRecord));
    long pid = 0;
    std::string argument;
    while (lines >> pid >> argument) {
        EXPECT_EQ(argument, "-d");
        pids.push_back(pid_t(pid));
    }
    return pids;
}

// A started stand-in records itself once it runs, which may be well after its start returned.
size_t WaitStarts(size_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Starts().size() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counts again instead of answering the number asked for: the result is higher when more
    // starts were recorded, and lower when the time ran out.
    return Starts().size();
}

void EndStandIns()
{
    for (const pid_t pid : Starts()) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class UsbService : public ::testing::Test
{
protected:
    // The services are left for each test to start, so that a test can change these variables
    // first.
    void SetUp() override
    {
        setenv("VTX_TEST_QESRECORD", kRecord.c_str(), 1);
        setenv("VTX_FORCEPROBE", "1", 1); // the service's lists, without asking a device library
        ::unlink(kRecord.c_str());
    }
    void TearDown() override { EndStandIns(); }
};

TEST_F(UsbService, NotInstalledStaysUnusableForTheProcess)
{
    OsServicesStart(nullptr, false, nullptr);
    // Starts as true, so the check below proves that the call wrote false.
    bool net = true;
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, &net), 0);
    EXPECT_FALSE(net);
    InstallStandIn();
    // The program is in place by now, yet the answer stays 0: the first answer is kept.
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, nullptr), 0);
    EXPECT_FALSE(COsUsb::IsQeScannerServiceRunning(nullptr));
    COsUsb::StartQescannerserviceDesktop(100, false);
    EXPECT_TRUE(Starts().empty());
    OsServicesStop();
}

TEST_F(UsbService, ForceProbeOneAnswersOneThenTheRunningCheck)
{
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    bool net = false;
    // An answer of 1 means that the service can be used but is not running; once it runs, the
    // answer is 2.
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, &net), 1);
    EXPECT_TRUE(net);
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, nullptr), 1);
    EXPECT_FALSE(COsUsb::IsQeScannerServiceRunning(nullptr));
    COsUsb::StartQescannerserviceDesktop(300, false);
    ASSERT_EQ(WaitStarts(1), 1u);
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, nullptr), 2);
    uint64_t pid = 0;
    EXPECT_TRUE(COsUsb::IsQeScannerServiceRunning(&pid));
    EXPECT_EQ(pid, uint64_t(Starts()[0]));
    OsServicesStop();
}

TEST_F(UsbService, ForceProbeZeroTakesTheLegacyPathForGood)
{
    setenv("VTX_FORCEPROBE", "0", 1);
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    bool net = true;
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, &net), 0);
    EXPECT_FALSE(net);
    // The variable is back at 1, but the choice was made at the first question and is not made
    // again.
    setenv("VTX_FORCEPROBE", "1", 1);
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, nullptr), 0);
    COsUsb::StartQescannerserviceDesktop(100, false);
    EXPECT_TRUE(Starts().empty());
    OsServicesStop();
}

TEST_F(UsbService, OtherLevelsAskTheDeviceLibraryUnlessATestToolStandsIn)
{
    setenv("VTX_FORCEPROBE", "3", 1);
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    // No device library is installed, so it cannot say that it uses the service.
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, nullptr), 0);
    OsServicesStop();
}

TEST_F(UsbService, ATestToolStandingInSkipsTheDeviceLibrary)
{
    setenv("VTX_FORCEPROBE", "3", 1);
    setenv("VTX_LEXTSTASQESCANNERSERVICE", "1", 1);
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    EXPECT_EQ(COsUsb::IsQeScannerServiceAvailable(false, nullptr), 1);
    // The stand-in tool counts as the running service.
    EXPECT_TRUE(COsUsb::IsQeScannerServiceRunning(nullptr));
    OsServicesStop();
}

// Uses separate processes, so a lock or flag inside one process would not be enough to pass.
TEST_F(UsbService, TwoClientsAskingAtOnceStartTheServiceOnce)
{
    // The services are needed here only to find the paths for the installation. They are stopped
    // before the clients run, so the starts come from the clients alone.
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    OsServicesStop();
    const std::string client = vtxtest::BuildDir() + "/tests/usb_startqes_client";
    std::vector<pid_t> clients;
    for (int i = 0; i < 2; ++i) {
        // An array instead of a literal, because argv takes pointers to writable characters.
        char wait[] = "1500";
        char* argv[] = {const_cast<char*>(client.c_str()), wait, nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, client.c_str(), nullptr, nullptr, argv, environ), 0);
        // Both clients are spawned before either is waited for; otherwise they would run one after
        // the other.
        clients.push_back(pid);
    }
    for (const pid_t pid : clients) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(WaitStarts(1), 1u) << ReadAll(kRecord);
    // A third client finds it running and starts nothing.
    char wait[] = "100";
    char* argv[] = {const_cast<char*>(client.c_str()), wait, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, client.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(Starts().size(), 1u) << ReadAll(kRecord);
}

TEST_F(UsbService, TwoThreadsAskingAtOnceStartTheServiceOnce)
{
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    // A start stamps this variable, and a recent stamp holds back another start. Without the
    // stamp, nothing but the guard between the threads can stop the second one.
    unsetenv("VTX_QESSTARTED");
    std::thread first([] { COsUsb::StartQescannerserviceDesktop(1500, false); });
    std::thread second([] { COsUsb::StartQescannerserviceDesktop(1500, false); });
    first.join();
    second.join();
    EXPECT_EQ(WaitStarts(1), 1u) << ReadAll(kRecord);
    // Give a wrongly started second one time to record itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Starts().size(), 1u) << ReadAll(kRecord);
    OsServicesStop();
}

TEST_F(UsbService, SecondStartWithinThirtySecondsOnlyHandsOverProgramInfo)
{
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, "/opt/x/app", false), OS_STS_SUCCESS);
    const std::string buttons = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
    ASSERT_NE(buttons.find(".buttons"), std::string::npos) << buttons;
    MakeFolders(buttons.substr(0, buttons.rfind('/')));
    std::ofstream(buttons) << "<buttons/>";
    // The program info lies beside the buttons file under the same base name, with ".buttons"
    // replaced by ".programinfo".
    const std::string info = buttons.substr(0, buttons.rfind(".buttons")) + ".programinfo";
    setenv("VTX_TEST_QESPROGRAMINFO", info.c_str(), 1);

    unsetenv("VTX_QESSTARTED");
    COsUsb::StartQescannerserviceDesktop(200, true);
    ASSERT_EQ(WaitStarts(1), 1u);
    // The service has read and deleted it before the start returned.
    EXPECT_FALSE(COsFile::Exists(info.c_str()));
    // The process id is this test's own, since the test itself is the client that asks for the
    // start.
    const std::string expected = "<programinfo>\n\t<path><![CDATA[/opt/x/app]]></path>\n\t<pid>" +
                                 std::to_string(getpid()) + "</pid>\n</programinfo>\n";
    EXPECT_EQ(ReadAll(info + ".seen"), expected);
    // The second half depends on this stamp: it is what marks the start as recent.
    ASSERT_NE(std::getenv("VTX_QESSTARTED"), nullptr);

    // Gone again, but started moments ago: no new start, the program info still goes over.
    EndStandIns();
    ::unlink((info + ".seen").c_str());
    // Takes the place of the ended service: it waits up to 300 times 10 ms for the file and
    // deletes it, as the service would.
    std::thread consumer([&] {
        for (int i = 0; i < 300 && !COsFile::Exists(info.c_str()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::unlink(info.c_str());
    });
    COsUsb::StartQescannerserviceDesktop(200, true);
    consumer.join();
    // The record still holds the line of the first start, so a count of 1 means that nothing was
    // added.
    EXPECT_EQ(Starts().size(), 1u);
    OsServicesStop();
}

// Only a 0 turns the start off; an empty setting keeps it on, as the setting is by default.
TEST_F(UsbService, OnlyAZeroSettingTurnsTheStartOff)
{
    OsServicesStart(nullptr, false, nullptr);
    InstallStandIn();
    // A stamp from elsewhere would make the checks below meaningless, as they read it to tell
    // whether a start was made.
    unsetenv("VTX_QESSTARTED");
    ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCESTARTDESKTOPQESCANNERSERVICE, "0", false),
              OS_STS_SUCCESS);
    COsUsb::StartQescannerserviceDesktop(200, false);
    // A start stamps the environment before it returns.
    EXPECT_EQ(std::getenv("VTX_QESSTARTED"), nullptr);
    ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCESTARTDESKTOPQESCANNERSERVICE, "", false),
              OS_STS_SUCCESS);
    COsUsb::StartQescannerserviceDesktop(200, false);
    EXPECT_NE(std::getenv("VTX_QESSTARTED"), nullptr);
    EXPECT_EQ(WaitStarts(1), 1u) << ReadAll(kRecord);
    OsServicesStop();
}

// A process that holds a write lock on byte 0 of path until it is ended.
pid_t HoldLock(const std::string& path)
{
    // The child reports through this pipe once it has tried the lock, so the caller does not go on
    // before the lock is held.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
        struct flock range
        {
        };
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        // The rest of the structure is zero, so the range begins at offset 0 and covers one byte.
        range.l_len = 1;
        // A lock of this kind belongs to the process and ends with it, which is why the child
        // pauses after its report instead of returning.
        const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = '0';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // On success the caller owns the child and has to end it and wait for it.
    return ok == '1' ? pid : -1;
}

// Whether another process finds byte 0 of path locked.
bool LockedForOthers(const std::string& path)
{
    // F_GETLK does not report locks held by the asking process itself, so the question has to come
    // from another process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct flock range
        {
        };
        // A read lock conflicts only with a write lock. If nothing is in the way, F_GETLK changes
        // the type to F_UNLCK.
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        range.l_len = 1;
        ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &range) == 0 && range.l_type != F_UNLCK ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only exit code 1 means locked; a file that the child could not open counts as not locked.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(UsbBusy, OtherProcessesLocksCountOursAreKept)
{
    OsServicesStart(nullptr, false, nullptr);
    const std::string folder = "/tmp/busy/device";
    MakeFolders(folder);
    MakeFolders("/tmp/busy/other");
    // A folder that exists but is not named "device" answers -1, and so does a missing one whose
    // name ends that way. The folder without locks answers 0.
    EXPECT_EQ(COsUsb::IsBusy("/tmp/busy/other"), -1);
    EXPECT_EQ(COsUsb::IsBusy("/tmp/busy/missingdevice"), -1);
    EXPECT_EQ(COsUsb::IsBusy(folder.c_str()), 0);

    // Our own connection's lock file: looked past, and still locked afterwards.
    const std::string own = folder + "/own.lock";
    const int fd = ::open(own.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    struct flock range
    {
    };
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &range), 0);
    // Closing any descriptor of a file drops all locks of this kind that the process holds on it.
    // The check must therefore know our own files and not open and close them; this call registers
    // the file.
    OsUsbLockFileOpened(own.c_str());
    EXPECT_EQ(COsUsb::IsBusy(folder.c_str()), 0);
    EXPECT_TRUE(LockedForOthers(own));
    std::ofstream(folder + "/free.lock") << "";
    // A lock file that nobody holds does not make the folder busy, and a slash at the end of the
    // path is accepted.
    EXPECT_EQ(COsUsb::IsBusy((folder + "/").c_str()), 0);

    const pid_t holder = HoldLock(folder + "/held.lock");
    ASSERT_GT(holder, 0);
    EXPECT_EQ(COsUsb::IsBusy(folder.c_str()), 1);
    // The scan has just met a foreign lock in the same folder; our own must have survived that as
    // well.
    EXPECT_TRUE(LockedForOthers(own));
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
    // The file held.lock is still there, but its lock ended with the process: the lock counts, not
    // the file.
    EXPECT_EQ(COsUsb::IsBusy(folder.c_str()), 0);
    OsUsbLockFileClosed(own.c_str());
    ::close(fd);
    OsServicesStop();
}

TEST(UsbBusy, PcidFileAndTestToolSwitch)
{
    OsServicesStart(nullptr, false, nullptr);
    const std::string path = COsUsb::GetPcidFilePath();
    EXPECT_TRUE(path.ends_with("/qescannerservice/filters/pcid.txt")) << path;
    // Asking for the path also leaves its folder in place; the test has not made it.
    EXPECT_TRUE(COsFile::Exists(path.substr(0, path.rfind('/')).c_str()));
    EXPECT_EQ(COsUsb::GetPcidFilePath(), COsUsb::GetPcidFilePath());
    // A value of 2 turns the switch on just as 1 does.
    setenv("VTX_LEXTSTASQESCANNERSERVICE", "2", 1);
    EXPECT_TRUE(IsLexTstAsQeScannerService());
    setenv("VTX_LEXTSTASQESCANNERSERVICE", "0", 1);
    EXPECT_TRUE(IsLexTstAsQeScannerService()); // read once
    uint64_t pid = 7;
    EXPECT_FALSE(COsUsb::IsInstallerRunning(0, &pid));
    // Set to 7 before, so the 0 was written by the call even though no installer runs.
    EXPECT_EQ(pid, 0u);
    EXPECT_FALSE(COsUsb::IsInstallerRunning(1, &pid));
    EXPECT_FALSE(COsUsb::IsInstallerRunning(2, &pid));
    OsServicesStop();
}

} // namespace
