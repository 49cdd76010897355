// Creating, deleting and copying trees, with links to the outside, dangling links and odd names.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "os_cosfile_fixture.h"
#include "os_test_sandbox.h"

namespace {

using vtxfiletest::PathExists;
using vtxfiletest::ReadAll;
using vtxfiletest::WriteAll;

class FileFolder : public vtxfiletest::FileTest
{
protected:
    // A tree with a link to a file and a folder outside it, a dangling link and names that path helpers would
    // reinterpret; the outside must survive every operation.
    void MakeTree(const std::string& root)
    {
        // The outside folder lies next to the root under a fixed name, so a test can build such a
        // tree only once, and only if "outside" does not exist yet.
        ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
        WriteAll(Path("outside/precious"), "keep me");
        // A mode that none of the tested calls would set, so a change of rights through one of the
        // links is noticed as well as a change of content.
        chmod(Path("outside/precious").c_str(), 0600);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
        WriteAll(root + "/sub/a.txt", "alpha");
        // With backslashes read as separators this name would climb two levels out of the tree.
        // Here it is a plain file directly in the root.
        WriteAll(root + "/..\\..\\evil", "odd");
        // This name and the next are themselves patterns. A call that expanded them could hit
        // other entries too.
        WriteAll(root + "/star*", "star");
        WriteAll(root + "/q?", "question");
        ASSERT_EQ(symlink(Path("outside/precious").c_str(), (root + "/to-file").c_str()), 0);
        ASSERT_EQ(symlink(Path("outside").c_str(), (root + "/sub/to-folder").c_str()), 0);
        ASSERT_EQ(symlink("/no/where", (root + "/dangling").c_str()), 0);
    }
    void ExpectOutsideWhole()
    {
        EXPECT_EQ(ReadAll(Path("outside/precious")), "keep me");
        EXPECT_EQ(vtxfiletest::ModeOf(Path("outside/precious")), 0600u);
    }
};

TEST_F(FileFolder, CreateMakesEveryLevelOpenToAll)
{
    const std::string deep = Path("a/b/c");
    ASSERT_EQ(COsFile::Create(deep.c_str()), OS_STS_SUCCESS);
    // The fixture's mask of 022 would turn 0777 into 0755, so the full mode shows that the mask
    // did not take part.
    for (const std::string& level : {Path("a"), Path("a/b"), deep})
        EXPECT_EQ(vtxfiletest::ModeOf(level), 0777u) << level;
    EXPECT_EQ(COsFile::Create(deep.c_str()), OS_STS_FILE_ALREADYEXISTS);
    EXPECT_EQ(COsFile::Create(nullptr), OS_STS_FAIL);
    // A path too long to hold fails, and is not taken as existing.
    std::string tooLong = Path("long");
    // Adds 11 characters a round and stops once the path is past 520.
    while (tooLong.size() <= 520)
        tooLong += "/0123456789";
    EXPECT_EQ(COsFile::Create(tooLong.c_str()), OS_STS_FAIL);
    // The first level is missing too: the call refuses before it creates anything, not halfway
    // down.
    EXPECT_FALSE(COsFile::Exists(Path("long").c_str()));
    // The process's creation mask stays as it was.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(mask, 022u);
}

TEST_F(FileFolder, DeleteTreesLinksAndWildcards)
{
    const std::string root = Path("tree");
    MakeTree(root);
    // Something that does not exist counts as deleted.
    EXPECT_EQ(COsFile::Delete(Path("missing").c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE), OS_STS_SUCCESS);
    // The kind must fit what is there: a folder asked for as a file is refused and stays.
    EXPECT_EQ(COsFile::Delete(root.c_str(), OS_FILETYPE_FILE, OS_BOOL_TRUE), OS_STS_FAIL);
    // A wildcard is refused unless the caller allows it with the extra argument, as the next call
    // does.
    EXPECT_EQ(COsFile::Delete((root + "/*").c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE), OS_STS_BADARG);

    // Files of the tree by wildcard: links go as links, folders stay.
    EXPECT_EQ(COsFile::Delete((root + "/*").c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true), OS_STS_SUCCESS);
    // The pattern covers only the entries directly in the root, so a file one level down stays.
    EXPECT_TRUE(PathExists(root + "/sub/a.txt"));
    EXPECT_FALSE(PathExists(root + "/to-file"));
    EXPECT_FALSE(PathExists(root + "/dangling"));
    EXPECT_FALSE(PathExists(root + "/..\\..\\evil"));
    ExpectOutsideWhole();

    // The tree still holds sub/to-folder, which leads to the outside folder. The check after this
    // call shows that the link was removed and not entered.
    EXPECT_EQ(COsFile::Delete(root.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(root));
    ExpectOutsideWhole();
    EXPECT_TRUE(PathExists(Path("outside")));
}

// A link named with a trailing "/" is still the link: nothing behind it is emptied or removed.
TEST_F(FileFolder, ALinkWithATrailingSlashIsNotFollowed)
{
    // An empty folder behind the link is the bait: a call that followed the link would find it and
    // remove it.
    ASSERT_EQ(COsFile::Create(Path("outside/empty").c_str()), OS_STS_SUCCESS);
    WriteAll(Path("outside/precious"), "keep me");
    chmod(Path("outside/precious").c_str(), 0600);
    const std::string link = Path("link");
    ASSERT_EQ(symlink(Path("outside").c_str(), link.c_str()), 0);
    // The system resolves "link/" to the folder behind the link, so the slash has to be dropped
    // before the entry is looked at. The link then counts as content that stays.
    EXPECT_EQ(COsFile::DeleteFolderIfEmptyRecursive((link + "/").c_str(), false), OS_STS_FILE_INUSE);
    EXPECT_TRUE(PathExists(Path("outside/empty")));
    EXPECT_EQ(COsFile::Delete((link + "/").c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(link));
    ExpectOutsideWhole();
    EXPECT_TRUE(PathExists(Path("outside/empty")));
}

TEST_F(FileFolder, WildcardDeleteReportsWhatStays)
{
    const std::string root = Path("locked");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    WriteAll(root + "/one", "1");
    ASSERT_EQ(mkdir((root + "/keep").c_str(), 0755), 0);
    mkfifo((root + "/pipe").c_str(), 0644);
    // A special file of the asked kind that may not go makes the whole call fail; the rest still goes.
    EXPECT_EQ(COsFile::Delete((root + "/*").c_str(), OS_FILETYPE_SPECIAL, OS_BOOL_FALSE, true, false), OS_STS_FAIL);
    // The same pattern asked for files takes "one" and leaves the folder and the pipe, without
    // calling that a failure.
    EXPECT_EQ(COsFile::Delete((root + "/*").c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(root + "/one"));
    EXPECT_TRUE(PathExists(root + "/keep"));
    EXPECT_TRUE(PathExists(root + "/pipe"));

    // A match whose whole path is longer than a search record holds is deleted too.
    std::string deep = root + "/keep";
    // The fixture's folder has 18 characters, so this path starts at 30 and grows by 101 a round:
    // 131, 232, 333, 434. The folder itself can still be searched, but the file in it comes to
    // 535.
    while (deep.size() < 350) {
        deep += "/" + std::string(100, 'd');
        // Created level by level, since mkdir makes only the last part of a path.
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string longFile = deep + "/" + std::string(100, 'f');
    WriteAll(longFile, "x");
    ASSERT_TRUE(PathExists(longFile));
    // Guards the setup: with a shorter path the delete below would no longer test the long case.
    ASSERT_GT(longFile.size(), 511u);
    EXPECT_EQ(COsFile::Delete((deep + "/f*").c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(longFile));

    // A folder too long to be searched at all is a failure, not "nothing found".
    while (deep.size() < 520) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    WriteAll(deep + "/g", "x");
    EXPECT_EQ(COsFile::Delete((deep + "/*").c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true), OS_STS_FAIL);
    // The failure is truthful: the file that the pattern matches is still there.
    EXPECT_TRUE(PathExists(deep + "/g"));
}

TEST_F(FileFolder, WildcardDeleteInAFolderThatCannotBeReadFails)
{
    if (!vtxtest::RealRoot())
        GTEST_SKIP() << "needs another user's rights";
    // Another user cannot search root's closed folder: its matches stay, and that is no "nothing found".
    const std::string closed = Path("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    WriteAll(closed + "/a.tmp", "a");
    // mkdtemp makes its folder with mode 0700, which would already stop the other user here.
    // Opened up, only the closed folder is in the way, and the missing one can be seen to be
    // missing.
    ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
    const auto deleteAsOther = [](const std::string& pattern) {
        // The rights are given up in a child, because the test process needs its own for the
        // cleanup.
        const pid_t child = fork();
        if (child == 0) {
            // The group goes first: once the user is changed, the process may no longer change its
            // group. The 100 tells a failed setup from an answer of Delete.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(100);
            // The status travels as the exit code, which carries eight bits, so the values
            // compared below have to fit in them. _exit keeps the child from running the test
            // program's own exit work.
            _exit(int(COsFile::Delete(pattern.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(deleteAsOther(closed + "/*.tmp"), OS_STS_FAIL);
    EXPECT_TRUE(PathExists(closed + "/a.tmp"));
    // The counterpart to the closed folder: where the folder does not exist there is nothing to
    // delete, and that is a success.
    EXPECT_EQ(deleteAsOther(Path("missing") + "/*.tmp"), OS_STS_SUCCESS);
}

TEST_F(FileFolder, DeleteFolderIfEmpty)
{
    // System folders are refused by name, with or without a trailing slash, and so is a wildcard.
    // These calls name the real folders, so the refusal must come before anything is removed.
    EXPECT_EQ(COsFile::DeleteFolderIfEmpty("/usr", false), OS_STS_FILE_ACCESSDENIED);
    EXPECT_EQ(COsFile::DeleteFolderIfEmpty("/var/", false), OS_STS_FILE_ACCESSDENIED);
    EXPECT_EQ(COsFile::DeleteFolderIfEmpty(Path("x/*").c_str(), false), OS_STS_FILE_ACCESSDENIED);
    const std::string empty = Path("empty");
    // Folders that contain nothing but folders still count as empty, however deep they go.
    ASSERT_EQ(COsFile::Create((empty + "/a/b").c_str()), OS_STS_SUCCESS);
    ASSERT_EQ(COsFile::Create((empty + "/c").c_str()), OS_STS_SUCCESS);
    // With the last argument true the call only answers whether the folder could go. The next
    // check shows that it is still whole.
    EXPECT_EQ(COsFile::DeleteFolderIfEmpty(empty.c_str(), true), OS_STS_SUCCESS);
    EXPECT_TRUE(PathExists(empty + "/a/b"));
    EXPECT_EQ(COsFile::DeleteFolderIfEmpty(empty.c_str(), false), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(empty));

    // A link counts as a file, also one that leads to an empty folder outside.
    const std::string linked = Path("linked");
    ASSERT_EQ(COsFile::Create((linked + "/a").c_str()), OS_STS_SUCCESS);
    ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0755), 0);
    // The link's target is empty, so a walk that followed it would wrongly take the whole tree for
    // empty.
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), (linked + "/a/link").c_str()), 0);
    EXPECT_EQ(COsFile::DeleteFolderIfEmpty(linked.c_str(), false), OS_STS_FILE_ACCESSDENIED);
    EXPECT_TRUE(PathExists(linked + "/a/link"));
    EXPECT_TRUE(PathExists(Path("elsewhere")));
    // The recursive form reports the same obstacle with another status, so callers cannot compare
    // both results with one value.
    EXPECT_EQ(COsFile::DeleteFolderIfEmptyRecursive(linked.c_str(), false), OS_STS_FILE_INUSE);
    unlink((linked + "/a/link").c_str());
    // With the link gone there are two branches of empty folders, a and b/c, and both must go in
    // one call.
    ASSERT_EQ(COsFile::Create((linked + "/b/c").c_str()), OS_STS_SUCCESS);
    EXPECT_EQ(COsFile::DeleteFolderIfEmptyRecursive(linked.c_str(), false), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(linked));
    // A folder that is already gone is a success, so the call can be repeated.
    EXPECT_EQ(COsFile::DeleteFolderIfEmptyRecursive(linked.c_str(), false), OS_STS_SUCCESS);
}

TEST_F(FileFolder, CopyKeepsAttributesAndRefusesItself)
{
    const std::string source = Path("source");
    WriteAll(source, "payload");
    chmod(source.c_str(), 0640);
    // Access time 100 and modification time 2000 differ on purpose. The copy is expected to carry
    // 2000 in both, so its access time comes from the source's modification time.
    const timespec times[2] = {{100, 0}, {2000, 0}};
    utimensat(AT_FDCWD, source.c_str(), times, 0);
    const std::string target = Path("target");
    WriteAll(target, "a much longer previous content");
    ASSERT_EQ(COsFile::Copy(source.c_str(), target.c_str(), true), OS_STS_SUCCESS);
    struct stat status
    {
    };
    // Looked up before the content is read, because reading may move the access time.
    stat(target.c_str(), &status);
    EXPECT_EQ(status.st_mtim.tv_sec, 2000);
    EXPECT_EQ(status.st_atim.tv_sec, 2000);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadAll(target), "payload");

    EXPECT_EQ(COsFile::Copy(source.c_str(), source.c_str(), false), OS_STS_FAIL);
    // Another path to the same file, so comparing the two names is not enough to notice it.
    // Opening the target for writing with truncation would empty the source, which the check of
    // its content would show.
    ASSERT_EQ(symlink(source.c_str(), Path("alias").c_str()), 0);
    EXPECT_EQ(COsFile::Copy(source.c_str(), Path("alias").c_str(), false), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(source), "payload");
    EXPECT_EQ(COsFile::Copy(Path("none").c_str(), target.c_str(), false), OS_STS_FAIL);
    EXPECT_EQ(COsFile::Copy(nullptr, target.c_str(), false), OS_STS_BADARG);
    // A device takes the bytes; it is not cut afterwards.
    EXPECT_EQ(COsFile::Copy(source.c_str(), "/dev/null", false), OS_STS_SUCCESS);
}

TEST_F(FileFolder, CopyOfABigFileIsExact)
{
    // 123 bytes more than 9 MiB, so the last block of a copy in round sizes is a partial one.
    std::string content(9 * 1024 * 1024 + 123, '\0');
    uint32_t seed = 1;
    for (char& c : content) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same bytes on every
        // run. The first round gives 1103527590, shifted right by 16 that is 16838, and its low
        // byte 198 is stored. Varied content reveals a block that is missing or in the wrong
        // place.
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    const std::string source = Path("big");
    WriteAll(source, content);
    const std::string target = Path("big.copy");
    WriteAll(target, std::string(12 * 1024 * 1024, 'o')); // longer before: the tail must go
    ASSERT_EQ(COsFile::Copy(source.c_str(), target.c_str(), false), OS_STS_SUCCESS);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes on a failure.
    EXPECT_TRUE(ReadAll(target) == content);
    const std::string fresh = Path("big.fresh");
    ASSERT_EQ(COsFile::Copy(source.c_str(), fresh.c_str(), false), OS_STS_SUCCESS);
    EXPECT_TRUE(ReadAll(fresh) == content);
}

TEST_F(FileFolder, CopyDirectoryTakesLinksAsLinks)
{
    const std::string root = Path("tree");
    MakeTree(root);
    const std::string copy = Path("copy");
    ASSERT_EQ(COsFile::CopyDirectory(root.c_str(), copy.c_str(), true, nullptr, nullptr, false, true), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(copy + "/sub/a.txt"), "alpha");
    EXPECT_EQ(ReadAll(copy + "/..\\..\\evil"), "odd");
    EXPECT_EQ(ReadAll(copy + "/star*"), "star");
    EXPECT_EQ(ReadAll(copy + "/q?"), "question");
    char target[512];
    // The link's text is copied as it stands, whether or not it leads anywhere.
    ASSERT_EQ(COsFile::GetLink((copy + "/dangling").c_str(), target, sizeof target), OS_STS_SUCCESS);
    EXPECT_STREQ(target, "/no/where");
    ASSERT_EQ(COsFile::GetLink((copy + "/sub/to-folder").c_str(), target, sizeof target), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(target), Path("outside"));
    EXPECT_FALSE(PathExists(Path("..\\..\\evil")));
    ExpectOutsideWhole();
    // A missing source folder counts as success here, while Copy fails for a missing file.
    EXPECT_EQ(COsFile::CopyDirectory(Path("none").c_str(), Path("copy2").c_str(), true, nullptr, nullptr, false, true),
              OS_STS_SUCCESS);

    // A file that cannot be copied is reported, so a caller does not go on to delete the source.
    chmod((root + "/sub/a.txt").c_str(), 0);
    const std::string again = Path("again");
    // Root reads the file in spite of its mode of 0, and then the copy rightly succeeds. The
    // failure is expected only where the file really cannot be read.
    if (geteuid() != 0 || access((root + "/sub/a.txt").c_str(), R_OK) != 0) {
        EXPECT_NE(COsFile::CopyDirectory(root.c_str(), again.c_str(), true, nullptr, nullptr, false, true),
                  OS_STS_SUCCESS);
    }
}

// What the callback was asked, and the two path endings on which it gives a special answer.
// Neither ending may be empty, because each path ends with an empty string.
struct Asked
{
    std::set<std::string> folders;
    std::set<std::string> files;
    std::string skip;
    std::string whole;
};

// Called for folders and for files. A null name means the question is about the folder in szPath;
// otherwise it is about a file of that name. The test's record travels through pvContext.
EOSSTS Answer(OsFileCopyDirectoryInfo* info)
{
    auto* const asked = static_cast<Asked*>(info->pvContext);
    EXPECT_EQ(info->u32Size, 32u);
    const std::string path = info->szPath;
    if (info->szName == nullptr) {
        asked->folders.insert(path);
        // Cancel leaves out this one folder. The copy goes on and still ends in success.
        if (path.ends_with(asked->skip))
            return OS_STS_CANCEL;
        // End of list means: take this folder with all it holds and ask no more about it.
        if (path.ends_with(asked->whole))
            return OS_STS_ENDOFLIST;
        return OS_STS_SUCCESS;
    }
    asked->files.insert(info->szName);
    return OS_STS_SUCCESS;
}

TEST_F(FileFolder, CopyDirectoryAsksTheCallback)
{
    const std::string root = Path("src");
    ASSERT_EQ(COsFile::Create((root + "/skipped").c_str()), OS_STS_SUCCESS);
    ASSERT_EQ(COsFile::Create((root + "/whole/inner").c_str()), OS_STS_SUCCESS);
    WriteAll(root + "/skipped/s", "s");
    WriteAll(root + "/whole/inner/w", "w");
    WriteAll(root + "/top", "t");
    Asked asked{{}, {}, "/skipped", "/whole"};
    const std::string copy = Path("dst");
    ASSERT_EQ(COsFile::CopyDirectory(root.c_str(), copy.c_str(), true, Answer, &asked, false, true), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(copy + "/skipped"));
    EXPECT_EQ(ReadAll(copy + "/whole/inner/w"), "w");
    EXPECT_EQ(ReadAll(copy + "/top"), "t");
    // The comparison is exact, so it also shows that the file in the skipped folder did not come
    // up.
    EXPECT_EQ(asked.files, std::set<std::string>{"top"}); // nothing of the whole-copied folder was asked
}

TEST_F(FileFolder, AccessTimesLinksAndMoves)
{
    const std::string root = Path("acc");
    MakeTree(root);
    // The tree holds links to the protected file and to its folder. A recursive change that
    // followed one of them would take away the file's 0600.
    ASSERT_EQ(COsFile::SetFileAccess(root.c_str(), OS_FILEACCESS_READWRITE, true), OS_STS_SUCCESS);
    EXPECT_EQ(vtxfiletest::ModeOf(root + "/sub/a.txt"), 0770u);
    ExpectOutsideWhole(); // the walk passed over the links
    EXPECT_EQ(COsFile::SetFileAccess(Path("none").c_str(), OS_FILEACCESS_READ, false), OS_STS_FILE_NOTFOUND);
    // Write access without read access is not offered.
    EXPECT_EQ(COsFile::SetFileAccess(root.c_str(), OS_FILEACCESS_WRITE, false), OS_STS_BADARG);

    // Times by path, for a read-only file and a folder, leave the rights alone.
    const std::string file = root + "/sub/a.txt";
    chmod(file.c_str(), 0400);
    // The record stands for 9 September 2001, 01:46:40 UTC, which is 1000000000 seconds after the
    // epoch, the value checked below.
    const OsTimeRecord record{2001, 9, 0, 9, 1, 46, 40, 0};
    ASSERT_EQ(COsFile::SetFileTimes(file.c_str(), &record, &record), OS_STS_SUCCESS);
    EXPECT_EQ(vtxfiletest::ModeOf(file), 0400u);
    // A null leaves out that time, and the other one is still set.
    ASSERT_EQ(COsFile::SetFileTimes((root + "/sub").c_str(), nullptr, &record), OS_STS_SUCCESS);
    struct stat status
    {
    };
    stat((root + "/sub").c_str(), &status);
    EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(COsFile::SetFileTimes(Path("none").c_str(), &record, &record), OS_STS_FILE_NOTFOUND);

    // The folder "made" does not exist yet, so success also means that the parent was created.
    ASSERT_EQ(COsFile::CreateLink(file.c_str(), Path("made/link").c_str(), nullptr, nullptr, 0, nullptr, 0, 0, false,
                                  true, false, nullptr),
              OS_STS_SUCCESS);
    char target[512];
    ASSERT_EQ(COsFile::GetLink(Path("made/link").c_str(), target, sizeof target), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(target), file);
    EXPECT_EQ(COsFile::CreateLink(Path("none").c_str(), Path("l2").c_str(), nullptr, nullptr, 0, nullptr, 0, 0, false,
                                  false, false, nullptr),
              OS_STS_FILE_NOTFOUND);
    // The refused call has left no link behind.
    EXPECT_EQ(COsFile::GetLink(Path("l2").c_str(), target, sizeof target), OS_STS_FILE_NOTFOUND);
    ASSERT_EQ(COsFile::Move(Path("made/link").c_str(), Path("moved").c_str()), OS_STS_SUCCESS);
    EXPECT_TRUE(PathExists(Path("moved")));
    EXPECT_EQ(COsFile::Move(Path("none").c_str(), Path("x").c_str()), OS_STS_FAIL);
}

TEST_F(FileFolder, FilesInUseListsHolders)
{
    const std::string path = Path("held-open");
    WriteAll(path, "x");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A second descriptor for the same file, so that a listing by descriptor would show this
    // process twice.
    const int again = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The list of paths ends with a null pointer.
    const char* const names[] = {path.c_str(), nullptr};
    OsFileAndProcess* rows = nullptr;
    ASSERT_EQ(COsFile::FilesInUse(names, &rows, true), OS_STS_SUCCESS);
    ASSERT_NE(rows, nullptr);
    int mine = 0;
    // The rows end at a process id of 0, or after 256 of them when the table is full.
    for (int i = 0; i < 256 && rows[i].u64ProcessId != 0; ++i) {
        if (rows[i].u64ProcessId == uint64_t(getpid())) {
            ++mine;
            // Tests only the beginning, so the row may carry more text after the path.
            EXPECT_EQ(std::string(rows[i].szFile).rfind(path, 0), 0u);
        }
    }
    EXPECT_EQ(mine, 1); // once per process, though it holds the file twice
    close(again);
    // The table belongs to the caller and goes back through the memory tracker, not through free
    // or delete.
    g_posmem->Free(rows, __FILE__, __LINE__);
    close(fd);
    EXPECT_EQ(COsFile::FilesInUse(nullptr, &rows, true), OS_STS_BADARG);
}

} // namespace
