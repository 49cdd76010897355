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

// Builds a one-file archive, lets a test alter its bytes or plant links in the destination, then
// extracts it and compares the status and the files on disk. OneEntry always writes to the same
// two paths, payload and one.zip, so an archive must be extracted before the next call replaces
// it.
class ZipHostile : public vtxpackagetest::PackageTest
{
protected:
    // An archive of one file under the given entry name.
    std::string OneEntry(const std::string& entry, const std::string& content, const char* password = nullptr,
                         bool compress = true)
    {
        WriteAll(Path("payload"), content);
        // The payload must be on disk before this call, because the info read here is what
        // CompressItem is given to find and describe the file. The name stored in the archive
        // comes from entry instead, so it can be one that no real file could have.
        OsFileInfo info{};
        EXPECT_EQ(COsFile::GetFileInfo(Path("payload").c_str(), &info), OS_STS_SUCCESS);
        const std::string zip = Path("one.zip");
        COsZip writer;
        EXPECT_EQ(writer.CompressStart(zip.c_str(), password, false, false), OS_STS_SUCCESS);
        EXPECT_EQ(writer.CompressItem(&info, compress, nullptr, nullptr, nullptr, nullptr, entry.c_str(), "n"),
                  OS_STS_SUCCESS);
        // Only after a successful finalize is the archive complete, so the path is returned after
        // this step.
        EXPECT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, nullptr), OS_STS_SUCCESS);
        return zip;
    }
    EOSSTS Extract(const std::string& zip, const std::string& destination, const char* password = nullptr)
    {
        // A new reader for each call keeps state from one extraction out of the next.
        COsZip reader;
        return reader.Decompress(zip.c_str(), password, destination.c_str(), nullptr, nullptr, false);
    }
};

TEST_F(ZipHostile, NamesThatClimbOutAreRefused)
{
    // The destination lies two levels deep so that a climbing name would still land inside the
    // test's own folder, where it can be looked for. From dest/inner, "../escaped.txt" would
    // become dest/escaped.txt.
    const std::string destination = MakeFolder("dest/inner");
    // The names cover a leading climb, a climb hidden behind a folder (a/../../ nets one level
    // up), the same with backslashes, and a bare "..". The writer accepts them all, so the refusal
    // has to come from extraction.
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
    // An assertion rather than an expectation: without the link the extraction would simply create
    // a real sub folder and the test would prove nothing.
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), (destination + "/sub").c_str()), 0);
    // Here the link stands in for a parent folder, so following it would overwrite
    // elsewhere/victim.txt. The whole extraction must fail, whereas a link in the file's own
    // place, tested below, is no error.
    EXPECT_EQ(Extract(OneEntry("sub/victim.txt", "overwritten"), destination), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(Path("elsewhere/victim.txt")), "untouched");
    // A link at the file's own place is replaced, never written through.
    ASSERT_EQ(symlink(Path("elsewhere/victim.txt").c_str(), (destination + "/file.txt").c_str()), 0);
    EXPECT_EQ(Extract(OneEntry("file.txt", "new content"), destination), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(Path("elsewhere/victim.txt")), "untouched");
    // Reading the new content here while the victim is unchanged shows that file.txt no longer
    // leads to the victim.
    EXPECT_EQ(ReadAll(destination + "/file.txt"), "new content");
}

TEST_F(ZipHostile, ABackslashNameIsOneComponent)
{
    // Another writer's name x\y/f.txt: the folder checked for links must be the one the file lands in.
    const std::string destination = MakeFolder("dest");
    MakeFolder("elsewhere");
    // The archive is written with a harmless name of the same length and patched afterwards, so
    // the backslash reaches the reader whatever the writer does with names.
    const std::string zip = OneEntry("x_y/f.txt", "planted?");
    std::string bytes = ReadAll(zip);
    // The name occurs in both the local header and the central directory, and both must agree.
    // Swapping one byte for another moves no offsets. The loop ends because a patched spot no
    // longer matches the search text.
    for (size_t at = bytes.find("x_y/"); at != std::string::npos; at = bytes.find("x_y/", at))
        bytes[at + 1] = '\\';
    WriteAll(zip, bytes);
    // The link carries the literal name x\y. A reader that checked x and then y for links, but
    // created x\y, would pass its own check and write into elsewhere.
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), (destination + "/x\\y").c_str()), 0);
    EXPECT_EQ(Extract(zip, destination), OS_STS_FAIL);
    EXPECT_FALSE(PathExists(Path("elsewhere/f.txt")));
    // With the link gone the same archive must extract, which shows that the link and not the name
    // caused the failure.
    ASSERT_EQ(unlink((destination + "/x\\y").c_str()), 0);
    EXPECT_EQ(Extract(zip, destination), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/x\\y/f.txt"), "planted?");
    // A folder x would mean that the backslash had been taken as a separator.
    EXPECT_FALSE(PathExists(destination + "/x"));
}

TEST_F(ZipHostile, AFlippedByteIsKeptAndReported)
{
    const std::string content(5000, 'k');
    // Stored without compression, so the content appears verbatim in the archive and can be found
    // and damaged at a known place.
    const std::string zip = OneEntry("k.txt", content, nullptr, false);
    std::string bytes = ReadAll(zip);
    const size_t data = bytes.find(content);
    ASSERT_NE(data, std::string::npos);
    // One content byte changes while every length and header stays valid, so only the checksum can
    // reveal the damage.
    bytes[data + 100] = 'X';
    WriteAll(zip, bytes);
    const std::string destination = MakeFolder("crc");
    EXPECT_EQ(Extract(zip, destination), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(destination + "/k.txt").size(), content.size()) << "the file stays for inspection";
}

TEST_F(ZipHostile, PasswordsAreCheckedBeforeTheTargetIsTouched)
{
    const std::string destination = MakeFolder("pw");
    // The existing file is the witness: had the target been opened for writing before the password
    // was checked, its old content would be lost.
    WriteAll(destination + "/p.txt", "previous");
    const std::string zip = OneEntry("p.txt", std::string(3000, 'p'), "right");
    EXPECT_EQ(Extract(zip, destination, "wrong"), OS_STS_FILE_ACCESSDENIED);
    EXPECT_EQ(ReadAll(destination + "/p.txt"), "previous");
    EXPECT_EQ(Extract(zip, destination), OS_STS_FILE_ACCESSDENIED) << "encrypted, and no password given";
    EXPECT_EQ(ReadAll(destination + "/p.txt"), "previous");
    // The right password comes last because this extraction replaces the file that the two
    // refusals had to leave alone.
    EXPECT_EQ(Extract(zip, destination, "right"), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/p.txt"), std::string(3000, 'p'));
}

TEST_F(ZipHostile, EndRecordSearch)
{
    const std::string destination = MakeFolder("eocd");
    // The last end-record signature sits in the comment and points nowhere: without a ZIP64 record, no archive.
    const std::string zip = OneEntry("e.txt", "e");
    std::string bytes = ReadAll(zip);
    // The explicit lengths here and below matter: a string built from a plain literal would stop
    // at its first zero byte.
    std::string fake("PK\x05\x06", 4);
    // This completes a 22-byte end record: zero entries, a directory size of 0, a directory offset
    // of 16 and no comment.
    fake += std::string(12, '\0') + std::string("\x10\x00\x00\x00\x00\x00", 6);
    // The last two bytes are the real record's comment length. They are replaced by 22, the size
    // of the fake, so the fake becomes a well-formed comment that ends exactly at the end of the
    // file.
    bytes.resize(bytes.size() - 2);
    bytes += std::string(1, char(fake.size())) + '\0' + fake;
    WriteAll(zip, bytes);
    // The same reader serves every case below, so a failed call must also leave it able to report
    // the next one correctly.
    COsZip reader;
    EXPECT_EQ(reader.Decompress(zip.c_str(), nullptr, destination.c_str(), nullptr, nullptr, false), OS_STS_FAIL);
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // The cases go from no signature, to a signature without the rest of its record, to a full
    // 22-byte record whose directory claims 46 bytes at offset 4096, far beyond the file.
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
    // This archive already failed with OS_STS_FAIL above, so the different status shows that a
    // missing destination is reported ahead of the damaged end record.
    EXPECT_EQ(reader.Decompress(zip.c_str(), nullptr, Path("no-such-folder").c_str(), nullptr, nullptr, false),
              OS_STS_FILE_NOTFOUND);
}

TEST_F(ZipHostile, TruncationsNeverCrash)
{
    const std::string zip = OneEntry("t.txt", std::string(20000, 't'));
    const std::string bytes = ReadAll(zip);
    for (size_t keep = 0; keep < bytes.size(); keep += 97) {
        // The last 22 bytes are the end record of an archive without a comment. Putting them back
        // after the cut lets the reader get past the search for it and meet offsets that no longer
        // fit. A cut at exactly size minus 22 would rebuild the intact archive, so the step must
        // not land there.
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

// The tests rebuild the headers of a valid archive by hand and expect it to open. They rely on
// what PlainZip produces: a single entry at offset 0, the five-byte name f.txt, no password and no
// comment.
class ZipForeign : public vtxpackagetest::PackageTest
{
protected:
    // The bytes of our own archive of one file f.txt, to be reworked into what another writer makes.
    std::string PlainZip(const std::string& content)
    {
        WriteAll(Path("f.txt"), content);
        OsFileInfo info{};
        EXPECT_EQ(COsFile::GetFileInfo(Path("f.txt").c_str(), &info), OS_STS_SUCCESS);
        COsZip writer;
        EXPECT_EQ(writer.CompressStart(Path("plain.zip").c_str(), nullptr, false, false), OS_STS_SUCCESS);
        EXPECT_EQ(writer.CompressItem(&info, true, nullptr, nullptr, nullptr, nullptr, "f.txt", "n"), OS_STS_SUCCESS);
        EXPECT_EQ(writer.CompressFinalize(OS_STS_SUCCESS, nullptr), OS_STS_SUCCESS);
        return ReadAll(Path("plain.zip"));
    }
};

// A foreign writer's ZIP64 end record carries no extensible data: the archive opens and has no comment.
TEST_F(ZipForeign, Zip64RecordWithoutExtensibleData)
{
    std::string bytes = PlainZip("foreign");
    // Searching backwards finds the end record itself even if compressed data happened to contain
    // the signature.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    uint32_t centralSize = 0;
    uint32_t centralOffset = 0;
    // The directory's size and offset sit at 12 and 16 in the end record. They must be read before
    // the resize below cuts that record off.
    OsReadLe(OsBytes(bytes.data(), bytes.size()), end + 12, centralSize);
    OsReadLe(OsBytes(bytes.data(), bytes.size()), end + 16, centralOffset);
    bytes.resize(end);
    // Appends the low width bytes of the value, lowest first, as ZIP stores numbers: put(45, 2)
    // adds 2D 00.
    const auto put = [&](uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(char(value >> (8 * i)));
    };
    // The ZIP64 record starts where the old end record stood; the locator below has to carry this
    // offset.
    const uint64_t record = bytes.size();
    put(0x06064b50, 4);
    // The size leaves out the signature and the size field itself: 56 bytes in all, less 12, is
    // 44.
    put(44, 8); // no extensible data
    put(45, 2);
    put(45, 2);
    put(0, 4);
    put(0, 4);
    put(1, 8);
    put(1, 8);
    put(centralSize, 8);
    put(centralOffset, 8);
    // The locator must directly precede the plain end record, since a reader finds it by stepping
    // back 20 bytes from there.
    put(0x07064b50, 4);
    put(0, 4);
    put(record, 8);
    put(1, 4);
    put(0x06054b50, 4);
    put(0, 4);
    // All ones in the counts, the size and the offset tell the reader to take the real values from
    // the ZIP64 record.
    put(0xFFFF, 2);
    put(0xFFFF, 2);
    put(0xFFFFFFFF, 4);
    put(0xFFFFFFFF, 4);
    put(0, 2);
    WriteAll(Path("foreign.zip"), bytes);
    COsZip reader;
    char* comment = nullptr;
    ASSERT_EQ(reader.GetComment(Path("foreign.zip").c_str(), &comment), OS_STS_SUCCESS);
    // No comment is reported as an empty string, not as a null pointer, and the caller still has
    // to free it.
    EXPECT_STREQ(comment, "");
    g_posmem->Free(comment, __FILE__, __LINE__);
    const std::string destination = MakeFolder("foreign");
    ASSERT_EQ(reader.Decompress(Path("foreign.zip").c_str(), nullptr, destination.c_str(), nullptr, nullptr, false),
              OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/f.txt"), "foreign");
}

// Archives that this library wrote before keep opening: all four values in every ZIP64 field, and the comment in
// the ZIP64 end record's extensible data as well as in the plain one.
TEST_F(ZipForeign, OurEarlierZip64LayoutStillOpens)
{
    std::string bytes = PlainZip("written before");
    // Makes a new view at each call, because a kept one could dangle once the string is resized.
    const auto bytesView = [&] { return OsBytes(bytes.data(), bytes.size()); };
    const size_t central = bytes.find(std::string("PK\x01\x02", 4));
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(central, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    uint32_t compressed = 0;
    uint32_t uncompressed = 0;
    uint32_t centralOffset = 0;
    // The central header holds the compressed size at 20 and the uncompressed one at 24; the ZIP64
    // field below takes them in the opposite order.
    OsReadLe(bytesView(), central + 20, compressed);
    OsReadLe(bytesView(), central + 24, uncompressed);
    OsReadLe(bytesView(), end + 16, centralOffset);
    const auto le = [](std::string& out, uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            out.push_back(char(value >> (8 * i)));
    };
    // Overwrites in place and so moves nothing, unlike le, which appends.
    const auto set = [&](size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + size_t(i)] = char(value >> (8 * i));
    };
    std::string extra;
    // Tag 1, then a length of 28 for what follows: two sizes and the header offset of 8 bytes
    // each, and a 4-byte disk number. With its own 4-byte head the field takes 32 bytes, the
    // length set at 30 in the header.
    for (const auto& [value, width] :
         {std::pair<uint64_t, int>{1, 2}, {28, 2}, {uncompressed, 8}, {compressed, 8}, {0, 8}, {0, 4}})
        le(extra, value, width);
    set(central + 20, 0xFFFFFFFF, 4);
    set(central + 24, 0xFFFFFFFF, 4);
    set(central + 42, 0xFFFFFFFF, 4);
    set(central + 30, extra.size(), 2);
    // The end record is cut off before the insertion, because the insertion would shift it and
    // make end point at the wrong byte.
    bytes.resize(end);
    bytes.insert(central + 46 + 5, extra); // after the name "f.txt"
    // Measured after the insertion so that it includes the extra field; the directory's start has
    // not moved.
    const uint64_t centralSize = bytes.size() - centralOffset;
    const std::string comment = "earlier";
    const uint64_t record = bytes.size();
    // The record size is 44 fixed bytes, 2 for the comment length and 7 for "earlier", 53 in all.
    // The comment must follow directly after this loop.
    for (const auto& [value, width] : {std::pair<uint64_t, int>{0x06064b50, 4},
                                       {46 + comment.size(), 8},
                                       {20, 2},
                                       {20, 2},
                                       {0, 4},
                                       {0, 4},
                                       {1, 8},
                                       {1, 8},
                                       {centralSize, 8},
                                       {centralOffset, 8},
                                       {comment.size(), 2}})
        le(bytes, value, width);
    bytes += comment;
    // The locator and then the plain end record. Here only the directory offset is all ones; the
    // counts and the size are given directly, so the reader must handle a mix of both.
    for (const auto& [value, width] : {std::pair<uint64_t, int>{0x07064b50, 4},
                                       {0, 4},
                                       {record, 8},
                                       {1, 4},
                                       {0x06054b50, 4},
                                       {0, 4},
                                       {1, 2},
                                       {1, 2},
                                       {centralSize, 4},
                                       {0xFFFFFFFF, 4},
                                       {comment.size(), 2}})
        le(bytes, value, width);
    bytes += comment;
    WriteAll(Path("earlier.zip"), bytes);
    COsZip reader;
    char* text = nullptr;
    ASSERT_EQ(reader.GetComment(Path("earlier.zip").c_str(), &text), OS_STS_SUCCESS);
    EXPECT_STREQ(text, "earlier");
    g_posmem->Free(text, __FILE__, __LINE__);
    const std::string destination = MakeFolder("earlier");
    ASSERT_EQ(reader.Decompress(Path("earlier.zip").c_str(), nullptr, destination.c_str(), nullptr, nullptr, false),
              OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/f.txt"), "written before");
}

// Another writer's ZIP64 field holds only the values that did not fit: here the offset alone.
TEST_F(ZipForeign, Zip64FieldWithOnlyTheOffset)
{
    std::string bytes = PlainZip("only the offset is wide");
    const size_t central = bytes.find(std::string("PK\x01\x02", 4));
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(central, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const auto set = [&](size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + size_t(i)] = char(value >> (8 * i));
    };
    std::string extra;
    // The field's 8 bytes are the offset alone, 0. A reader that expected the uncompressed size
    // first would misread it, so it must take only values whose header field is all ones.
    for (const auto& [value, width] : {std::pair<uint64_t, int>{1, 2}, {8, 2}, {0, 8}})
        for (int i = 0; i < width; ++i)
            extra.push_back(char(value >> (8 * i)));
    uint32_t centralSize = 0;
    // The directory grows by the 12 bytes of the extra field, so its recorded size must grow too,
    // while its offset stays.
    OsReadLe(OsBytes(bytes.data(), bytes.size()), end + 12, centralSize);
    set(central + 30, extra.size(), 2);
    set(central + 42, 0xFFFFFFFF, 4);
    set(end + 12, centralSize + extra.size(), 4);
    // The insertion comes last because it moves the end record 12 bytes on, after which end would
    // no longer be the place to patch.
    bytes.insert(central + 46 + 5, extra); // after the name "f.txt"
    WriteAll(Path("foreign.zip"), bytes);
    const std::string destination = MakeFolder("foreign");
    COsZip reader;
    ASSERT_EQ(reader.Decompress(Path("foreign.zip").c_str(), nullptr, destination.c_str(), nullptr, nullptr, false),
              OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(destination + "/f.txt"), "only the offset is wide");
}

} // namespace
