// Damaged and hostile archives: they fail, write nothing outside the destination and destroy nothing inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os_coszip.h"
#include "os_packages_fixture.h"
#include "runtime/os_base_bytes.h"

namespace {

using vtxpackagetest::PathExists;
using vtxpackagetest::ReadAll;
using vtxpackagetest::Shell;
using vtxpackagetest::WriteAll;

class ZipHostile : public vtxpackagetest::PackageTest
{
protected:
    // An archive of one file under the given entry name.
    std::string OneEntry(const std::string& entry, const std::string& content, const char* password = nullptr,
                         bool compress = true)
    {
        WriteAll(Path("payload"), content);
        OsFileInfo info{};
        EXPECT_EQ(COsFile::GetFileInfo(Path("payload").c_str(), &info), OS_STS_SUCCESS);
        const std::string zip = Path("one.zip");
        COsZip writer;
        EXPECT_EQ(writer.CompressStart(zip.c_str(), password, false, false), OS_STS_SUCCESS);
        EXPECT_EQ(writer.CompressItem(&info, compress, nullptr, nullptr, nullptr, nullptr, entry.c_str(), "n"),
                  OS_STS_SUCCESS);
        EXPECT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, nullptr), OS_STS_SUCCESS);
        return zip;
    }
    EOSSTS Extract(const std::string& zip, const std::string& destination, const char* password = nullptr)
    {
        COsZip reader;
        return reader.Decompress(zip.c_str(), password, destination.c_str(), nullptr, nullptr, false);
    }
};

TEST_F(ZipHostile, NamesThatClimbOutAreRefused)
{
    const std::string destination = MakeFolder("dest/inner");
    for (const char* name : {"../escaped.txt", "a/../../escaped.txt", "a\\..\\..\\escaped.txt", ".."}) {
        const std::string zip = OneEntry(name, "out");
        EXPECT_EQ(Extract(zip, destination), OS_STS_FAIL) << name;
        EXPECT_FALSE(PathExists(Path("dest/escaped.txt"))) << name;
        EXPECT_FALSE(PathExists(Path("escaped.txt"))) << name;
    }
    // "./x" is an ordinary name.
    EXPECT_EQ(Extract(OneEntry("./x.txt", "fine"), destination), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/x.txt"), "fine");
}

TEST_F(ZipHostile, PlantedLinksAreNotFollowed)
{
    const std::string destination = MakeFolder("dest");
    MakeFolder("elsewhere");
    WriteAll(Path("elsewhere/victim.txt"), "untouched");
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), (destination + "/sub").c_str()), 0);
    EXPECT_EQ(Extract(OneEntry("sub/victim.txt", "overwritten"), destination), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(Path("elsewhere/victim.txt")), "untouched");
    // A link at the file's own place is replaced, never written through.
    ASSERT_EQ(symlink(Path("elsewhere/victim.txt").c_str(), (destination + "/file.txt").c_str()), 0);
    EXPECT_EQ(Extract(OneEntry("file.txt", "new content"), destination), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(Path("elsewhere/victim.txt")), "untouched");
    EXPECT_EQ(ReadAll(destination + "/file.txt"), "new content");
}

TEST_F(ZipHostile, AFlippedByteIsKeptAndReported)
{
    const std::string content(5000, 'k');
    const std::string zip = OneEntry("k.txt", content, nullptr, false);
    std::string bytes = ReadAll(zip);
    const size_t data = bytes.find(content);
    ASSERT_NE(data, std::string::npos);
    bytes[data + 100] = 'X';
    WriteAll(zip, bytes);
    const std::string destination = MakeFolder("crc");
    EXPECT_EQ(Extract(zip, destination), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(destination + "/k.txt").size(), content.size()) << "the file stays for inspection";
}

TEST_F(ZipHostile, PasswordsAreCheckedBeforeTheTargetIsTouched)
{
    const std::string destination = MakeFolder("pw");
    WriteAll(destination + "/p.txt", "previous");
    const std::string zip = OneEntry("p.txt", std::string(3000, 'p'), "right");
    EXPECT_EQ(Extract(zip, destination, "wrong"), OS_STS_FILE_ACCESSDENIED);
    EXPECT_EQ(ReadAll(destination + "/p.txt"), "previous");
    EXPECT_EQ(Extract(zip, destination), OS_STS_FILE_ACCESSDENIED) << "encrypted, and no password given";
    EXPECT_EQ(ReadAll(destination + "/p.txt"), "previous");
    EXPECT_EQ(Extract(zip, destination, "right"), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/p.txt"), std::string(3000, 'p'));
}

TEST_F(ZipHostile, EndRecordSearch)
{
    const std::string destination = MakeFolder("eocd");
    // The last end-record signature sits in the comment and points nowhere: without a ZIP64 record, no archive.
    const std::string zip = OneEntry("e.txt", "e");
    std::string bytes = ReadAll(zip);
    std::string fake("PK\x05\x06", 4);
    fake += std::string(12, '\0') + std::string("\x10\x00\x00\x00\x00\x00", 6);
    bytes.resize(bytes.size() - 2);
    bytes += std::string(1, char(fake.size())) + '\0' + fake;
    WriteAll(zip, bytes);
    COsZip reader;
    EXPECT_EQ(reader.Decompress(zip.c_str(), nullptr, destination.c_str(), nullptr, nullptr, false), OS_STS_FAIL);
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"not a zip", "hello world, this is not an archive"},
        {"signature only", std::string("PK\x05\x06", 4)},
        {"central directory past the end", std::string("PK\x05\x06", 4) + std::string(4, '\0') +
                                               std::string("\x01\x00\x01\x00\x2e\x00\x00\x00\x00\x10\x00\x00", 12) +
                                               std::string(2, '\0')},
    };
    for (const Case& c : cases) {
        WriteAll(Path("bad.zip"), c.bytes);
        EXPECT_EQ(reader.Decompress(Path("bad.zip").c_str(), nullptr, destination.c_str(), nullptr, nullptr, false),
                  OS_STS_FAIL)
            << c.what;
    }
    EXPECT_EQ(reader.Decompress(Path("absent.zip").c_str(), nullptr, destination.c_str(), nullptr, nullptr, false),
              OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("no-such-folder").c_str(), nullptr, nullptr, false),
              OS_STS_FILE_NOTFOUND);
}

TEST_F(ZipHostile, TruncationsNeverCrash)
{
    const std::string zip = OneEntry("t.txt", std::string(20000, 't'));
    const std::string bytes = ReadAll(zip);
    for (size_t keep = 0; keep < bytes.size(); keep += 97) {
        WriteAll(Path("cut.zip"), bytes.substr(0, keep) + bytes.substr(bytes.size() - 22));
        const std::string destination = MakeFolder("cut" + std::to_string(keep));
        COsZip reader;
        EXPECT_NE(reader.Decompress(Path("cut.zip").c_str(), nullptr, destination.c_str(), nullptr, nullptr, false),
                  OS_STS_SUCCESS)
            << keep;
    }
}

} // namespace

namespace {

class ZipForeign : public vtxpackagetest::PackageTest
{
};

// A foreign writer's ZIP64 end record carries no extensible data: the archive opens and has no comment.
TEST_F(ZipForeign, Zip64RecordWithoutExtensibleData)
{
    WriteAll(Path("f.txt"), "foreign");
    OsFileInfo info{};
    ASSERT_EQ(COsFile::GetFileInfo(Path("f.txt").c_str(), &info), OS_STS_SUCCESS);
    COsZip writer;
    ASSERT_EQ(writer.CompressStart(Path("plain.zip").c_str(), nullptr, false, false), OS_STS_SUCCESS);
    ASSERT_EQ(writer.CompressItem(&info, true, nullptr, nullptr, nullptr, nullptr, "f.txt", "n"), OS_STS_SUCCESS);
    ASSERT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, nullptr), OS_STS_SUCCESS);
    std::string bytes = ReadAll(Path("plain.zip"));
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    uint32_t centralSize = 0;
    uint32_t centralOffset = 0;
    OsReadLe(OsBytes(bytes.data(), bytes.size()), end + 12, centralSize);
    OsReadLe(OsBytes(bytes.data(), bytes.size()), end + 16, centralOffset);
    bytes.resize(end);
    const auto put = [&](uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(char(value >> (8 * i)));
    };
    const uint64_t record = bytes.size();
    put(0x06064b50, 4);
    put(44, 8); // no extensible data
    put(45, 2);
    put(45, 2);
    put(0, 4);
    put(0, 4);
    put(1, 8);
    put(1, 8);
    put(centralSize, 8);
    put(centralOffset, 8);
    put(0x07064b50, 4);
    put(0, 4);
    put(record, 8);
    put(1, 4);
    put(0x06054b50, 4);
    put(0, 4);
    put(0xFFFF, 2);
    put(0xFFFF, 2);
    put(0xFFFFFFFF, 4);
    put(0xFFFFFFFF, 4);
    put(0, 2);
    WriteAll(Path("foreign.zip"), bytes);
    COsZip reader;
    char* comment = nullptr;
    ASSERT_EQ(reader.GetComment(Path("foreign.zip").c_str(), &comment), OS_STS_SUCCESS);
    EXPECT_STREQ(comment, "");
    g_posmem->Free(comment, __FILE__, __LINE__);
    const std::string destination = MakeFolder("foreign");
    ASSERT_EQ(reader.Decompress(Path("foreign.zip").c_str(), nullptr, destination.c_str(), nullptr, nullptr, false),
              OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/f.txt"), "foreign");
}

} // namespace
