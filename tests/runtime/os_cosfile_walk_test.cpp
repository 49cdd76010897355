// The walk into the shared folders, as root, while the user nobody plants links, folders, pipes and files there.
#include "runtime/os_cosfile_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile_fixture.h"
#include "os_services.h"
#include "os_test_otheruser.h"
#include "os_test_sandbox.h"

namespace {

using vtxfiletest::ModeOf;
using vtxfiletest::PathExists;
using vtxfiletest::ReadAll;
using vtxfiletest::WriteAll;

using vtxtest::AsNobody;
using vtxtest::kNobody;
using vtxtest::OwnerOf;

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

namespace {

// What the service's start and stop clean-up and its list writes do, with the user's folder swapped for a link
// to a root-only one meanwhile.
TEST_F(FileWalk, FileServicesStopAtASwappedFolder)
{
    ASSERT_EQ(std::system("touch /var/private/x.events /var/private/net.list && mkdir /var/private/sub2"), 0);
    ASSERT_TRUE(AsNobody([] { return mkdir("/var/walkroot/lists", 0777) == 0; }));
    ASSERT_TRUE(AsNobody([] {
        return rename("/var/walkroot/lists", "/var/walkroot/old") == 0 &&
               symlink("/var/private", "/var/walkroot/lists") == 0;
    }));
    EXPECT_EQ(COsFile::Delete("/var/walkroot/lists/*.events", OS_FILETYPE_FILE, OS_BOOL_FALSE, true), OS_STS_SUCCESS);
    (void)COsFile::Delete("/var/walkroot/lists/net.list", OS_FILETYPE_FILE, OS_BOOL_FALSE);
    (void)COsFile::Delete("/var/walkroot/lists/sub2", OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
    EXPECT_TRUE(PathExists("/var/private/x.events"));
    EXPECT_TRUE(PathExists("/var/private/net.list"));
    EXPECT_TRUE(PathExists("/var/private/sub2"));
    EXPECT_NE(COsFile::WriteFile("/var/walkroot/lists/secret", "overwritten", true, false, 100), OS_STS_SUCCESS);
    EXPECT_NE(COsFile::WriteFile("/var/walkroot/lists/new", "made", true, false, 100), OS_STS_SUCCESS);
    WriteAll("/var/walkroot/source", "copied");
    EXPECT_NE(COsFile::Copy("/var/walkroot/source", "/var/walkroot/lists/secret", false), OS_STS_SUCCESS);
    EXPECT_NE(COsFile::Move("/var/walkroot/source", "/var/walkroot/lists/secret"), OS_STS_SUCCESS);
    EXPECT_NE(COsFile::SetFileAccess("/var/walkroot/lists/secret", OS_FILEACCESS_READWRITE, false, 0), OS_STS_SUCCESS);
    (void)COsFile::Create("/var/walkroot/lists/b/c");
    struct stat before
    {
    };
    ASSERT_EQ(stat("/var/private/secret", &before), 0);
    OsTimeRecord old{};
    old.u16Year = 2001;
    old.u16Month = 1;
    old.u16Day = 1;
    EXPECT_NE(COsFile::SetFileTimes("/var/walkroot/lists/secret", &old, &old), OS_STS_SUCCESS);
    struct stat after
    {
    };
    ASSERT_EQ(stat("/var/private/secret", &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // A search lists nothing of what the link leads to.
    OsFileInfo info{};
    EXPECT_NE(COsFile::FindFirst("/var/walkroot/lists/*", &info), OS_STS_SUCCESS);
    COsFile::FindClose(&info);
    ExpectPrivateUntouched();
}

TEST_F(FileWalk, SharedFoldersAreMadeStickyAndStayUsable)
{
    ASSERT_EQ(COsFile::Create("/var/walkroot/model/app/log.1"), OS_STS_SUCCESS);
    for (const char* folder : {"/var/walkroot/model", "/var/walkroot/model/app", "/var/walkroot/model/app/log.1"})
        EXPECT_EQ(ModeOf(folder), 01777u) << folder;
    // A file made for all is written in place by another user, and that user's own files stay theirs.
    ASSERT_EQ(COsFile::WriteFile("/var/walkroot/model/app/list", "root", true, false, 100), OS_STS_SUCCESS);
    EXPECT_EQ(ModeOf("/var/walkroot/model/app/list"), 0666u);
    EXPECT_TRUE(AsNobody([] {
        return COsFile::WriteFile("/var/walkroot/model/app/list", "user", true, false, 100) == OS_STS_SUCCESS &&
               COsFile::WriteFile("/var/walkroot/model/app/users", "own", true, false, 100) == OS_STS_SUCCESS &&
               COsFile::Delete("/var/walkroot/model/app/users", OS_FILETYPE_FILE, OS_BOOL_FALSE) == OS_STS_SUCCESS;
    }));
    EXPECT_EQ(ReadAll("/var/walkroot/model/app/list"), "user");
    EXPECT_EQ(OwnerOf("/var/walkroot/model/app/list"), 0u);
    // Root's file is not the user's to remove.
    EXPECT_FALSE(AsNobody([] {
        return COsFile::Delete("/var/walkroot/model/app/list", OS_FILETYPE_FILE, OS_BOOL_FALSE) == OS_STS_SUCCESS;
    }));
    EXPECT_TRUE(PathExists("/var/walkroot/model/app/list"));
}

} // namespace

namespace {

// Root in another user's home (sudo keeps HOME) walks it; the user there follows their own links.
TEST_F(FileWalk, AnotherUsersHomeIsWalked)
{
    ASSERT_EQ(std::system("rm -rf /home/other && mkdir -p /home/other/.config && chown -R nobody /home/other && "
                          "ln -s /var/private /home/other/.config/door && chown -h nobody /home/other/.config/door"),
              0);
    const std::string saved = getenv("HOME") != nullptr ? getenv("HOME") : "";
    setenv("HOME", "/home/other", 1);
    EXPECT_LT(vtxwalk::Open("/home/other/.config/door/new", O_WRONLY | O_CREAT, 0600), 0);
    setenv("HOME", saved.c_str(), 1);
    ExpectPrivateUntouched();
    std::string root;
    std::string rest;
    EXPECT_FALSE(vtxwalk::SplitBelowRoot("/home/other/.config/x", root, rest));
}

} // namespace

namespace {

// A root that lies below another root is walked from the outer one: the levels between are the other user's.
TEST_F(FileWalk, ARootBelowAnotherRootIsReachedByTheWalk)
{
    ASSERT_EQ(std::system("rm -rf /home/other && mkdir -p /home/other && chown nobody /home/other"), 0);
    ASSERT_TRUE(AsNobody([] {
        return mkdir("/home/other/.scannerlogs", 0755) == 0 &&
               symlink("/var/private", "/home/other/.scannerlogs/vantrel") == 0;
    }));
    const std::string saved = getenv("HOME") != nullptr ? getenv("HOME") : "";
    setenv("HOME", "/home/other", 1);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH, "/home/other/.scannerlogs/vantrel", false);
    bool created = false;
    const int fd = vtxwalk::Open("/home/other/.scannerlogs/vantrel/new", O_WRONLY | O_CREAT, 0600, &created);
    if (fd >= 0)
        close(fd);
    EXPECT_LT(fd, 0);
    EXPECT_NE(vtxwalk::MakeFolders("/home/other/.scannerlogs/vantrel/b", 0777), 0);
    setenv("HOME", saved.c_str(), 1);
    ExpectPrivateUntouched();
}

// Links that the library makes on request are made in the held folder, not where a swapped folder leads.
TEST_F(FileWalk, LinksAreMadeInTheHeldFolder)
{
    const auto makeLink = [](const char* link, bool hard) {
        return COsFile::CreateLink("/var/walkroot/source", link, nullptr, nullptr, 0, nullptr, 0, 0, false, false, hard,
                                   nullptr);
    };
    WriteAll("/var/walkroot/source", "x");
    ASSERT_TRUE(AsNobody([] { return symlink("/var/private", "/var/walkroot/lists") == 0; }));
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard" : "symbolic");
        EXPECT_NE(makeLink("/var/walkroot/lists/new", hard), OS_STS_SUCCESS);
        ExpectPrivateUntouched();
    }
    ASSERT_EQ(mkdir("/var/walkroot/own", 0755), 0);
    EXPECT_EQ(makeLink("/var/walkroot/own/soft", false), OS_STS_SUCCESS);
    EXPECT_EQ(makeLink("/var/walkroot/own/hard", true), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll("/var/walkroot/own/soft"), "x");
    EXPECT_EQ(ReadAll("/var/walkroot/own/hard"), "x");
}

// Where the kernel lets any user link another's file (protected_hardlinks off), a second name of root's file in
// a shared folder is not a file root writes through.
TEST_F(FileWalk, AHardLinkToAnotherFileIsNotWrittenThrough)
{
    ASSERT_EQ(link("/var/private/secret", "/var/walkroot/list"), 0);
    for (const int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_RDWR, O_WRONLY | O_APPEND | O_CREAT}) {
        const int fd = vtxwalk::Open("/var/walkroot/list", flags, 0666);
        if (fd >= 0) {
            (void)write(fd, "x", 1);
            close(fd);
        }
        EXPECT_LT(fd, 0) << flags;
    }
    ExpectPrivateUntouched();
    // Reading it lends nothing the reader could not read anyway, and stays allowed.
    const int reader = vtxwalk::Open("/var/walkroot/list", O_RDONLY, 0);
    EXPECT_GE(reader, 0);
    close(reader);
    // A file that all may write keeps its second name usable, as a sync object's are.
    WriteAll("/var/walkroot/sync", "");
    ASSERT_EQ(chmod("/var/walkroot/sync", 0666), 0);
    ASSERT_EQ(link("/var/walkroot/sync", "/var/walkroot/member"), 0);
    const int member = vtxwalk::Open("/var/walkroot/member", O_RDWR, 0);
    EXPECT_GE(member, 0);
    close(member);
}

} // namespace

namespace {

// A failed append gives the package back its old length through the file held open, while the user keeps
// swapping their folder for a link to a root-only one.
TEST_F(FileWalk, AFailedAppendCutsOnlyThePackageItOpened)
{
    ASSERT_EQ(mkdir("/var/walkroot/small", 0755), 0);
    if (mount("tmpfs", "/var/walkroot/small", "tmpfs", 0, "size=128k,mode=1777") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    const std::string kept(300000, 'k');
    WriteAll("/var/private/logs.pkg", kept);
    ASSERT_TRUE(AsNobody([] { return mkdir("/var/walkroot/small/lists", 0777) == 0; }));
    ASSERT_EQ(std::system("mkdir -p /var/src/logs /var/src/big && echo alpha > /var/src/logs/a.txt && "
                          "head -c 400000 /dev/urandom > /var/src/big/noise.bin"),
              0);
    const char* const package = "/var/walkroot/small/lists/logs.pkg";
    COsFile file;
    ASSERT_EQ(file.Package(package, "/var/src/logs", false, OS_FILEPACKAGE_CREATE, true, OS_FILECOMPRESSION_AUTO,
                           nullptr, nullptr),
              OS_STS_SUCCESS);
    const std::string before = ReadAll(package);
    const pid_t swapper = fork();
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            vtxtest::ExitChild(1);
        for (;;) {
            (void)rename("/var/walkroot/small/lists", "/var/walkroot/small/old");
            (void)symlink("/var/private", "/var/walkroot/small/lists");
            (void)unlink("/var/walkroot/small/lists");
            (void)rename("/var/walkroot/small/old", "/var/walkroot/small/lists");
        }
    }
    ASSERT_GT(swapper, 0);
    int failed = 0;
    for (int round = 0; round < 200 && failed < 40 && ReadAll("/var/private/logs.pkg") == kept; ++round) {
        COsFile append;
        if (append.Package(package, "/var/src/big", false, OS_FILEPACKAGE_APPEND, true, OS_FILECOMPRESSION_AUTO,
                           nullptr, nullptr) != OS_STS_SUCCESS)
            ++failed;
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    // The user's folder back in its place, wherever the swapper stopped.
    struct stat named
    {
    };
    if (lstat("/var/walkroot/small/lists", &named) == 0 && S_ISLNK(named.st_mode))
        (void)unlink("/var/walkroot/small/lists");
    (void)rename("/var/walkroot/small/old", "/var/walkroot/small/lists");
    EXPECT_TRUE(ReadAll("/var/private/logs.pkg") == kept) << "root's file keeps its length";
    EXPECT_TRUE(ReadAll(package) == before) << "the package has its old length back";
    EXPECT_GT(failed, 0);
    umount("/var/walkroot/small");
    ExpectPrivateUntouched();
}

} // namespace

namespace {

// A file that others trust is its writer's from the moment the writer takes it over, while another user keeps
// trying to make it first.
TEST_F(FileWalk, ATakenOverNameStaysTheWriters)
{
    const pid_t planter = fork();
    if (planter == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            vtxtest::ExitChild(1);
        for (;;) {
            const int fd = open("/var/walkroot/online", O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                (void)fchmod(fd, 0666);
                close(fd);
            }
        }
    }
    ASSERT_GT(planter, 0);
    int theirs = 0;
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(vtxwalk::TakeOver("/var/walkroot/online"), 0);
        const int fd = vtxwalk::Open("/var/walkroot/online", O_WRONLY | O_CREAT | O_TRUNC, vtxwalk::kTrustedFileMode);
        if (fd < 0 || !vtxwalk::OwnedAndGuarded(fd, 0))
            ++theirs;
        if (fd >= 0)
            close(fd);
        (void)vtxwalk::Unlink("/var/walkroot/online");
    }
    kill(planter, SIGKILL);
    waitpid(planter, nullptr, 0);
    EXPECT_EQ(theirs, 0);
    // A name at the longest a folder takes is taken over as well.
    const std::string longest = "/var/walkroot/" + std::string(NAME_MAX, 'n');
    ASSERT_TRUE(AsNobody([&] {
        WriteAll(longest, "theirs");
        return chmod(longest.c_str(), 0666) == 0;
    }));
    EXPECT_EQ(vtxwalk::TakeOver(longest.c_str()), 0);
    EXPECT_EQ(OwnerOf(longest), 0u);
    EXPECT_EQ(ReadAll(longest), "");
    // A file of the writer's own is kept as it is.
    ASSERT_EQ(vtxwalk::TakeOver("/var/walkroot/online"), 0);
    WriteAll("/var/walkroot/online", "up");
    ASSERT_EQ(vtxwalk::TakeOver("/var/walkroot/online"), 0);
    EXPECT_EQ(ReadAll("/var/walkroot/online"), "up");
}

} // namespace

namespace {

// Without /proc a mode change still reaches only the entry that was looked at, while the user keeps swapping
// their own file for a link to root's.
TEST_F(FileWalk, AModeChangeWithoutProcFollowsNoSwappedLink)
{
    ASSERT_TRUE(AsNobody([] {
        WriteAll("/var/walkroot/mine", "own");
        return chmod("/var/walkroot/mine", 0644) == 0;
    }));
    const pid_t swapper = fork();
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            vtxtest::ExitChild(1);
        if (symlink("/var/private/secret", "/var/walkroot/mine.link") != 0)
            vtxtest::ExitChild(1);
        for (;;)
            (void)renameat2(AT_FDCWD, "/var/walkroot/mine", AT_FDCWD, "/var/walkroot/mine.link", RENAME_EXCHANGE);
    }
    ASSERT_GT(swapper, 0);
    const pid_t changer = fork();
    if (changer == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            vtxtest::ExitChild(2);
        // Every /proc stacked there, the sandbox's and the one below it.
        while (umount2("/proc", MNT_DETACH) == 0) {
        }
        if (access("/proc/self", F_OK) == 0)
            vtxtest::ExitChild(2);
        int changed = 0;
        for (int round = 0; round < 3000; ++round)
            changed += vtxwalk::Chmod("/var/walkroot/mine", round % 2 == 0 ? 0666 : 0644) == 0 ? 1 : 0;
        vtxtest::ExitChild(changed > 0 ? 0 : 1);
    }
    ASSERT_GT(changer, 0);
    int status = 0;
    waitpid(changer, &status, 0);
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot take /proc away here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user's own file had its mode changed";
    ExpectPrivateUntouched();
}

} // namespace
