// A log file that cannot be opened: only folders inside the writeable root are opened up, never through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_services.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

void MakeFolder(const std::string& path, mode_t mode)
{
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
}

} // namespace

TEST(LogWiden, OnlyFoldersInsideTheWriteableRootAreOpenedUp)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poslog, nullptr);
    char root[512] = {};
    ASSERT_EQ(COsCfg::GetPath(root, sizeof root, OS_PATH_WRITEABLE_FOLDER_ROOT), OS_STS_SUCCESS);
    ASSERT_GT(std::string(root).size(), 1u);

    const std::string inside = std::string(root) + "/widentest";
    MakeFolder(inside, 0755);
    MakeFolder(inside + "/private", 0700);
    const std::string outside = "/tmp/widenhome";
    MakeFolder(outside, 0700);
    MakeFolder("/tmp/widenlinked", 0700);
    ASSERT_EQ(symlink("/tmp/widenlinked", (inside + "/link").c_str()), 0);

    // Once the log has written somewhere, a missing folder is met at the open, which then widens and retries.
    g_poslog->Setup((inside + "/first.log").c_str(), 1, nullptr, nullptr);
    g_poslog->Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "first");
    const std::string attempts[] = {inside + "/private/missing/x.log", outside + "/missing/x.log",
                                    inside + "/link/missing/x.log"};
    for (const std::string& path : attempts) {
        g_poslog->Setup(path.c_str(), 1, nullptr, nullptr);
        g_poslog->Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "cannot be opened");
    }
    EXPECT_EQ(ModeOf(inside + "/private"), 0755u);
    EXPECT_EQ(ModeOf(outside), 0700u);
    EXPECT_EQ(ModeOf("/tmp/widenlinked"), 0700u);
    OsServicesStop();
}
