// The walk into the shared folders, as root, while the user nobody plants links, folders, pipes and files there.
#include "runtime/os_cosfile_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile_fixture.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace {

using vtxfiletest::ModeOf;
using vtxfiletest::PathExists;
using vtxfiletest::ReadAll;
using vtxfiletest::WriteAll;

constexpr uid_t kNobody = 65534;

// Runs the step as nobody in a child; true when it succeeded there.
bool AsNobody(const std::function<bool()>& step)
{
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                        setresuid(kNobody, kNobody, kNobody) == 0 && step();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uid_t OwnerOf(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
}

class FileWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vtxtest::RealRoot())
            GTEST_SKIP() << "needs the machine's real root beside another user";
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        ASSERT_EQ(std::system("rm -rf /var/walkroot /var/private && mkdir -p /var/walkroot /var/private && "
                              "chmod 1777 /var/walkroot && chmod 0700 /var/private && "
                              "echo secret > /var/private/secret && chmod 0600 /var/private/secret"),
                  0);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH, "/var/walkroot", false);
        umask(022);
    }
    void TearDown() override
    {
        if (g_poscfg != nullptr)
            g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH, "", false);
        OsServicesStop();
    }
    // Nothing in the root-only folder was made, changed or opened up.
    void ExpectPrivateUntouched()
    {
        EXPECT_EQ(ReadAll("/var/private/secret"), "secret\n");
        EXPECT_EQ(ModeOf("/var/private/secret"), 0600u);
        EXPECT_FALSE(PathExists("/var/private/new"));
        EXPECT_FALSE(PathExists("/var/private/b"));
    }
};

TEST_F(FileWalk, NothingPlantedIsFollowed)
{
    struct Case
    {
        const char* name;
        const char* plant; // shell run as nobody inside /var/walkroot
        const char* path;  // what root then writes
    };
    const Case cases[] = {
        {"link at the first level", "ln -s /var/private a", "/var/walkroot/a/new"},
        {"link at a middle level", "mkdir -m 777 a && ln -s /var/private a/b", "/var/walkroot/a/b/c/new"},
        {"link at the last part", "ln -s /var/private/secret list", "/var/walkroot/list"},
        {"dangling link at the last part", "ln -s /var/private/new list", "/var/walkroot/list"},
        {"link to a folder where a file is", "mkdir -m 777 a && ln -s /var/private a/b", "/var/walkroot/a/b"},
        {"a pipe at the last part", "mkfifo -m 666 list", "/var/walkroot/list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system("rm -rf /var/walkroot/* /var/private/new /var/private/b"), 0);
        ASSERT_TRUE(AsNobody([&] { return chdir("/var/walkroot") == 0 && std::system(c.plant) == 0; }));
        const std::string path = c.path;
        bool created = false;
        const int fd = vtxwalk::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, &created);
        if (fd >= 0) {
            (void)write(fd, "x", 1);
            close(fd);
        }
        EXPECT_LT(fd, 0);
        EXPECT_FALSE(created);
        (void)vtxwalk::Chmod(path.c_str(), 0666);
        EXPECT_NE(vtxwalk::Replace((path + "/x").c_str(), "x", 0644), 0);
        EXPECT_NE(vtxwalk::MakeFolders((path + "/d").c_str(), 0777), 0);
        ExpectPrivateUntouched();
    }
}

TEST_F(FileWalk, SwappedFolderKeepsTheHeldOne)
{
    ASSERT_EQ(vtxwalk::MakeFolders("/var/walkroot/made/lists", vtxwalk::kSharedFolderMode), 0);
    EXPECT_EQ(ModeOf("/var/walkroot/made"), 01777u);
    EXPECT_EQ(ModeOf("/var/walkroot/made/lists"), 01777u);
    // The user's own folder: theirs to rename, however root holds it.
    ASSERT_TRUE(AsNobody([] { return mkdir("/var/walkroot/lists", 0777) == 0; }));
    vtxwalk::OsWalkPlace place;
    ASSERT_TRUE(vtxwalk::HoldParent("/var/walkroot/lists/user.list", false, 0, place));
    ASSERT_TRUE(AsNobody([] {
        return rename("/var/walkroot/lists", "/var/walkroot/old") == 0 &&
               symlink("/var/private", "/var/walkroot/lists") == 0;
    }));
    const int fd = vtxwalk::OpenAt(place, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(PathExists("/var/walkroot/old/user.list"));
    // A fresh walk meets the link and stops; delete, rename and mode change go nowhere.
    EXPECT_LT(vtxwalk::Open("/var/walkroot/lists/secret", O_RDWR, 0), 0);
    EXPECT_NE(vtxwalk::Unlink("/var/walkroot/lists/secret"), 0);
    EXPECT_NE(vtxwalk::Rename("/var/walkroot/lists/secret", "/var/walkroot/stolen"), 0);
    EXPECT_NE(vtxwalk::Chmod("/var/walkroot/lists/secret", 0666), 0);
    EXPECT_NE(vtxwalk::Rename("/var/walkroot/old/user.list", "/var/walkroot/lists/secret"), 0);
    ExpectPrivateUntouched();
    EXPECT_TRUE(PathExists("/var/private/secret"));
    // Deleting the link removes only the link.
    EXPECT_EQ(vtxwalk::Unlink("/var/walkroot/lists"), 0);
    EXPECT_TRUE(PathExists("/var/private/secret"));
}

TEST_F(FileWalk, AnotherOwnersFileIsWrittenInPlaceOrReplaced)
{
    ASSERT_TRUE(AsNobody([] {
        WriteAll("/var/walkroot/shared.txt", "theirs");
        return chmod("/var/walkroot/shared.txt", 0666) == 0;
    }));
    // A file made for all to write is written in place: it stays its maker's.
    bool created = true;
    const int fd = vtxwalk::Open("/var/walkroot/shared.txt", O_WRONLY | O_CREAT | O_APPEND, 0666, &created);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(created);
    EXPECT_FALSE(vtxwalk::OwnedAndGuarded(fd, 0));
    ASSERT_EQ(write(fd, "+root", 5), 5);
    close(fd);
    EXPECT_EQ(ReadAll("/var/walkroot/shared.txt"), "theirs+root");
    EXPECT_EQ(OwnerOf("/var/walkroot/shared.txt"), kNobody);
    // Exclusive creation does not take it over.
    EXPECT_LT(vtxwalk::Open("/var/walkroot/shared.txt", O_WRONLY | O_CREAT | O_EXCL, 0644), 0);
    // A file that others trust replaces it wholly, and the user can take it back no more in the sticky folder.
    ASSERT_EQ(vtxwalk::Replace("/var/walkroot/shared.txt", "root's", 0644), 0);
    EXPECT_EQ(OwnerOf("/var/walkroot/shared.txt"), 0u);
    EXPECT_EQ(ModeOf("/var/walkroot/shared.txt"), 0644u);
    EXPECT_EQ(ReadAll("/var/walkroot/shared.txt"), "root's");
    const int reread = vtxwalk::Open("/var/walkroot/shared.txt", O_RDONLY, 0);
    EXPECT_TRUE(vtxwalk::OwnedAndGuarded(reread, 0));
    close(reread);
    EXPECT_FALSE(AsNobody([] {
        WriteAll("/var/walkroot/mine", "evil");
        return rename("/var/walkroot/mine", "/var/walkroot/shared.txt") == 0 || unlink("/var/walkroot/shared.txt") == 0;
    }));
    EXPECT_EQ(ReadAll("/var/walkroot/shared.txt"), "root's");
}

TEST_F(FileWalk, PathsOutsideTheRootsOpenAsNamed)
{
    ASSERT_EQ(symlink("/var/private", "/var/door"), 0);
    const int fd = vtxwalk::Open("/var/door/new", O_WRONLY | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(PathExists("/var/private/new"));
    (void)unlink("/var/private/new");
    (void)unlink("/var/door");
    std::string root;
    std::string rest;
    EXPECT_TRUE(vtxwalk::SplitBelowRoot("/var/walkroot//a/./b/", root, rest));
    EXPECT_EQ(root, "/var/walkroot");
    EXPECT_EQ(rest, "a/b");
    EXPECT_FALSE(vtxwalk::SplitBelowRoot("/var/walkroot-other/a", root, rest));
    EXPECT_FALSE(vtxwalk::SplitBelowRoot("/var/walkroot", root, rest));
    EXPECT_FALSE(vtxwalk::SplitBelowRoot("/var/walkroot/../x", root, rest));
}

} // namespace
