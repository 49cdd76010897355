// The scanner service's files that clients trust, when the service runs as root beside another user: the online
// file and the lists are the service's alone, whatever the user put there first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmonitoronline.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "os_test_otheruser.h"
#include "os_test_sandbox.h"

namespace {

using vtxtest::AsNobody;
using vtxtest::OwnerOf;

// Runs the service's file writers as root after another user has put world-writable files at the
// same paths, and checks owner, mode and access afterwards. SetUp starts the services, looks up
// both paths and opens the lists folder to everyone, so that AsNobody can plant files there. The
// tests then write through COsMonitorOnline or QesWriteFile and inspect what is left on disk.
// gtest runs TearDown even after a skipped SetUp, so it checks g_poscfg before stopping anything.
std::string PathOf(EOSPATH id)
{
    char path[512] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, id), OS_STS_SUCCESS);
    return path;
}

// lstat does not follow a link, so a link left at the path cannot pass with the mode of its
// target. A missing file gives 0, which matches none of the modes the tests expect.
mode_t ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether nobody could open the file for writing.
bool NobodyMayWrite(const std::string& path)
{
    // Opened without O_CREAT, so a missing file counts as not writable, just like a refused one.
    return AsNobody([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        return fd >= 0 && close(fd) == 0;
    });
}

class ServiceFilesRootSafety : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!vtxtest::RealRoot())
            GTEST_SKIP() << "needs the machine's real root beside another user";
        setenv("VTX_FORCEPROBE", "1", 1);
        OsServicesStart(nullptr, false, nullptr);
        m_lists = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
        m_online = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE);
        (void)COsFile::Create(m_lists.c_str());
        // Mode 1777 lets every user create files here, while the sticky bit keeps ordinary users
        // from removing files of others.
        ASSERT_EQ(std::system(("chmod 1777 " + m_lists).c_str()), 0);
    }
    void TearDown() override
    {
        if (g_poscfg != nullptr)
            OsServicesStop();
    }
    std::string m_lists;
    std::string m_online;
};

TEST_F(ServiceFilesRootSafety, TheOnlineFileIsTheServicesAlone)
{
    ASSERT_TRUE(AsNobody([&] {
        std::ofstream(m_online) << "planted";
        return chmod(m_online.c_str(), 0666) == 0;
    }));
    COsMonitorOnline service(OS_USBMONITORMODE_MONITOR);
    service.SetOnline();
    ASSERT_TRUE(service.IsOnline());
    EXPECT_EQ(OwnerOf(m_online), 0u);
    EXPECT_EQ(ModeOf(m_online), 0644u);
    EXPECT_FALSE(NobodyMayWrite(m_online));
    // Deleting depends on the folder and not on the file's mode, so 0644 alone would not prove
    // this.
    EXPECT_FALSE(AsNobody([&] { return unlink(m_online.c_str()) == 0; }));
    // Comes last, because going offline removes the file checked above.
    service.SetOffline();
}

TEST_F(ServiceFilesRootSafety, TheServicesListsAreItsAloneAndOtherFilesStayShared)
{
    for (const char* name : {"usb.list", "net.list", "user.list"}) {
        SCOPED_TRACE(name);
        const std::string path = m_lists + "/" + name;
        ASSERT_TRUE(AsNobody([&] {
            std::ofstream(path) << "<planted/>";
            return chmod(path.c_str(), 0666) == 0;
        }));
        ASSERT_EQ(QesWriteFile(path.c_str(), "<list/>", false, true, 1000), OS_STS_SUCCESS);
        EXPECT_EQ(Read(path), "<list/>");
        EXPECT_EQ(OwnerOf(path), 0u);
        EXPECT_EQ(ModeOf(path), 0644u);
        EXPECT_FALSE(NobodyMayWrite(path));
        // Written again, it stays closed.
        ASSERT_EQ(QesWriteFile(path.c_str(), "<list2/>", false, true, 1000), OS_STS_SUCCESS);
        EXPECT_EQ(ModeOf(path), 0644u);
    }
    // A filter is written in place by every user's processes.
    const std::string filter = m_lists + "/vtx_alpha.filter";
    // Same folder and same call as for the lists: the name alone makes the mode 0666 instead of
    // 0644.
    ASSERT_EQ(QesWriteFile(filter.c_str(), "<filter/>", false, true, 1000), OS_STS_SUCCESS);
    EXPECT_EQ(ModeOf(filter), 0666u);
    EXPECT_TRUE(NobodyMayWrite(filter));
}

} // namespace
