// Zip archives against the real tools: what we write opens in unzip and 7z, with a password too; what zip writes
// opens here; the records' bytes; and the ZIP64 end records of 65,536 entries.
#include <cstring>
#include <random>
#include <string>

#include "os_coszip.h"
#include "os_packages_fixture.h"
#include "runtime/os_base_bytes.h"

namespace {

using vtxpackagetest::PathExists;
using vtxpackagetest::ReadAll;
using vtxpackagetest::Shell;
using vtxpackagetest::WriteAll;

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
        for (int i = 0; i < 4000; ++i)
            text += "scanner log line " + std::to_string(i) + "\n";
        WriteAll(top + "/a.txt", text);
        std::mt19937 random(3);
        std::string noise(150000, '\0');
        for (char& c : noise)
            c = char(random());
        WriteAll(top + "/sub/noise.bin", noise);
        WriteAll(top + "/sub/deeper/zero.txt", "");
        WriteAll(top + "/sub/deeper/c.log", "c");
        return top;
    }
    bool SameTree(const std::string& a, const std::string& b) { return Shell("diff -r '" + a + "' '" + b + "'") == 0; }
};

TEST_F(ZipArchive, UnzipAnd7zOpenWhatWeWrite)
{
    VTX_REQUIRE_TOOL("unzip");
    VTX_REQUIRE_TOOL("7z");
    const std::string tree = MakeTree();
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
            EXPECT_EQ(Shell("unzip -t " + (pw.empty() ? "" : "-P '" + pw + "' ") + zip, &output), 0) << output;
            EXPECT_EQ(Shell("7z t " + (pw.empty() ? "" : "-p'" + pw + "' ") + zip, &output), 0) << output;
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
            EXPECT_EQ(Shell("unzip -z " + zip + " | grep -q 'archive comment'"), 0);
        }
    }
}

TEST_F(ZipArchive, WeOpenWhatZipWrites)
{
    VTX_REQUIRE_TOOL("zip");
    const std::string tree = MakeTree();
    std::string output;
    ASSERT_EQ(Shell("cd " + Path("src") + " && zip -qr " + Path("plain.zip") + " tree", &output), 0) << output;
    ASSERT_EQ(Shell("cd " + Path("src") + " && zip -qr -P 'their pw' " + Path("locked.zip") + " tree", &output), 0)
        << output;
    MakeFolder("plain");
    MakeFolder("locked");
    COsZip reader;
    ASSERT_EQ(reader.Decompress(Path("plain.zip").c_str(), nullptr, Path("plain").c_str(), nullptr, nullptr, false),
              OS_STS_SUCCESS);
    EXPECT_TRUE(SameTree(tree, Path("plain/tree")));
    ASSERT_EQ(
        reader.Decompress(Path("locked.zip").c_str(), "their pw", Path("locked").c_str(), nullptr, nullptr, false),
        OS_STS_SUCCESS);
    EXPECT_TRUE(SameTree(tree, Path("locked/tree")));
}

uint32_t U32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    EXPECT_TRUE(OsReadLe(OsBytes(b.data(), b.size()), at, v));
    return v;
}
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
    ASSERT_EQ(writer.Compress(zip.c_str(), "pw", nullptr, Path("one").c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    const std::string bytes = ReadAll(zip);
    // Walk the central directory: every entry has flags 0, method 0, CRC and sizes 0.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    size_t at = U32(bytes, end + 16);
    int folders = 0;
    for (int i = 0; i < U16(bytes, end + 10); ++i) {
        ASSERT_EQ(U32(bytes, at), 0x02014b50u);
        EXPECT_EQ(U16(bytes, at + 8), 0) << "flags";
        EXPECT_EQ(U16(bytes, at + 10), 0) << "method";
        EXPECT_EQ(U32(bytes, at + 16), 0u) << "crc";
        EXPECT_EQ(U32(bytes, at + 20), 0u);
        EXPECT_EQ(U32(bytes, at + 24), 0u);
        const std::string name = bytes.substr(at + 46, U16(bytes, at + 28));
        if (name.back() == '/') {
            EXPECT_EQ(U32(bytes, at + 38), 0x10u) << name;
            ++folders;
        } else {
            EXPECT_EQ(U32(bytes, at + 38), 0x20u) << name;
        }
        at += 46 + U16(bytes, at + 28) + U16(bytes, at + 30) + U16(bytes, at + 32);
    }
    EXPECT_EQ(folders, 2);
}

TEST_F(ZipArchive, FailedFinalizeLeavesNoArchive)
{
    const std::string zip = Path("broken.zip");
    COsZip writer;
    ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
    EXPECT_TRUE(PathExists(zip));
    EXPECT_EQ(writer.CompressFinalize(OS_STS_FAIL, nullptr), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(zip));
    EXPECT_EQ(writer.CompressStart("", nullptr, false, false), OS_STS_FAIL);
}

TEST_F(ZipArchive, SixtyFiveThousandEntriesUseZip64EndRecords)
{
    VTX_REQUIRE_TOOL("unzip");
    WriteAll(Path("tiny.txt"), "t");
    OsFileInfo info{};
    ASSERT_EQ(COsFile::GetFileInfo(Path("tiny.txt").c_str(), &info), OS_STS_SUCCESS);
    const std::string zip = Path("many.zip");
    COsZip writer;
    ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
    for (int i = 0; i < 65536; ++i) {
        const std::string name = "f/" + std::to_string(i) + ".txt";
        ASSERT_EQ(writer.CompressItem(&info, false, nullptr, nullptr, nullptr, nullptr, name.c_str(), "n"),
                  OS_STS_SUCCESS);
    }
    ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, "many"), OS_STS_SUCCESS);
    const std::string bytes = ReadAll(zip);
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    EXPECT_EQ(U16(bytes, end + 10), 0xFFFF);
    EXPECT_EQ(U32(bytes, end + 16), 0xFFFFFFFFu);
    const size_t locator = bytes.rfind(std::string("PK\x06\x07", 4));
    ASSERT_NE(locator, std::string::npos);
    EXPECT_EQ(U32(bytes, locator + 16), 1u) << "total disks";
    std::string output;
    EXPECT_EQ(Shell("unzip -tq " + zip, &output), 0) << output.substr(0, 2000);
    char* comment = nullptr;
    COsZip reader;
    ASSERT_EQ(reader.GetComment(zip.c_str(), &comment), OS_STS_SUCCESS);
    EXPECT_STREQ(comment, "many");
    g_posmem->Free(comment, __FILE__, __LINE__);
    MakeFolder("many");
    OsFilePackageProgress progress{};
    ASSERT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("many").c_str(), nullptr, &progress, false), OS_STS_SUCCESS);
    EXPECT_EQ(progress.u32TotalItems, 65536u);
    EXPECT_EQ(ReadAll(Path("many/f/65535.txt")), "t");
}

TEST_F(ZipArchive, CommentsLongAndEmpty)
{
    // An empty archive opens, and a comment of the longest kind is found from the end.
    const std::string zip = Path("empty.zip");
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
    EXPECT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("out").c_str(), nullptr, nullptr, false), OS_STS_SUCCESS);
    // The default comment stands in when none is given.
    COsZip::SetComment("default words");
    ASSERT_EQ(writer.CompressStart(zip.c_str(), nullptr, false, false), OS_STS_SUCCESS);
    ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, nullptr), OS_STS_SUCCESS);
    COsZip::SetComment(nullptr);
    ASSERT_EQ(reader.GetComment(zip.c_str(), &comment), OS_STS_SUCCESS);
    EXPECT_STREQ(comment, "default words");
    g_posmem->Free(comment, __FILE__, __LINE__);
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
    ASSERT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("lifted").c_str(), nullptr, nullptr, true), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(Path("lifted/tree")));
    EXPECT_TRUE(SameTree(tree, Path("lifted")));
}

TEST_F(ZipArchive, LinksToFoldersAreNotEntered)
{
    const std::string tree = MakeTree();
    MakeFolder("outside");
    WriteAll(Path("outside/secret.txt"), "not ours");
    ASSERT_EQ(symlink(Path("outside").c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(symlink(tree.c_str(), (tree + "/sub/loop").c_str()), 0);
    const std::string zip = Path("links.zip");
    COsZip writer;
    ASSERT_EQ(writer.Compress(zip.c_str(), nullptr, nullptr, tree.c_str(), true, nullptr, nullptr), OS_STS_SUCCESS);
    const std::string bytes = ReadAll(zip);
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
    EXPECT_STREQ(COsZip::GetPassword("service", "Vantrel", "not hex"), "");
    EXPECT_STREQ(COsZip::GetPassword("service", "Vantrel", "70776"), "");
    EXPECT_STREQ(COsZip::GetPassword("picture", "Vantrel", "707761"), "");
    EXPECT_STREQ(COsZip::GetPassword(nullptr, "Vantrel", "707761"), "");
    // Trace material is the maker's only; another brand's is not taken.
    EXPECT_STREQ(COsZip::GetPassword("trace", "Vantrel", "707761"), "pwa");
    EXPECT_STREQ(COsZip::GetPassword("trace", "fennick", "707761"), "");
    // Nothing is built in, so without configured material there is no password.
    EXPECT_STREQ(COsZip::GetPassword("service", nullptr, nullptr), "");
    EXPECT_EQ(COsZip::MakePassword("a", "b", "c"), nullptr);
}

} // namespace
