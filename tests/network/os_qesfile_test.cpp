// The service's shared files and its online file, with a second process holding the locks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosmonitoronline.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace {

// Holds a record lock on byte 0 of a file until killed, and says so in a marker file.
const char* const kHolder = R"(
import fcntl, sys, time
handle = open(sys.argv[1], "a+")
fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
open(sys.argv[2], "w").write("held")
time.sleep(120)
)";

// Tries byte 0 once and writes "free" or "busy".
const char* const kProbe = R"(
import fcntl, sys
handle = open(sys.argv[1], "a+")
try:
    fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
    open(sys.argv[2], "w").write("free")
except OSError:
    open(sys.argv[2], "w").write("busy")
)";

std::string PathOf(EOSPATH id)
{
    char path[512] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, id), OS_STS_SUCCESS);
    return path;
}

std::string Probe(const std::string& path)
{
    const std::string marker = "/tmp/probe.result";
    std::remove(marker.c_str());
    vtxtest::Peer probe;
    EXPECT_TRUE(probe.Start(vtxtest::PythonArgs("lock_probe", kProbe, {path, marker})));
    EXPECT_TRUE(vtxtest::Peer::WaitFile(marker));
    return vtxtest::ReadText(marker);
}

// Puts the stand-in service where the installation keeps the real one; its path, for starting it.
std::string InstallStandIn()
{
    const std::string program = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    for (size_t at = 1; at < program.rfind('/'); ++at) {
        if (program[at] == '/')
            ::mkdir(program.substr(0, at).c_str(), 0777);
    }
    ::mkdir(program.substr(0, program.rfind('/')).c_str(), 0777);
    std::ifstream in(vtxtest::BuildDir() + "/tests/usb_qes_standin", std::ios::binary);
    std::ofstream(program, std::ios::binary | std::ios::trunc) << in.rdbuf();
    EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
    return program;
}

bool WaitServiceRunning(bool running)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (COsUsb::IsQeScannerServiceRunning() != running) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class ServiceFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("VTX_FORCEPROBE", "1", 1); // the service's lists, without asking a device library
        OsServicesStart(nullptr, false, nullptr);
        m_lists = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
        m_online = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE);
        // Root and roaming folders coincide here, so every kind lives once, at its path.
        char probe[512];
        std::snprintf(probe, sizeof probe, "%s/x.filter", m_lists.c_str());
        ASSERT_FALSE(COsCfg::FixLocalLogPath(probe, sizeof probe, "vtx_alpha", false, false));
    }
    void TearDown() override { OsServicesStop(); }

    std::string m_lists;
    std::string m_online;
};

TEST_F(ServiceFiles, EveryKindIsWrittenAndReadAtItsPath)
{
    for (const char* name :
         {"usb.list", "USB.LIST", "vtx_alpha.filter", "vtx_alpha.pnp.list", "pnp.list", "vtx_alpha.buttons"}) {
        const std::string path = m_lists + "/" + name;
        ASSERT_EQ(QesWriteFile(path.c_str(), name, false, true, 1000), OS_STS_SUCCESS) << name;
        EXPECT_EQ(vtxtest::ReadText(path), name);
        char* text = nullptr;
        unsigned long length = 0;
        ASSERT_EQ(QesReadFile(path.c_str(), &text, false, 0, &length, 1000), OS_STS_SUCCESS) << name;
        EXPECT_EQ(std::string(text, length), name);
        g_posmem->Free(text, __FILE__, __LINE__);
    }
    const std::string path = m_lists + "/user.list";
    EXPECT_EQ(QesWriteFile(path.c_str(), "same", false, false, -1, 0, false, OS_FILEREDIRECTION_NORMAL, true),
              OS_STS_UPDATE);
    EXPECT_EQ(QesWriteFile(path.c_str(), "same", false, false, -1, 0, false, OS_FILEREDIRECTION_NORMAL, true),
              OS_STS_SUCCESS);
    EXPECT_EQ(QesWriteFile(path.c_str(), "+more", false, false, -1, 0, true), OS_STS_SUCCESS);
    // A caller's buffer is filled and cut, terminated, at its size.
    char small[5] = {};
    char* buffer = small;
    unsigned long length = 0;
    EXPECT_EQ(QesReadFile(path.c_str(), reinterpret_cast<char**>(buffer), false, sizeof small, &length, -1),
              OS_STS_SUCCESS);
    EXPECT_STREQ(small, "same");
    char* missing = nullptr;
    EXPECT_EQ(QesReadFile((m_lists + "/none.list").c_str(), &missing, true, 0, &length, -1), OS_STS_FILE_NOTFOUND);
}

TEST_F(ServiceFiles, FailuresAndLocksOfOtherProcessesAreReported)
{
    // A service file whose first path cannot be written is a failure.
    EXPECT_NE(QesWriteFile((m_lists + "/missing/usb.list").c_str(), "x", true, false, -1), OS_STS_SUCCESS);
    const std::string longPath = m_lists + "/" + std::string(600, 'a') + ".filter";
    EXPECT_EQ(QesWriteFile(longPath.c_str(), "x", true, false, -1), OS_STS_FAIL);
    const std::string path = m_lists + "/net.list";
    ASSERT_EQ(QesWriteFile(path.c_str(), "<devicelist/>", false, false, -1), OS_STS_SUCCESS);
    const std::string marker = "/tmp/holder.ready";
    vtxtest::Peer holder;
    ASSERT_TRUE(holder.Start(vtxtest::PythonArgs("lock_holder", kHolder, {path, marker})));
    ASSERT_TRUE(vtxtest::Peer::WaitFile(marker));
    char* text = nullptr;
    unsigned long length = 0;
    EXPECT_NE(QesReadFile(path.c_str(), &text, true, 0, &length, 200), OS_STS_SUCCESS);
    EXPECT_NE(QesWriteFile(path.c_str(), "late", true, false, 200), OS_STS_SUCCESS);
    EXPECT_EQ(vtxtest::ReadText(path), "<devicelist/>");
    holder.Stop();
    EXPECT_EQ(QesWriteFile(path.c_str(), "now", true, false, 200), OS_STS_SUCCESS);
}

TEST_F(ServiceFiles, TheServiceHoldsItsOnlineFileWhileItMonitors)
{
    COsMonitorOnline service(OS_USBMONITORMODE_MONITOR);
    EXPECT_FALSE(service.IsOnline());
    service.SetOnline();
    EXPECT_TRUE(service.IsOnline());
    EXPECT_TRUE(COsFile::Exists(m_online.c_str()));
    EXPECT_EQ(Probe(m_online), "busy");
    service.SetOnline();
    EXPECT_TRUE(service.IsOnline());
    service.SetOffline();
    EXPECT_FALSE(service.IsOnline());
    EXPECT_FALSE(COsFile::Exists(m_online.c_str()));
    // Only the service's role goes online.
    COsMonitorOnline client(OS_USBMONITORMODE_REGISTERCALLBACK);
    client.SetOnline();
    EXPECT_FALSE(COsFile::Exists(m_online.c_str()));
}

TEST_F(ServiceFiles, ClientsTestFileOpenAndLockAsConfigured)
{
    vtxtest::WriteText(m_online, "");
    const std::string program = InstallStandIn();
    vtxtest::Peer service;
    {
        // Whatever the file says, a service that does not run is offline.
        COsMonitorOnline client(OS_USBMONITORMODE_REGISTERCALLBACK);
        EXPECT_FALSE(client.IsOnline());
    }
    ASSERT_TRUE(service.Start({program, "-d"}));
    ASSERT_TRUE(WaitServiceRunning(true));
    {
        // Default "1": an existing file that opens is online, locked or not.
        COsMonitorOnline client(OS_USBMONITORMODE_REGISTERCALLBACK);
        EXPECT_TRUE(client.IsOnline());
        g_poscfg->Set(1, OS_CFG_TAG_FORCEQESTESTONLINE, "2", false);
        EXPECT_TRUE(client.IsOnline());
        // "3": the lock must be held by another process; a stale file is offline after the wait.
        g_poscfg->Set(1, OS_CFG_TAG_FORCEQESTESTONLINE, "3", false);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.IsOnline());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
        const std::string marker = "/tmp/online.held";
        vtxtest::Peer holder;
        ASSERT_TRUE(holder.Start(vtxtest::PythonArgs("lock_holder", kHolder, {m_online, marker})));
        ASSERT_TRUE(vtxtest::Peer::WaitFile(marker));
        EXPECT_TRUE(client.IsOnline());
        holder.Stop();
        // A client's stop never deletes the service's file.
        client.SetOffline();
        EXPECT_TRUE(COsFile::Exists(m_online.c_str()));
        EXPECT_FALSE(client.IsOnline());
    }
    COsMonitorOnline unknown(static_cast<EOSUSBMONITORMODE>(9));
    EXPECT_FALSE(unknown.IsOnline());
    g_poscfg->Set(1, OS_CFG_TAG_FORCEQESTESTONLINE, "1", false);
    std::remove(m_online.c_str());
    COsMonitorOnline late(OS_USBMONITORMODE_CONFIGURE);
    EXPECT_FALSE(late.IsOnline());
}

} // namespace
