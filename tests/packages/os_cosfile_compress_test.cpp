// The block compressor: exact bytes of the format, round trips of awkward content, the choice of method, and
// hostile input that must fail without writing a restored file.
#include <cstring>
#include <random>
#include <vector>

#include "os_packages_fixture.h"
#include "packages/os_cosfile_compress.h"
#include "runtime/os_base_bytes.h"

namespace {

using vtxpackagetest::ReadAll;
using vtxpackagetest::WriteAll;

// Packs and restores files through COsFileImpl and checks the packed bytes field by field.
// CompressTo and Restore wrap one direction each, and RoundTrip chains them and compares the
// content. HandMade builds files from Chunk records, so the reader is also tested on input the
// writer does not produce. A packed file is a 28-byte split header, then streams that each follow
// a 4-byte length; a stream has a 24-byte header and chunks with 16-byte headers. Numbers are
// little-endian, and the offsets in the tests follow from these sizes.
class Compressor : public vtxpackagetest::PackageTest
{
protected:
    // Compresses source into a file of its own; the bytes appended.
    std::string CompressTo(const std::string& source, EOSFILECOMPRESSION method, EOSSTS expect = OS_STS_SUCCESS)
    {
        const std::string packed = source + ".vtx";
        COsFile out;
        EXPECT_EQ(out.Open(packed.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE),
                  OS_STS_SUCCESS);
        COsFileImpl impl(nullptr);
        unsigned long written = 0;
        EXPECT_EQ(impl.Compress(&out, &written, source.c_str(), method, nullptr, nullptr, nullptr), expect);
        out.Close();
        const std::string bytes = ReadAll(packed);
        // The file was created for this call, so the count Compress reports must be its whole
        // size.
        EXPECT_EQ(bytes.size(), written);
        return bytes;
    }

    // Restores a compressed file held in bytes, followed by a trailer that must be left unread.
    EOSSTS Restore(const std::string& bytes, const std::string& target, OsFilePackageCallback callback = nullptr,
                   OsFilePackageProgress* progress = nullptr)
    {
        const std::string packed = Path("input.vtx");
        // Seven bytes follow the packed data, so the reader has to stop by the lengths in the
        // format and cannot rely on the end of the file.
        WriteAll(packed, bytes + "TRAILER");
        COsFile in;
        EXPECT_EQ(in.Open(packed.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
                  OS_STS_SUCCESS);
        COsFileImpl impl(nullptr);
        unsigned long size = 0;
        const EOSSTS status = impl.Decompress(target.c_str(), &size, &in, 0, callback, progress);
        if (status == OS_STS_SUCCESS) {
            // Eight zeroed bytes with at most seven read keep the text terminated for the
            // comparison.
            char rest[8] = {};
            size_t got = 0;
            in.Read(rest, 7, &got);
            EXPECT_STREQ(rest, "TRAILER") << "the position must stop at the end of the compressed file";
            EXPECT_EQ(size, ReadAll(target).size());
        }
        return status;
    }

    // The assertion inside ends only this helper, so after a failed restore the calling test goes
    // on with its next content.
    void RoundTrip(const std::string& content, EOSFILECOMPRESSION method, const std::string& name = "data.bin")
    {
        const std::string source = Path(name);
        WriteAll(source, content);
        const std::string packed = CompressTo(source, method);
        const std::string restored = Path("restored");
        ASSERT_EQ(Restore(packed, restored), OS_STS_SUCCESS);
        // Compared inside EXPECT_TRUE, so a mismatch does not print hundreds of kilobytes of
        // binary data.
        EXPECT_TRUE(ReadAll(restored) == content) << "round trip of " << content.size() << " bytes";
    }
};

// A read that is refused marks the test as failed and gives 0, so the caller carries on with 0 as
// the field.
uint32_t U32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    EXPECT_TRUE(OsReadLe(OsBytes(bytes.data(), bytes.size()), at, value));
    return value;
}

uint64_t U64(const std::string& bytes, size_t at)
{
    uint64_t value = 0;
    EXPECT_TRUE(OsReadLe(OsBytes(bytes.data(), bytes.size()), at, value));
    return value;
}

TEST_F(Compressor, SmallFilesHaveTheShortForm)
{
    WriteAll(Path("empty"), "");
    const std::string empty = CompressTo(Path("empty"), OS_FILECOMPRESSION_BWT);
    // 28 bytes of split header and a 4-byte stream length of 0, with no stream after it.
    ASSERT_EQ(empty.size(), 32u);
    EXPECT_EQ(empty.substr(0, 8), "VTXSPL01");
    EXPECT_EQ(U32(empty, 8), 28u);
    EXPECT_EQ(U32(empty, 12), 4u);
    EXPECT_EQ(U64(empty, 16), 0u);
    // An empty file has split size 0, where a file with chunks has 0x2000000.
    EXPECT_EQ(U32(empty, 24), 0u);
    EXPECT_EQ(U32(empty, 28), 0u);

    WriteAll(Path("one"), "Z");
    const std::string one = CompressTo(Path("one"), OS_FILECOMPRESSION_AUTO);
    // The 32 bytes of the empty form plus the byte itself: a file of one byte is kept raw, without
    // stream or chunk header, and its stream length is 1.
    ASSERT_EQ(one.size(), 33u);
    EXPECT_EQ(U32(one, 28), 1u);
    EXPECT_EQ(one.back(), 'Z');
    ASSERT_EQ(Restore(one, Path("one.out")), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(Path("one.out")), "Z");
    ASSERT_EQ(Restore(empty, Path("empty.out")), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(Path("empty.out")), "");
}

TEST_F(Compressor, ChunkAndSplitBoundaries)
{
    // 65,537 bytes: one stream, two chunks, the second of one byte with primary index 1.
    std::string text;
    for (int i = 0; text.size() < 65537; ++i)
        text += "line " + std::to_string(i) + " of the scanner log\n";
    // The loop overshoots by part of a line; the cut leaves exactly one byte more than a chunk of
    // 65,536.
    text.resize(65537);
    WriteAll(Path("chunks.log"), text);
    const std::string packed = CompressTo(Path("chunks.log"), OS_FILECOMPRESSION_BWT);
    // 0x2000000 is 32 MiB, the number of original bytes after which a new stream begins.
    EXPECT_EQ(U32(packed, 24), 0x2000000u);
    const uint32_t streamLength = U32(packed, 28);
    EXPECT_EQ(packed.size(), 32u + streamLength) << "one stream only";
    const size_t stream = 32;
    EXPECT_EQ(packed.substr(stream, 8), "VTXCMP01");
    EXPECT_EQ(U64(packed, stream + 16), 65537u);
    // The stream header is an 8-byte tag, two 4-byte fields and the 8-byte original size, so the
    // first chunk starts at 32 + 24 = 56.
    const size_t first = stream + 24;
    EXPECT_EQ(U32(packed, first), 2u);
    EXPECT_EQ(U32(packed, first + 8), 65536u);
    // A chunk header holds method, primary index, original length and packed length, 4 bytes each.
    // The next chunk starts after these 16 bytes and the packed bytes counted at offset 12.
    const size_t second = first + 16 + U32(packed, first + 12);
    EXPECT_EQ(U32(packed, second), 2u);
    EXPECT_EQ(U32(packed, second + 4), 1u);
    EXPECT_EQ(U32(packed, second + 8), 1u);
    ASSERT_EQ(Restore(packed, Path("chunks.out")), OS_STS_SUCCESS);
    EXPECT_TRUE(ReadAll(Path("chunks.out")) == text);

    // 32 MiB + 1 of three-byte runs (grey pixels): two streams, and never larger than plain literals.
    std::string grey;
    grey.reserve(0x2000001);
    // Neighbouring runs always differ, because 7 steps through all 256 byte values before
    // repeating. Each run therefore stays exactly three bytes long.
    for (size_t i = 0; grey.size() < 0x2000001; ++i)
        grey.append(3, char(i * 7));
    grey.resize(0x2000001);
    WriteAll(Path("grey.raw"), grey);
    const std::string big = CompressTo(Path("grey.raw"), OS_FILECOMPRESSION_RLE);
    const uint32_t firstStream = U32(big, 28);
    // The first stream's length is at 28 and its body starts at 32, so the next length field
    // follows directly behind that body.
    const size_t next = 32 + firstStream;
    EXPECT_EQ(U32(big, next), big.size() - next - 4) << "the second stream ends the file";
    // The original size is at offset 16 of a stream, after the 4-byte length. This one-byte stream
    // does have a stream header, unlike a file that is one byte in total.
    EXPECT_EQ(U64(big, next + 4 + 16), 1u);
    // One count byte for every 127 literals, 18 bytes for each of the 513 chunks (512 in the first
    // stream, 1 in the second) and 200 for the remaining headers.
    EXPECT_LE(big.size(), grey.size() + grey.size() / 127 + 513 * 18 + 200);
    ASSERT_EQ(Restore(big, Path("grey.out")), OS_STS_SUCCESS);
    EXPECT_TRUE(ReadAll(Path("grey.out")) == grey);
}

TEST_F(Compressor, RoundTripsOfAwkwardContent)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(200000, '\0');
    for (char& c : noise)
        c = char(random());
    const std::string zeros(300000, '\0');
    std::string runs;
    // Lengths go from 0 to 299. A count has seven bits, so runs above 127 cannot be covered by a
    // single one.
    for (int i = 0; i < 5000; ++i)
        runs += std::string(size_t(i % 300), char('a' + i % 26));
    for (EOSFILECOMPRESSION method : {OS_FILECOMPRESSION_BWT, OS_FILECOMPRESSION_RLE}) {
        SCOPED_TRACE(int(method));
        // The rotations of this text are equal in pairs, so the sort has ties and more than one
        // row holds the original.
        RoundTrip("abab", method);
        RoundTrip("ab", method);
        RoundTrip(zeros, method);
        RoundTrip(noise, method);
        RoundTrip(runs, method);
    }
}

TEST_F(Compressor, ZerosAreQuickAndSmall)
{
    const std::string zeros(1 << 20, '\0');
    WriteAll(Path("zeros"), zeros);
    const std::string packed = CompressTo(Path("zeros"), OS_FILECOMPRESSION_BWT);
    // 1 MiB is 16 chunks, which leaves about 1,250 bytes for each. All rotations of such a chunk
    // are equal, a hard case for a sort that compares them byte by byte.
    EXPECT_LT(packed.size(), 20000u);
    ASSERT_EQ(Restore(packed, Path("zeros.out")), OS_STS_SUCCESS);
    EXPECT_TRUE(ReadAll(Path("zeros.out")) == zeros);
}

TEST_F(Compressor, MethodChoice)
{
    std::string binary(64, 'x');
    // One control byte is enough to make the content count as not printable.
    binary[10] = '\x01';
    const std::string printable(64, 'x');
    struct Case
    {
        const char* name;
        const std::string* content;
        // Handed to ChooseMethod in place of the real length. The files on disk stay at 64 bytes,
        // so the cases of 129 and 200 MiB cost nothing.
        uint64_t size;
        EOSFILECOMPRESSION expected;
    };
    // The rows come in contrasting pairs. Trace_usb.LOG is decided by its content, even at 200
    // MiB, while notes.txt changes method with its size. The XML file keeps BWT in spite of the
    // control byte, and upper-case extensions count like lower-case ones.
    const Case cases[] = {
        {"Trace_usb.LOG", &binary, 64, OS_FILECOMPRESSION_RLE},
        {"Trace_usb.LOG", &printable, 200ull << 20, OS_FILECOMPRESSION_BWT},
        {"dsp.log", &printable, 64, OS_FILECOMPRESSION_BWT},
        {"notes.txt", &printable, 129ull << 20, OS_FILECOMPRESSION_RLE},
        {"notes.txt", &printable, 64, OS_FILECOMPRESSION_BWT},
        {"settings.XML", &binary, 64, OS_FILECOMPRESSION_BWT},
        {"picture.jpg", &printable, 64, OS_FILECOMPRESSION_RLE},
        {"noextension", &printable, 64, OS_FILECOMPRESSION_RLE},
    };
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        WriteAll(path, *c.content);
        COsFile file;
        ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
                  OS_STS_SUCCESS);
        EXPECT_EQ(COsFileImpl::ChooseMethod(path.c_str(), file, c.size), c.expected) << c.name;
        // Starts at 1, so the check cannot pass when the call leaves the value untouched.
        uint64_t position = 1;
        file.GetFilePointer64(&position);
        EXPECT_EQ(position, 0u) << "the content test seeks back";
    }
    // A dot in a folder name counts when the file name has none.
    MakeFolder("logs.txt");
    // The last dot of this path is in the folder, so the extension is ".txt/plain", which is not a
    // text kind. Taken as "txt" it would give BWT.
    WriteAll(Path("logs.txt/plain"), printable);
    COsFile file;
    ASSERT_EQ(
        file.Open(Path("logs.txt/plain").c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
        OS_STS_SUCCESS);
    EXPECT_EQ(COsFileImpl::ChooseMethod(Path("logs.txt/plain").c_str(), file, 64), OS_FILECOMPRESSION_RLE)
        << "the extension runs from that dot to the end";
}

// Hand-made compressed files: a split header, one stream, chunks as given.
struct Chunk
{
    // In the files made here 0 is stored bytes, 2 is the block-sorted form and 3 is runs and
    // literals.
    uint32_t method;
    // The row of the sorted rotations that holds the original text; it matters for method 2 and is
    // 0 for the others.
    uint32_t primary;
    // The length after restoring. The packed length is taken from the packed bytes, so a test can
    // make the two disagree.
    uint32_t length;
    std::string packed;
};

std::string Put32(uint32_t value)
{
    std::string bytes(4, '\0');
    OsWriteLe<uint32_t>(OsWritableBytes(bytes.data(), 4), 0, value);
    return bytes;
}

std::string Put64(uint64_t value)
{
    std::string bytes(8, '\0');
    OsWriteLe<uint64_t>(OsWritableBytes(bytes.data(), 8), 0, value);
    return bytes;
}

// Writes the same original size into the split header and the stream header, so a wrong total is
// wrong in both places.
std::string HandMade(const std::vector<Chunk>& chunks, uint64_t original, uint32_t splitHeader = 28,
                     uint32_t splitSize = 0x2000000)
{
    std::string stream = "VTXCMP01" + Put32(24) + Put32(16) + Put64(original);
    for (const Chunk& c : chunks)
        stream += Put32(c.method) + Put32(c.primary) + Put32(c.length) + Put32(uint32_t(c.packed.size())) + c.packed;
    std::string header = "VTXSPL01" + Put32(splitHeader) + Put32(4) + Put64(original) + Put32(splitSize);
    // The declared header length is also the real one: 32 adds four '?' bytes behind the known
    // fields, and 12 cuts the header off after its tag and length field.
    header.resize(splitHeader, '?');
    return header + Put32(uint32_t(stream.size())) + stream;
}

TEST_F(Compressor, HandMadeFilesOfTheFormat)
{
    // A stored chunk and a run chunk; the writer never makes method 0, readers accept it. The split header
    // declares 32 bytes: the 4 this reader does not know are skipped.
    const std::string bytes = HandMade({{0, 0, 5, "hello"}, {3, 0, 3, "\x83!"}}, 8, 32);
    // In the run chunk the high bit of 0x83 marks a run and the low seven bits give 3, so '!' is
    // repeated three times. With the 5 stored bytes this makes the 8 declared.
    ASSERT_EQ(Restore(bytes, Path("stored")), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(Path("stored")), "hello!!!");
    // Equal rotations: any of their rows restores the same bytes.
    // The transform of "abab" is "bbaa" with primary 0 or 1; after move-to-front 98, 0, 98, 0.
    const std::string mtf("\x04\x62\x00\x62\x00", 5);
    // The leading 4 announces four literals: 98, 0, 98, 0. The first 98 is 'b', which moves to the
    // front and pushes 'a' from 97 to 98; 0 repeats 'b', the next 98 is 'a', and 0 repeats it,
    // giving "bbaa". The text needs its explicit length of 5 because it contains zero bytes.
    const std::string abab = HandMade({{2, 0, 4, mtf}}, 4);
    const std::string abab2 = HandMade({{2, 1, 4, mtf}}, 4);
    ASSERT_EQ(Restore(abab, Path("abab")), OS_STS_SUCCESS);
    ASSERT_EQ(Restore(abab2, Path("abab2")), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(Path("abab")), "abab");
    EXPECT_EQ(ReadAll(Path("abab2")), "abab");
}

TEST_F(Compressor, HostileInputFailsAndLeavesNoFile)
{
    // This file has 28 + 4 + 24 + 16 + 2 = 74 bytes. Cut by 10 and followed by the 7-byte trailer
    // it is still 3 short, so the trailer cannot fill the gap.
    const std::string good = HandMade({{3, 0, 3, "\x83!"}}, 3);
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Short by more than the trailer that follows it.
    std::string truncated = good.substr(0, good.size() - 10);
    std::string wrongTag = good;
    wrongTag[0] = 'X';
    // Literals such as "\x03" "abc" are split because a hex escape would take the letters a to f
    // as further digits. The count 0x7f promises 127 literals where two are present.
    const Case cases[] = {
        {"truncated stream", truncated},
        {"wrong tag", wrongTag},
        {"primary index past the chunk", HandMade({{2, 9, 3,
                                                    "\x03"
                                                    "abc"}},
                                                  3)},
        {"chunk of length 0", HandMade({{3, 0, 0, ""}, {3, 0, 3, "\x83!"}}, 3)},
        {"packed bytes past the stream", HandMade({{3, 0, 3,
                                                    "\x7f"
                                                    "ab"}},
                                                  3)},
        {"more bytes than the chunk", HandMade({{3, 0, 2, "\x83!"}}, 2)},
        {"fewer bytes than the header says", HandMade({{3, 0, 3, "\x83!"}}, 5)},
        {"unknown method", HandMade({{9, 0, 3, "abc"}}, 3)},
        {"stored length mismatch", HandMade({{0, 0, 4, "abc"}}, 4)},
        {"huge split size", HandMade({{3, 0, 3, "\x83!"}}, 3, 28, 0xFFFFFFF0u)},
        {"split header too short", HandMade({{3, 0, 3, "\x83!"}}, 3, 12)},
        {"not a split file", std::string("VTXSPL0X") + std::string(40, '\0')},
    };
    for (const Case& c : cases) {
        const std::string target = Path("hostile.out");
        EXPECT_NE(Restore(c.bytes, target), OS_STS_SUCCESS) << c.what;
        // A leftover would also show up in the cases that follow, since they share this target
        // name.
        EXPECT_FALSE(vtxpackagetest::PathExists(target)) << c.what;
    }
}

EOSSTS CancelOnFirstCall(OsFilePackageProgress*)
{
    return OS_STS_CANCEL;
}

TEST_F(Compressor, CancelDuringRestoreLeavesNoFile)
{
    // 100,000 bytes make two chunks, of 65,536 and 34,464 bytes.
    WriteAll(Path("text.txt"), std::string(100000, 'q'));
    const std::string packed = CompressTo(Path("text.txt"), OS_FILECOMPRESSION_AUTO);
    OsFilePackageProgress progress{};
    progress.u32Size = sizeof progress;
    EXPECT_EQ(Restore(packed, Path("cancelled"), CancelOnFirstCall, &progress), OS_STS_CANCEL);
    EXPECT_FALSE(vtxpackagetest::PathExists(Path("cancelled")));
}

// Over one call the bytes-done count grows by exactly the bytes the file is worth, and the items by one.
TEST_F(Compressor, ProgressCountsTheBytesWorth)
{
    WriteAll(Path("worth.txt"), std::string(200000, 'w'));
    COsFile out;
    ASSERT_EQ(out.Open(Path("worth.vtx").c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    OsFilePackageProgress progress{};
    progress.u32Size = sizeof progress;
    // A static can be used in the lambda without a capture. It keeps its value when the test is
    // repeated in one process, so it is set to 0 separately.
    static int calls;
    calls = 0;
    const auto count = [](OsFilePackageProgress*) {
        ++calls;
        return OS_STS_SUCCESS;
    };
    COsFileImpl impl(nullptr);
    unsigned long written = 0;
    // Stands in for the file's 200,000 bytes in the progress count, so the total moves by 1000.
    const unsigned long worth = 1000;
    ASSERT_EQ(
        impl.Compress(&out, &written, Path("worth.txt").c_str(), OS_FILECOMPRESSION_AUTO, count, &progress, &worth),
        OS_STS_SUCCESS);
    EXPECT_EQ(progress.u64BytesDone, 1000u);
    EXPECT_EQ(progress.u32ItemsDone, 1u);
    EXPECT_EQ(calls, 5) << "four chunks and the end";
}

} // namespace
