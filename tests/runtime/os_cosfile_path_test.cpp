// Path and name helpers.
#include <cstring>
#include <string>

#include "os_cosfile_fixture.h"

namespace {

// Calls the static path and name functions of COsFile on fixed-size buffers and compares the
// returned status and the text left in the buffer. Most steps reuse one buffer, so a result is
// often the input of the next call and the order of lines matters. The tests on absolute paths,
// access rights and temporary names also work on real files, links and modes in the test folder.
// The working folder belongs to the whole process, so tests that change it end by going back to
// "/".
class FilePath : public vtxfiletest::FileTest
{
};

// PathNormalize edits the text in place and can shorten it, while the string keeps its old size.
// Returning c_str() builds a new string that ends at the first NUL: the six characters a\\//b come
// back as the three of a/b, without leftover bytes.
std::string Normalized(std::string text, char separator)
{
    COsFile::PathNormalize(text.data(), separator);
    return text.c_str();
}

TEST_F(FilePath, NormaliseJoinAndSuffixes)
{
    EXPECT_EQ(Normalized("a\\\\//b", '/'), "a/b");
    EXPECT_EQ(Normalized("a/b//c", '\\'), "a\\b\\c");
    EXPECT_EQ(Normalized("plain", '/'), "plain");

    char path[512];
    ASSERT_EQ(COsFile::PathSet(path, sizeof path, "/opt\\\\x//y"), OS_STS_SUCCESS);
    EXPECT_STREQ(path, "/opt/x/y");
    // The drive prefix is dropped and the backslash becomes the one separator, so the appended
    // part is "/z".
    EXPECT_EQ(COsFile::PathAppend(path, sizeof path, "C:\\z"), OS_STS_SUCCESS);
    EXPECT_STREQ(path, "/opt/x/y/z");
    EXPECT_EQ(COsFile::PathAppendDll(path, sizeof path), OS_STS_SUCCESS);
    EXPECT_STREQ(path, "/opt/x/y/z.so");
    // The suffix test ignores case: ".SO" counts as present and no second suffix is added.
    COsFile::PathSet(path, sizeof path, "/lib/A.SO");
    COsFile::PathAppendDll(path, sizeof path);
    EXPECT_STREQ(path, "/lib/A.SO");

    const std::string tooLong(600, 'a');
    // 600 characters do not fit in 512 bytes; the result is an empty path, not a cut one.
    EXPECT_EQ(COsFile::PathSet(path, sizeof path, tooLong.c_str()), OS_STS_FAIL);
    EXPECT_STREQ(path, "");

    COsFile::PathSet(path, sizeof path, "/a/b/name.txt");
    size_t offset = 0;
    char* name = nullptr;
    COsFile::PathSplit(path, &offset, &name);
    // The offset is that of the last slash, index 4 in "/a/b/name.txt", while the name pointer
    // starts one character later.
    EXPECT_EQ(offset, 4u);
    EXPECT_STREQ(name, "name.txt");
    COsFile::PathSet(path, sizeof path, "/a/b/");
    COsFile::PathRemoveTrailingSlash(path);
    EXPECT_STREQ(path, "/a/b");
}

TEST_F(FilePath, SafeNames)
{
    char safe[16];
    ASSERT_EQ(COsFile::GetSafeFileName(safe, sizeof safe, "a b/c.d-e_f"), OS_STS_SUCCESS);
    EXPECT_STREQ(safe, "a_b_c_d-e_f");
    // The NUL needs its place: a buffer as long as the name is refused and left alone.
    char exact[4] = "zzz";
    EXPECT_NE(COsFile::GetSafeFileName(exact, 4, "abcd"), OS_STS_SUCCESS);
    EXPECT_STREQ(exact, "zzz");
    EXPECT_EQ(COsFile::GetSafeFileName(nullptr, 4, "a"), OS_STS_BADARG);
}

TEST_F(FilePath, AbsolutePaths)
{
    char absolute[512];
    // A relative name has to be resolved on disk, so a missing file fails; an absolute one passes
    // even if nothing exists there.
    EXPECT_EQ(COsFile::PathAbsolute(absolute, sizeof absolute, "no-such-file"), OS_STS_FILE_NOTFOUND);
    ASSERT_EQ(COsFile::PathAbsolute(absolute, sizeof absolute, "/no/such\\\\file"), OS_STS_SUCCESS);
    EXPECT_STREQ(absolute, "/no/such\\\\file"); // unchanged

    vtxfiletest::WriteAll(Path("real"), "x");
    ASSERT_EQ(symlink("real", Path("link").c_str()), 0);
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
    ASSERT_EQ(COsFile::PathAbsolute(absolute, sizeof absolute, "link"), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(absolute), Path("real"));
    ASSERT_EQ(COsFile::PathAbsolute(absolute, sizeof absolute, "."), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(absolute), m_folder);
    ASSERT_EQ(chdir("/"), 0);
    // A file directly under the root is found under the root, not in the working folder.
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
    ASSERT_EQ(COsFile::PathAbsolute(absolute, sizeof absolute, "/tmp"), OS_STS_SUCCESS);
    EXPECT_STREQ(absolute, "/tmp");
    vtxfiletest::WriteAll("/rootfile", "r");
    ASSERT_EQ(COsFile::PathAbsolute(absolute, sizeof absolute, "/rootfile"), OS_STS_SUCCESS);
    EXPECT_STREQ(absolute, "/rootfile");
    unlink("/rootfile");
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FilePath, WorldAccessFollowsTheOwner)
{
    const struct
    {
        mode_t from;
        mode_t to;
    } cases[] = {{0700, 0755}, {0600, 0666}, {0400, 0444}, {0300, 0311}, {0666, 0666}};
    for (const auto& row : cases) {
        const std::string path = Path("mode");
        vtxfiletest::WriteAll(path, "");
        chmod(path.c_str(), row.from);
        COsFile::SetAccessWorld(path.c_str());
        EXPECT_EQ(vtxfiletest::ModeOf(path), row.to) << std::oct << row.from;
        unlink(path.c_str());
    }
    // Never through a link.
    const std::string target = Path("target");
    vtxfiletest::WriteAll(target, "");
    chmod(target.c_str(), 0600);
    symlink(target.c_str(), Path("planted").c_str());
    COsFile::SetAccessWorld(Path("planted").c_str());
    EXPECT_EQ(vtxfiletest::ModeOf(target), 0600u);
}

TEST_F(FilePath, TemporaryNamesAndWorkingFolder)
{
    char name[512];
    ASSERT_EQ(COsFile::GetTempName(m_folder.c_str(), name, "pre", sizeof name), OS_STS_SUCCESS);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(name).rfind(m_folder + "/pre", 0), 0u);
    EXPECT_FALSE(vtxfiletest::PathExists(name));
    EXPECT_EQ(COsFile::GetTempName(nullptr, name, "pre", sizeof name), OS_STS_BADARG);

    char folder[512];
    ASSERT_EQ(COsFile::SetCurrentDir(m_folder.c_str()), OS_STS_SUCCESS);
    ASSERT_EQ(COsFile::GetCurrentDir(folder, sizeof folder), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(folder), m_folder);
    EXPECT_EQ(COsFile::GetCurrentDir(folder, 2), OS_STS_LOWMEMORY);
    EXPECT_EQ(COsFile::SetCurrentDir(""), OS_STS_BADARG);
    COsFile::SetCurrentDir("/");
}

} // namespace
