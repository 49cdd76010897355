// Zip archives against the real tools: what we write opens in unzip and 7z, with a password too; what zip writes
// opens here; the records' bytes; and the ZIP64 end records of 65,536 entries.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "os_coszip.h"
#include "packages/os_coszip_impl.h"
#include "os_packages_fixture.h"
#include "os_test_sandbox.h"
#include "runtime/os_base_bytes.h"

namespace {

using vtxpackagetest::PathExists;
using vtxpackagetest::ReadAll;
using vtxpackagetest::Shell;
using vtxpackagetest::WriteAll;

// Checks COsZip in both directions against unzip, 7z, zip and Python, and reads record fields
// directly where a tool would not tell enough. Archives are written either with Compress or with
// the sequence CompressStart, CompressItem and CompressFinalize, then unpacked and compared, or
// searched for a record signature whose fields U16, U32 and U64 pick out at fixed offsets. Two
// tests at the end use no archive: they cover how a password comes from hexadecimal material and
// how that material is looked up by brand.
class ZipArchive : public vtxpackagetest::PackageTest
{
protected:
    // A small tree: text, noise, an empty file, an empty folder and a nested file.
    std::string MakeTree()
    {
        const std::string top = MakeFolder("src/tree");
        MakeFolder("src/tree/sub/deeper");
        MakeFolder("src/tree/empty");
        std::string text;
        // These lines deflate well and the noise below does not, so one tree covers both outcomes
        // of compression.
        for (int i = 0; i < 4000; ++i)
            text += "scanner log line " + std::to_string(i) + "\n";
        WriteAll(top + "/a.txt", text);
        // The fixed seed makes the same noise in each run.
        std::mt19937 random(3);
        std::string noise(150000, '\0');
        for (char& c : noise)
            c = char(random());
        WriteAll(top + "/sub/noise.bin", noise);
        WriteAll(top + "/sub/deeper/zero.txt", "");
        WriteAll(top + "/sub/deeper/c.log", "c");
        return top;
    }
    // diff -r reports differing contents and names missing on either side, and exits with 0 only
    // if it finds neither. Times and permissions are not compared.
    bool SameTree(const std::string& a, const std::string& b) { return Shell("diff -r '" + a + "' '" + b + "'") == 0; }
};

TEST_F(ZipArchive, UnzipAnd7zOpenWhatWeWrite)
{
    VTX_REQUIRE_TOOL("unzip");
    VTX_REQUIRE_TOOL("7z");
    const std::string tree = MakeTree();
    // Four rounds: deflated and stored, each without and with a password. Every round writes the
    // same out.zip anew.
    for (const bool compress : {true, false}) {
        for (const char* password : {"", "s3cret pw"}) {
            SCOPED_TRACE(std::string(compress ? "deflated" : "stored") + " password=" + password);
            const std::string zip = Path("out.zip");
            COsZip writer;
            ASSERT_EQ(
                writer.Compress(zip.c_str(), password, "archive comment", tree.c_str(), compress, nullptr, nullptr),
                OS_STS_SUCCESS);
            std::string output;
            const std::string pw = std::string(password);
            // -P is left out for an empty password, and the quotes keep the password with a space
            // in a single argument.
            EXPECT_EQ(Shell("unzip -t " + (pw.empty() ? "" : "-P '" + pw + "' ") + zip, &output), 0) << output;
            EXPECT_EQ(Shell("7z t " + (pw.empty() ? "" : "-p'" + pw + "' ") + zip, &output), 0) << output;
            // Files left from the previous round would hide one that this round fails to extract.
            Shell("rm -rf " + Path("unzipped") + " " + Path("ours"));
            MakeFolder("unzipped");
            MakeFolder("ours");
            ASSERT_EQ(
                Shell("unzip -q " + (pw.empty() ? "" : "-P '" + pw + "' ") + zip + " -d " + Path("unzipped"), &output),
                0)
                << output;
            EXPECT_TRUE(SameTree(tree, Path("unzipped/tree")));
            COsZip reader;
            ASSERT_EQ(reader.Decompress(zip.c_str(), password, Path("ours").c_str(), nullptr, nullptr, false),
                      OS_STS_SUCCESS);
            EXPECT_TRUE(SameTree(tree, Path("ours/tree")));
            // unzip -z prints the archive comment, and the exit status of the pipe is that of
            // grep.
            EXPECT_EQ(Shell("unzip -z " + zip + " | grep -q 'archive comment'"), 0);
        }
    }
}

TEST_F(ZipArchive, WeOpenWhatZipWrites)
{
    VTX_REQUIRE_TOOL("zip");
    const std::string tree = MakeTree();
    std::string output;
    // zip runs inside src so that its entry names start with tree/, which is the path compared
    // below.
    ASSERT_EQ(Shell("cd " + Path("src") + " && zip -qr " + Path("plain.zip") + " tree", &output), 0) << output;
    ASSERT_EQ(Shell("cd " + Path("src") + " && zip -qr -P 'their pw' " + Path("locked.zip") + " tree", &output), 0)
        << output;
    MakeFolder("plain");
    MakeFolder("locked");
    // One object unpacks both archives, so nothing kept from the plain one may disturb the
    // encrypted one.
    COsZip reader;
    ASSERT_EQ(reader.Decompress(Path("plain.zip").c_str(), nullptr, Path("plain").c_str(), nullptr, nullptr, false),
              OS_STS_SUCCESS);
    EXPECT_TRUE(SameTree(tree, Path("plain/tree")));
    ASSERT_EQ(
        reader.Decompress(Path("locked.zip").c_str(), "their pw", Path("locked").c_str(), nullptr, nullptr, false),
        OS_STS_SUCCESS);
    EXPECT_TRUE(SameTree(tree, Path("locked/tree")));
}

// Reads a little-endian field at any offset. A read past the end is reported with EXPECT_TRUE,
// because the fatal ASSERT forms can be used only in functions that return void.
uint32_t U32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    EXPECT_TRUE(OsReadLe(OsBytes(b.data(), b.size()), at, v));
    return v;
}
// Serves the 8-byte values of the ZIP64 record and of the ZIP64 extra field.
uint64_t U64(const std::string& b, size_t at)
{
    uint64_t v = 0;
    EXPECT_TRUE(OsReadLe(OsBytes(b.data(), b.size()), at, v));
    return v;
}
// Results are promoted to int in sums, so adding a name, an extra field and a comment length does
// not wrap at 65535.
uint16_t U16(const std::string& b, size_t at)
{
    uint16_t v = 0;
    EXPECT_TRUE(OsReadLe(OsBytes(b.data(), b.size()), at, v));
    return v;
}

TEST_F(ZipArchive, EmptyFilesAndFoldersAreNeverEncrypted)
{
    MakeFolder("one/box");
    WriteAll(Path("one/empty.txt"), "");
    const std::string zip = Path("one.zip");
    COsZip writer;
    // A password is passed in, so the zero flags below show that encryption is decided for each
    // entry.
    ASSERT_EQ(writer.Compress(zip.c_str(), "pw", nullptr, Path("one").c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    const std::string bytes = ReadAll(zip);
    // Walk the central directory: every entry has flags 0, method 0, CRC and sizes 0.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // In the end record the 16-bit number of entries is at 10 and the 32-bit offset of the central
    // directory at 16.
    size_t at = U32(bytes, end + 16);
    int folders = 0;
    for (int i = 0; i < U16(bytes, end + 10); ++i) {
        ASSERT_EQ(U32(bytes, at), 0x02014b50u);
        EXPECT_EQ(U16(bytes, at + 8), 0) << "flags";
        EXPECT_EQ(U16(bytes, at + 10), 0) << "method";
        EXPECT_EQ(U32(bytes, at + 16), 0u) << "crc";
        // The compressed size. Encryption puts 12 bytes in front of the data even if there is
        // none, which would make this 12.
        EXPECT_EQ(U32(bytes, at + 20), 0u);
        EXPECT_EQ(U32(bytes, at + 24), 0u);
        const std::string name = bytes.substr(at + 46, U16(bytes, at + 28));
        if (name.back() == '/') {
            // DOS attributes: 0x10 is a directory and 0x20, checked below, the archive bit of an
            // ordinary file.
            EXPECT_EQ(U32(bytes, at + 38), 0x10u) << name;
            ++folders;
        } else {
            EXPECT_EQ(U32(bytes, at + 38), 0x20u) << name;
        }
        // A central entry has 46 fixed bytes and then a name, an extra field and a comment of
        // varying length. For one/box/ without the last two, the next entry starts 46 + 8 = 54
        // bytes further on.
        at += 46 + U16(bytes, at + 28) + U16(bytes, at + 30) + U16(bytes, at + 32);
    }
    // The source folder has an entry of its own: one/ and one/box/.
    EXPECT_EQ(folders, 2);
}

TEST_F(ZipArchive, FailedFinalizeLeavesNoArchive)
{
    const std::string zip = Path("broken.zip");
    COsZip writer;
    ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
    // CompressStart creates the file at once, so a job that fails later has something to remove.
    EXPECT_TRUE(PathExists(zip));
    // The status passed in tells how the work went, and the returned one tells how finishing went.
    // A failed job therefore removes the archive and still returns success.
    EXPECT_EQ(writer.CompressFinalize(OS_STS_FAIL, nullptr), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(zip));
    EXPECT_EQ(writer.CompressStart("", nullptr, false, false), OS_STS_FAIL);
}

TEST_F(ZipArchive, SixtyFiveThousandEntriesUseZip64EndRecords)
{
    VTX_REQUIRE_TOOL("unzip");
    WriteAll(Path("tiny.txt"), "t");
    OsFileInfo info{};
    // One description of tiny.txt serves all the entries; only the entry name changes from call to
    // call.
    ASSERT_EQ(COsFile::GetFileInfo(Path("tiny.txt").c_str(), &info), OS_STS_SUCCESS);
    const std::string zip = Path("many.zip");
    COsZip writer;
    ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
    // 65536 is one more than the 16-bit count of the end record can hold.
    for (int i = 0; i < 65536; ++i) {
        const std::string name = "f/" + std::to_string(i) + ".txt";
        ASSERT_EQ(writer.CompressItem(&info, false, nullptr, nullptr, nullptr, nullptr, name.c_str(), "n"),
                  OS_STS_SUCCESS);
    }
    ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, "many"), OS_STS_SUCCESS);
    const std::string bytes = ReadAll(zip);
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    // Count and offset both hold their marker values, which send a reader to the ZIP64 record for
    // the real ones.
    EXPECT_EQ(U16(bytes, end + 10), 0xFFFF);
    EXPECT_EQ(U32(bytes, end + 16), 0xFFFFFFFFu);
    const size_t locator = bytes.rfind(std::string("PK\x06\x07", 4));
    ASSERT_NE(locator, std::string::npos);
    EXPECT_EQ(U32(bytes, locator + 16), 1u) << "total disks";
    // The ZIP64 record is the standard 56 bytes, so that every reader finds it before the locator.
    const size_t record = bytes.rfind(std::string("PK\x06\x06", 4));
    // A missing record fails here too: npos + 56 wraps to 55, which is not where the locator
    // stands.
    ASSERT_EQ(record + 56, locator);
    // The record's size field leaves out the signature and itself: 56 - 4 - 8 = 44.
    EXPECT_EQ(U64(bytes, record + 4), 44u);
    std::string output;
    EXPECT_EQ(Shell("unzip -tq " + zip, &output), 0) << output.substr(0, 2000);
    // Python is an extra check here. Without it the test goes on with our own reader.
    if (vtxpackagetest::HaveTool("python3")) {
        EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                        "assert len(z.infolist())==65536 and z.comment==b'many' and z.testzip() is None\" " +
                            zip,
                        &output),
                  0)
            << output.substr(0, 2000);
    }
    char* comment = nullptr;
    COsZip reader;
    ASSERT_EQ(reader.GetComment(zip.c_str(), &comment), OS_STS_SUCCESS);
    EXPECT_STREQ(comment, "many");
    // GetComment allocates the string, and the caller has to give it back through g_posmem.
    g_posmem->Free(comment, __FILE__, __LINE__);
    MakeFolder("many");
    OsFilePackageProgress progress{};
    ASSERT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("many").c_str(), nullptr, &progress, false), OS_STS_SUCCESS);
    // The count has to come from the ZIP64 record, as the plain end record only says 65535.
    EXPECT_EQ(progress.u32TotalItems, 65536u);
    EXPECT_EQ(ReadAll(Path("many/f/65535.txt")), "t");
}

// Another writer's archive of more members than the plain end record counts: its 0xFFFF sends us to ZIP64.
TEST_F(ZipArchive, ForeignArchiveOfMoreThan65535Members)
{
    VTX_REQUIRE_TOOL("python3");
    const std::string zip = Path("foreign.zip");
    // Each member holds its own number as text, so the content of the last one shows that data and
    // name still belong together beyond 65535.
    ASSERT_EQ(Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                    "[z.writestr('m/%d' % i, str(i)) for i in range(65600)]; z.close()\" " +
                    zip),
              0);
    const std::string bytes = ReadAll(zip);
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    // These two checks secure the premise: this writer marks the count alone and keeps the real
    // offset. A reader that turned to ZIP64 only for a marked offset would stop at 65535 members.
    ASSERT_EQ(U16(bytes, end + 10), 0xFFFF);
    ASSERT_NE(U32(bytes, end + 16), 0xFFFFFFFFu) << "the offset fits: only the count is at its maximum";
    MakeFolder("foreign");
    OsFilePackageProgress progress{};
    COsZip reader;
    ASSERT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("foreign").c_str(), nullptr, &progress, false),
              OS_STS_SUCCESS);
    EXPECT_EQ(progress.u32TotalItems, 65600u);
    EXPECT_EQ(ReadAll(Path("foreign/m/65599")), "65599");
}

// Names beyond ASCII carry the UTF-8 flag in both headers, and other readers show them as written.
TEST_F(ZipArchive, NonAsciiNamesAreFlaggedUtf8)
{
    VTX_REQUIRE_TOOL("python3");
    const std::string top = MakeFolder("src/Ünïcode");
    WriteAll(top + "/größe.txt", "g");
    WriteAll(top + "/plain.txt", "p");
    const std::string zip = Path("names.zip");
    COsZip writer;
    ASSERT_EQ(writer.Compress(zip.c_str(), nullptr, nullptr, top.c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    std::string output;
    ASSERT_EQ(Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                    "print(sorted((i.filename, i.flag_bits & 0x800) for i in z.infolist()))\" " +
                        zip,
                    &output),
              0)
        << output;
    EXPECT_NE(output.find("('Ünïcode/größe.txt', 2048)"), std::string::npos) << output;
    EXPECT_NE(output.find("('Ünïcode/', 2048)"), std::string::npos) << output;
    // 2048 is 0x800, bit 11 of the flags. The ASCII file name has it too, because the stored name
    // includes the folder.
    EXPECT_NE(output.find("('Ünïcode/plain.txt', 2048)"), std::string::npos) << output;
    const std::string bytes = ReadAll(zip);
    const size_t local = bytes.find("PK\x03\x04");
    // Python's list shows the flags of the central directory, so those of the local header, at
    // offset 6, are read from the bytes.
    EXPECT_EQ(U16(bytes, local + 6) & 0x800, 0x800);
}

// A name whose bytes are no UTF-8 (a Latin-1 file name) is not flagged: flagged, other readers refuse the whole
// archive. Our reader gives the bytes back either way.
TEST_F(ZipArchive, NamesThatAreNotUtf8AreNotFlagged)
{
    VTX_REQUIRE_TOOL("python3");
    const std::string top = MakeFolder("src/names");
    // In UTF-8, 0xE9 opens a sequence of three bytes, and a dot cannot continue it, so the name is
    // invalid.
    const std::string latin1 = "caf\xe9.txt";
    WriteAll(top + "/" + latin1, "l");
    // The literal is split because a hexadecimal escape takes in every hex digit behind it, and
    // the e would become part of the escape.
    WriteAll(top + "/gr\xc3\xb6\xc3\x9f"
                   "e.txt",
             "u");
    const std::string zip = Path("latin1.zip");
    COsZip writer;
    ASSERT_EQ(writer.Compress(zip.c_str(), nullptr, nullptr, top.c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    std::string output;
    // The slice takes the three characters behind names/ and stops before the Latin-1 byte, so the
    // output does not depend on how Python decodes that byte.
    ASSERT_EQ(Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                    "print(sorted((i.filename[6:9], i.flag_bits & 0x800) for i in z.infolist()))\" " +
                        zip,
                    &output),
              0)
        << output;
    EXPECT_NE(output.find("('caf', 0)"), std::string::npos) << output;
    EXPECT_NE(output.find("('gr\xc3\xb6', 2048)"), std::string::npos) << output;
    MakeFolder("latin1");
    ASSERT_EQ(COsZip().Decompress(zip.c_str(), nullptr, Path("latin1").c_str(), nullptr, nullptr, false),
              OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(Path("latin1/names/" + latin1)), "l");
}

// A sub-folder that cannot be listed fails the archive instead of being stored empty; an empty one is fine.
TEST_F(ZipArchive, ASubFolderThatCannotBeListedFailsTheArchive)
{
    if (!vtxtest::RealRoot())
        GTEST_SKIP() << "needs another user's rights";
    const std::string top = MakeFolder("src/top");
    MakeFolder("src/top/empty");
    MakeFolder("src/top/closed/inner");
    WriteAll(top + "/a.txt", "a");
    WriteAll(top + "/closed/inner/c.txt", "hidden");
    // Everything goes to the other user first and closed then returns to root; in the opposite
    // order the recursive chown would undo the lock.
    ASSERT_EQ(Shell("chown -R 65534:65534 '" + m_folder + "' && chmod 0777 '" + m_folder + "' && chown 0:0 '" + top +
                    "/closed' && chmod 0700 '" + top + "/closed'"),
              0);
    // Packs in a child process that gives up root for good. The child's exit status carries the
    // result, and -1 stands for a child ended by a signal.
    const auto zipAsOther = [&](const std::string& zip) {
        const pid_t child = fork();
        if (child == 0) {
            // Group before user, since without root the group can no longer be changed.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(100);
            _exit(int(COsZip().Compress(zip.c_str(), nullptr, nullptr, top.c_str(), true, nullptr, nullptr)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // A child that failed to drop its rights would also pass here with status 100; the success
    // expected for open.zip below rules that out.
    EXPECT_NE(zipAsOther(Path("closed.zip")), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(Path("closed.zip")));
    ASSERT_EQ(Shell("rm -rf '" + top + "/closed'"), 0);
    EXPECT_EQ(zipAsOther(Path("open.zip")), OS_STS_SUCCESS);
    EXPECT_TRUE(PathExists(Path("open.zip")));
}

// A relative source names its entries from its own name, as an absolute one does.
TEST_F(ZipArchive, RelativeSourcesNameEntriesFromTheSource)
{
    const std::string top = MakeFolder("rel/src");
    WriteAll(top + "/a.txt", "a");
    char previous[4096] = {};
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end for the tests that follow.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(Path("rel").c_str()), 0);
    // A leading ./ and a trailing slash do not reach the entry names. A folder keeps its own name
    // as the prefix, while a single file is stored without its folder.
    const struct
    {
        const char* source;
        const char* entry;
    } cases[] = {{"src", "src/a.txt"}, {"./src", "src/a.txt"}, {"src/", "src/a.txt"}, {"src/a.txt", "a.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string zip = Path("rel.zip");
        COsZip writer;
        ASSERT_EQ(writer.Compress(zip.c_str(), nullptr, nullptr, c.source, false, nullptr, nullptr), OS_STS_SUCCESS);
        const std::string bytes = ReadAll(zip);
        // The last central entry is taken because it is the file; the entry of the folder comes
        // before it.
        const size_t central = bytes.rfind("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        EXPECT_EQ(bytes.substr(central + 46, U16(bytes, central + 28)), c.entry);
    }
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(ZipArchive, CommentsLongAndEmpty)
{
    // A comment that the caller gives is kept whole up to the end record's limit, and a longer one is refused.
    for (const size_t length : {size_t(20000), size_t(0xFFFF)}) {
        const std::string zip = Path("long.zip");
        const std::string text(length, 'w');
        COsZip writer;
        ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
        ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, text.c_str()), OS_STS_SUCCESS);
        char* comment = nullptr;
        ASSERT_EQ(COsZip().GetComment(zip.c_str(), &comment), OS_STS_SUCCESS);
        EXPECT_EQ(std::string(comment).size(), length);
        g_posmem->Free(comment, __FILE__, __LINE__);
    }
    {
        const std::string zip = Path("toolong.zip");
        // One byte over the limit: 0x10000 cut to 16 bits would be stored as length 0.
        const std::string text(0x10000, 'w');
        COsZip writer;
        ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
        // By now the archive is already on disk, so the refusal has to remove it as well. Compress
        // below has to leave no file either.
        EXPECT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, text.c_str()), OS_STS_BADARG);
        EXPECT_FALSE(PathExists(zip));
        WriteAll(Path("c.txt"), "c");
        EXPECT_EQ(writer.Compress(zip.c_str(), nullptr, text.c_str(), Path("c.txt").c_str(), true, nullptr, nullptr),
                  OS_STS_BADARG);
        EXPECT_FALSE(PathExists(zip));
    }

    // An empty archive opens, and a comment of the longest kind is found from the end.
    const std::string zip = Path("empty.zip");
    // The end record has 22 fixed bytes in front of its comment, so its signature lies 8191 + 22 =
    // 8213 bytes before the end of the file. A reader that looked only at the last 22 bytes would
    // not find it.
    const std::string longComment(8191, 'c');
    COsZip writer;
    ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
    ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, longComment.c_str()), OS_STS_SUCCESS);
    COsZip reader;
    char* comment = nullptr;
    ASSERT_EQ(reader.GetComment(zip.c_str(), &comment), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(comment), longComment);
    g_posmem->Free(comment, __FILE__, __LINE__);
    MakeFolder("out");
    // An archive without entries unpacks to nothing and counts as a success.
    EXPECT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("out").c_str(), nullptr, nullptr, false), OS_STS_SUCCESS);
    // The default comment stands in when none is given.
    COsZip::SetComment("default words");
    ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
    ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, nullptr), OS_STS_SUCCESS);
    COsZip::SetComment(nullptr);
    ASSERT_EQ(reader.GetComment(zip.c_str(), &comment), OS_STS_SUCCESS);
    EXPECT_STREQ(comment, "default words");
    g_posmem->Free(comment, __FILE__, __LINE__);
    // A missing file has a status of its own, distinct from the one for a null result pointer.
    EXPECT_EQ(reader.GetComment(Path("missing.zip").c_str(), &comment), OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(reader.GetComment(zip.c_str(), nullptr), OS_STS_BADARG);
}

TEST_F(ZipArchive, MoveUpLiftsTheTopFolder)
{
    const std::string tree = MakeTree();
    const std::string zip = Path("lift.zip");
    COsZip writer;
    ASSERT_EQ(writer.Compress(zip.c_str(), nullptr, nullptr, tree.c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    MakeFolder("lifted");
    COsZip reader;
    // The last argument drops the top folder: tree/sub is unpacked as lifted/sub.
    ASSERT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("lifted").c_str(), nullptr, nullptr, true), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(Path("lifted/tree")));
    EXPECT_TRUE(SameTree(tree, Path("lifted")));
}

TEST_F(ZipArchive, ALogArchiveUnderLogviewerIsCopiedRawOnlyWhenStored)
{
    // A log archive under logviewer comes out as it went in, whether the writer stored or deflated it.
    const std::string content(20000, 'v');
    WriteAll(Path("v.zrlog.zip"), content);
    OsFileInfo info{};
    ASSERT_EQ(COsFile::GetFileInfo(Path("v.zrlog.zip").c_str(), &info), OS_STS_SUCCESS);
    for (const bool deflate : {false, true}) {
        const std::string zip = Path(deflate ? "deflated.zip" : "stored.zip");
        COsZip writer;
        ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
        // It is the entry name that puts the member under logviewer; the source lies directly in
        // the test folder.
        ASSERT_EQ(
            writer.CompressItem(&info, deflate, nullptr, nullptr, nullptr, nullptr, "x/logviewer/v.zrlog.zip", nullptr),
            OS_STS_SUCCESS);
        ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, nullptr), OS_STS_SUCCESS);
        const std::string out = MakeFolder(deflate ? "out-deflated" : "out-stored");
        COsZip reader;
        ASSERT_EQ(reader.Decompress(zip.c_str(), nullptr, out.c_str(), nullptr, nullptr, false), OS_STS_SUCCESS);
        EXPECT_TRUE(ReadAll(out + "/x/logviewer/v.zrlog.zip") == content) << deflate;
    }
}

// A member of 4 GiB: its ZIP64 fields hold exactly the values that its headers mark, as 7z and Python check.
// A sparse source costs no memory; the deflated archive stays small. Too slow for the sanitizers.
TEST_F(ZipArchive, FourGibMemberOpensInOtherReaders)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "4 GiB of CRC and deflate";
#endif
    VTX_REQUIRE_TOOL("7z");
    const std::string big = Path("big.bin");
    // A hole of 4294967301 bytes and 4 bytes of text make 4294967305, which is 2^32 + 9. Cut to 32
    // bits the size would read as 9.
    ASSERT_EQ(Shell("truncate -s 4294967301 '" + big + "' && printf tail >> '" + big + "'"), 0);
    const std::string zip = Path("big.zip");
    COsZip writer;
    ASSERT_EQ(writer.Compress(zip.c_str(), nullptr, nullptr, big.c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    // The archive can be read into memory because long runs of zeros deflate to about a thousandth
    // of their size.
    const std::string bytes = ReadAll(zip);
    const size_t local = bytes.find("PK\x03\x04");
    // The compressed size at 18 and the original one at 22 both hold the marker that points to the
    // ZIP64 extra field.
    EXPECT_EQ(U32(bytes, local + 18), 0xFFFFFFFFu);
    EXPECT_EQ(U32(bytes, local + 22), 0xFFFFFFFFu);
    // The id and length of the field take 4 bytes and the two 64-bit sizes 16.
    EXPECT_EQ(U16(bytes, local + 28), 20) << "both sizes, nothing more";
    const size_t central = bytes.rfind("PK\x01\x02");
    // 4 bytes of id and length and three 64-bit values: 4 + 3 * 8 = 28.
    EXPECT_EQ(U16(bytes, central + 30), 28) << "both sizes and the offset, no disk number";
    // Behind the 46 fixed bytes come the 7 characters of big.bin and the 4 bytes of id and length.
    // The first value in the field is the original size.
    EXPECT_EQ(U64(bytes, central + 46 + 7 + 4), 4294967305u);
    std::string output;
    EXPECT_EQ(Shell("7z t '" + zip + "' 2>&1", &output), 0) << output;
    // The text is searched in addition to the exit status, and 2>&1 above adds what 7z writes to
    // its error output.
    EXPECT_EQ(output.find("Headers Error"), std::string::npos) << output;
    if (vtxpackagetest::HaveTool("python3")) {
        EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; i=zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
                        "assert i.file_size==4294967305, i.file_size\" '" +
                            zip + "' 2>&1",
                        &output),
                  0)
            << output;
    }
}

TEST_F(ZipArchive, LinksToFoldersAreNotEntered)
{
    const std::string tree = MakeTree();
    MakeFolder("outside");
    WriteAll(Path("outside/secret.txt"), "not ours");
    ASSERT_EQ(symlink(Path("outside").c_str(), (tree + "/link").c_str()), 0);
    // This link leads back to the top of the tree, so entering it would pack the tree inside
    // itself again and again.
    ASSERT_EQ(symlink(tree.c_str(), (tree + "/sub/loop").c_str()), 0);
    const std::string zip = Path("links.zip");
    COsZip writer;
    ASSERT_EQ(writer.Compress(zip.c_str(), nullptr, nullptr, tree.c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    const std::string bytes = ReadAll(zip);
    // Entry names stand uncompressed in the headers, so a search of the raw bytes finds one even
    // in a deflated archive.
    EXPECT_EQ(bytes.find("secret.txt"), std::string::npos);
    EXPECT_EQ(bytes.find("loop/"), std::string::npos);
}

} // namespace

namespace {

TEST(ZipPasswords, OnlyKnownLogTypesAndWellFormedMaterial)
{
    // Material is the password in hexadecimal: "707761" is "pwa".
    EXPECT_STREQ(COsZip::GetPassword("service", "Vantrel", "707761"), "pwa");
    EXPECT_STREQ(COsZip::GetPassword("drvlet", "Vantrel", "707761"), "pwa");
    // Text that is not hexadecimal and an odd number of digits both give an empty string, not null
    // and not the part that could be decoded.
    EXPECT_STREQ(COsZip::GetPassword("service", "Vantrel", "not hex"), "");
    EXPECT_STREQ(COsZip::GetPassword("service", "Vantrel", "70776"), "");
    // The log type is checked as well: an unknown or null one gets no password even with
    // well-formed material.
    EXPECT_STREQ(COsZip::GetPassword("picture", "Vantrel", "707761"), "");
    EXPECT_STREQ(COsZip::GetPassword(nullptr, "Vantrel", "707761"), "");
    // Trace material is the maker's only; another brand's is not taken.
    EXPECT_STREQ(COsZip::GetPassword("trace", "Vantrel", "707761"), "pwa");
    EXPECT_STREQ(COsZip::GetPassword("trace", "fennick", "707761"), "");
    // Nothing is built in, so without configured material there is no password.
    EXPECT_STREQ(COsZip::GetPassword("service", nullptr, nullptr), "");
    // The result here is null, not the empty string that GetPassword gives, so a caller cannot
    // treat the two alike.
    EXPECT_EQ(COsZip::MakePassword("a", "b", "c"), nullptr);
}

TEST(ZipPasswords, BuiltInMaterialIsLookedUpByBrand)
{
    // Semicolons separate the entries, and colons separate brand, material and trace material
    // within one. The last two entries have too few fields and yield nothing.
    const std::string_view table = "Vantrel:7061:7062;fennick:6663:;broken;x:1";
    struct Case
    {
        const char* brand;
        bool trace;
        const char* material;
    };
    // The case of the brand is ignored. A brand whose trace part is empty gives an empty result
    // for trace and does not fall back to its ordinary material.
    for (const Case& c : {Case{"vantrel", false, "7061"}, Case{"Vantrel", true, "7062"}, Case{"FENNICK", false, "6663"},
                          Case{"fennick", true, ""}, Case{"gravelle", false, ""}, Case{"broken", false, ""},
                          Case{"x", false, ""}, Case{"", false, ""}})
        EXPECT_EQ(OsZipBuiltInMaterial(c.brand, c.trace, table), c.material) << c.brand << " " << c.trace;
    // An empty table is valid input and simply has no match.
    EXPECT_EQ(OsZipBuiltInMaterial("vantrel", false, ""), "");
}

} // namespace
