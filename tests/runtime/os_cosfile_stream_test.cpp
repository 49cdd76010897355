// The open stream: modes, exclusive opens, temporary files, reads, sizes, times and a full disk.
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "os_cosfile_fixture.h"

namespace {

using vtxfiletest::ReadAll;
using vtxfiletest::WriteAll;

// Takes COsFile objects through opening, transferring and closing, and checks the outcome on disk
// with separate helpers. One object is often opened several times in a test, so each Close is part
// of the sequence: it writes out buffered bytes, releases an exclusive hold and removes a
// temporary file. Failed opens are followed by checks that the object stays closed and that
// existing content survives. A second fixture repeats writes on a tiny file system, to see that
// lack of space is reported and does not cost the old content.
class FileStream : public vtxfiletest::FileTest
{
};

TEST_F(FileStream, OpenModesOnMissingAndExistingFiles)
{
    COsFile file;
    const std::string missing = Path("missing");
    EXPECT_EQ(file.Open(missing.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
              OS_STS_FILE_NOTFOUND);
    EXPECT_FALSE(file.IsOpen());

    // Open or create makes a missing file for writing, and never empties an existing one.
    const std::string kept = Path("kept");
    ASSERT_EQ(file.Open(kept.c_str(), OS_FILEOPEN_ALWAYS, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE), OS_STS_SUCCESS);
    ASSERT_EQ(file.Write("abc", 3), OS_STS_SUCCESS);
    file.Close();
    chmod(kept.c_str(), 0200); // write-only: the read test fails, yet nothing is lost
    ASSERT_EQ(file.Open(kept.c_str(), OS_FILEOPEN_ALWAYS, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE), OS_STS_SUCCESS);
    file.Close();
    // Gives the owner the read right back, which ReadAll needs when the tests run without
    // privileges.
    chmod(kept.c_str(), 0600);
    EXPECT_EQ(ReadAll(kept), "abc");

    // Create truncates; execute access and the folder mode get no stream.
    ASSERT_EQ(file.Open(kept.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    file.Close();
    EXPECT_EQ(ReadAll(kept), "");
    // A device cannot be cut, as with any truncating open.
    ASSERT_EQ(file.Open("/dev/null", OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE), OS_STS_SUCCESS);
    EXPECT_EQ(file.Write("x", 1), OS_STS_SUCCESS);
    file.Close();
    EXPECT_EQ(file.Open(kept.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_EXECUTE, OS_FILESHARE_READWRITE),
              OS_STS_FAIL);
    EXPECT_EQ(file.Open(kept.c_str(), OS_FILEOPEN_FOLDER, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE),
              OS_STS_FAIL);
    // A null name or a mode outside the enumeration is a bad argument, while the two known but
    // streamless requests above give the plain failure.
    EXPECT_EQ(file.Open(nullptr, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE), OS_STS_BADARG);
    EXPECT_EQ(file.Open(kept.c_str(), EOSFILEOPEN(9), OS_FILEACCESS_READ, OS_FILESHARE_READWRITE), OS_STS_BADARG);
}

TEST_F(FileStream, ExclusiveOpenInUseLeavesTheHolderFileWhole)
{
    const std::string path = Path("log.lock");
    WriteAll(path, "held");
    COsFile holder;
    ASSERT_EQ(holder.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE),
              OS_STS_SUCCESS);
    COsFile second;
    // Create mode empties a file, but only once the exclusive hold has been obtained. Truncating
    // first would destroy "held" although the open fails; after the holder closes, the same call
    // succeeds and does empty the file.
    EXPECT_EQ(second.Open(path.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE),
              OS_STS_FILE_INUSE);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(ReadAll(path), "held");
    holder.Close();
    EXPECT_EQ(second.Open(path.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE),
              OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(path), "");
}

TEST_F(FileStream, TemporaryFileGoesWithCloseOnlyWhenThisObjectOpenedIt)
{
    const std::string path = Path("temp");
    COsFile file;
    ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_TEMPORARY, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE),
              OS_STS_SUCCESS);
    EXPECT_TRUE(vtxfiletest::PathExists(path));
    EXPECT_EQ(file.Close(), OS_STS_SUCCESS);
    EXPECT_FALSE(vtxfiletest::PathExists(path));
    // Closing an object with nothing open is a success, so callers may close twice.
    EXPECT_EQ(file.Close(), OS_STS_SUCCESS);

    // A mode-4 open that failed deletes nobody's file.
    WriteAll(path, "other");
    COsFile holder;
    ASSERT_EQ(holder.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_EXCLUSIVE),
              OS_STS_SUCCESS);
    EXPECT_EQ(file.Open(path.c_str(), OS_FILEOPEN_TEMPORARY, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE),
              OS_STS_FILE_INUSE);
    file.Close();
    EXPECT_EQ(ReadAll(path), "other");

    // A name too long for the stored path is kept cut; Close must not delete the file the cut name means.
    std::string deep = m_folder;
    // A single name may have at most 255 characters, so the length is built from three nested
    // folders: 201 + 201 + 151 characters on top of the test folder, 553 in all and thus beyond
    // the 511 that are stored.
    for (const char letter : {'a', 'b', 'c'}) {
        deep += "/" + std::string(letter == 'c' ? 150 : 200, letter);
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string longName = deep + "/temp";
    const std::string cut = longName.substr(0, 511);
    // The cut path must end inside the name of the last folder. With a test folder of 20
    // characters it names a file of 88 letters c, next to the real folder of 150, so the bystander
    // can be created there.
    ASSERT_LT(cut.size(), deep.size());
    WriteAll(cut, "bystander");
    ASSERT_EQ(file.Open(longName.c_str(), OS_FILEOPEN_TEMPORARY, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE),
              OS_STS_SUCCESS);
    file.Close();
    EXPECT_EQ(ReadAll(cut), "bystander");
}

TEST_F(FileStream, ReadsSizesAndPositions)
{
    const std::string path = Path("data");
    WriteAll(path, "0123456789");
    COsFile file;
    ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    ASSERT_EQ(file.SetFilePointer64(OS_FILEPOINTER_BEGIN, 4), OS_STS_SUCCESS);
    uint64_t size = 0;
    // Asking for the size must leave the position alone, which the check for 4 below confirms.
    ASSERT_EQ(file.Size64(&size), OS_STS_SUCCESS);
    EXPECT_EQ(size, 10u);
    uint64_t position = 0;
    ASSERT_EQ(file.GetFilePointer64(&position), OS_STS_SUCCESS);
    EXPECT_EQ(position, 4u);
    char buffer[16];
    // Filled with a visible character, so that the NUL after the six bytes read can only come from
    // Read.
    std::memset(buffer, 'x', sizeof buffer);
    size_t got = 0;
    ASSERT_EQ(file.Read(buffer, sizeof buffer, &got), OS_STS_SUCCESS);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer), "456789"); // a short read is NUL-terminated
    // At the end of the file a read succeeds with a count of 0; it is not an error.
    ASSERT_EQ(file.Read(buffer, sizeof buffer, &got), OS_STS_SUCCESS);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file.SetFilePointer64(EOSFILEPOINTER(7), 0), OS_STS_FAIL);
    char name[512];
    ASSERT_EQ(file.GetName(name, sizeof name), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(name), path);
    file.Close();
    EXPECT_EQ(file.Read(buffer, 1, &got), OS_STS_BADARG);
    EXPECT_EQ(file.GetName(name, sizeof name), OS_STS_FAIL);
}

TEST_F(FileStream, PrintfWritesAndTruncates)
{
    const std::string path = Path("printed");
    COsFile file;
    ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    // The return value is the number of characters written: "line-42" has 7.
    EXPECT_EQ(file.Printf("%s-%d", "line", 42), 7);
    ASSERT_EQ(file.SetFilePointer64(OS_FILEPOINTER_BEGIN, 4), OS_STS_SUCCESS);
    // Cuts at the current position, so the four bytes before it remain and "-42" goes.
    ASSERT_EQ(file.SetEndOfFile(), OS_STS_SUCCESS);
    ASSERT_EQ(file.Flush(), OS_STS_SUCCESS);
    file.Close();
    EXPECT_EQ(ReadAll(path), "line");
}

TEST_F(FileStream, FileTimesInUnitsAndRecords)
{
    const std::string path = Path("timed");
    WriteAll(path, "t");
    // One second and 5 nanoseconds. The times are counted in units of 100 nanoseconds, so the
    // second gives 10,000,000 and the 5 nanoseconds, less than one unit, are dropped.
    const timespec times[2] = {{1, 5}, {1, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    COsFile file;
    ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    uint64_t accessed = 0;
    uint64_t modified = 0;
    ASSERT_EQ(file.GetFileTimes(&accessed, &modified), OS_STS_SUCCESS);
    EXPECT_EQ(accessed, 10'000'000u);
    EXPECT_EQ(modified, 10'000'000u);

    // Only a modification record: the access time stays; buffered bytes do not move the time at Close.
    setenv("TZ", "America/New_York", 1);
    tzset();
    ASSERT_EQ(file.Write("more", 4), OS_STS_SUCCESS);
    const OsTimeRecord record{2020, 2, 0, 29, 12, 30, 15, 0};
    ASSERT_EQ(file.SetFileTimes(nullptr, &record), OS_STS_SUCCESS);
    file.Close();
    struct stat status
    {
    };
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1582979415);
    EXPECT_EQ(status.st_atim.tv_sec, 1);
    OsTimeRecord accessedRecord{};
    OsTimeRecord modifiedRecord{};
    ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    ASSERT_EQ(file.GetFileTimes(&accessedRecord, &modifiedRecord), OS_STS_SUCCESS);
    EXPECT_EQ(modifiedRecord.u16Year, 2020);
    EXPECT_EQ(modifiedRecord.u16Hour, 12);
    // The weekday is worked out from the date when reading: 29 February 2020 was a Saturday, which
    // is 6 when Sunday is 0.
    EXPECT_EQ(modifiedRecord.u16DayOfWeek, 6);
    unsetenv("TZ");
    tzset();
}

// A small file system that fills up.
class FullDisk : public vtxfiletest::FileTest
{
protected:
    void SetUp() override
    {
        FileTest::SetUp();
        m_disk = Path("disk");
        ASSERT_EQ(mkdir(m_disk.c_str(), 0777), 0);
        // Mounting needs administrator rights; without them the fixture fails here and the message
        // gives the reason.
        ASSERT_EQ(mount("tmpfs", m_disk.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    }
    void TearDown() override
    {
        // Unmounted before the base class cleans up, since a mount point cannot be removed like a
        // folder. The lazy flag detaches it even while a file on it is still open.
        umount2(m_disk.c_str(), MNT_DETACH);
        FileTest::TearDown();
    }
    std::string m_disk;
};

TEST_F(FullDisk, ShortWritesAndFlushesFail)
{
    const std::string path = m_disk + "/big";
    COsFile file;
    ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE), OS_STS_SUCCESS);
    const std::vector<char> block(256 * 1024, 'x');
    size_t written = 0;
    // 256 KB cannot fit on the 64 KB disk, but buffering decides when that shows: in Write itself
    // or only when Flush passes the bytes on. Either is accepted, as long as one of them fails.
    EOSSTS status = file.Write(block.data(), block.size(), &written);
    if (status == OS_STS_SUCCESS)
        status = file.Flush();
    EXPECT_EQ(status, OS_STS_FAIL);
    EXPECT_LE(written, block.size());
}

TEST_F(FullDisk, WholeFileRewriteKeepsTheOldContent)
{
    const std::string path = m_disk + "/list";
    ASSERT_EQ(COsFile::WriteFile(path.c_str(), "old content", true, false, 100), OS_STS_SUCCESS);
    const std::string big(256 * 1024, 'n');
    // The old text may be given up only when the new one is completely stored. Emptying the file
    // first would leave neither, as the new content does not fit.
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), big.c_str(), true, false, 100), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(path), "old content");

    // The source lies outside the small disk, so only the writing side of the copy can run out of
    // space.
    const std::string source = Path("source");
    WriteAll(source, big);
    const std::string target = m_disk + "/copy";
    WriteAll(target, "before");
    EXPECT_EQ(COsFile::Copy(source.c_str(), target.c_str(), false), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(target), "before");
}

} // namespace
