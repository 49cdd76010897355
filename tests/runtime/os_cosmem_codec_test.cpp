// Base64, percent-encoding, checksums and bit strings, against published vectors and against coreutils and gzip.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "os_cosmem.h"
#include "os_coslog_fixture.h"

namespace {

// Checks COsMem's encodings, checksums and bit operations in two ways: against fixed vectors with
// known answers, and against command-line tools run on the same random bytes. For the second way
// the bytes go into a file under /tmp, a tool reads it, and its standard output is compared with
// the library's result. Refusals are checked by status and in places by the logged text, so
// rewording a message breaks a test too.
std::string Encode(const std::string& data, bool urlSafe)
{
    // The size leaves room to spare beyond whole groups of four: 1 byte needs 4 characters and
    // gets 9, 4 bytes need 8 and get 13.
    std::vector<char> out(data.size() * 4 / 3 + 8);
    int count = -1;
    EXPECT_EQ(COsMem::ConvertToBase64(out.data(), int(out.size()), &count, data.data(), int(data.size()), urlSafe),
              OS_STS_SUCCESS);
    return std::string(out.data(), size_t(count));
}

// Collects a command's standard output as raw bytes, so that gzip's zeros survive. A command that
// cannot be started gives an empty string.
std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    if (pipe != nullptr)
        pclose(pipe);
    return output;
}

// The standard fixes the sequence of mt19937 for a given seed, so a failing run can be repeated
// with the same bytes.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = char(generator());
    return data;
}

} // namespace

TEST(MemCodec, Base64PublishedVectors)
{
    // RFC 4648, section 10.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Encode(plain, false), encoded);
        char back[16];
        int count = -1;
        ASSERT_EQ(COsMem::ConvertFromBase64(back, sizeof back, &count, encoded.data(), int(encoded.size())),
                  OS_STS_SUCCESS);
        EXPECT_EQ(std::string(back, size_t(count)), plain);
    }
    // These bytes begin with the six-bit values 62 and 63, the only two for which the alphabets
    // differ: 111110 gives + or -, 111111 gives / or _.
    const std::string high = "\xFB\xFF";
    EXPECT_EQ(Encode(high, false), "+/8=");
    EXPECT_EQ(Encode(high, true), "-_8=");
    // Decoding takes no alphabet flag, so both spellings must give the same two bytes.
    for (const char* text : {"+/8=", "-_8="}) {
        unsigned char back[4];
        int count = 0;
        ASSERT_EQ(COsMem::ConvertFromBase64(back, sizeof back, &count, text, 4), OS_STS_SUCCESS);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(back[0], 0xFB);
        EXPECT_EQ(back[1], 0xFF);
    }
}

TEST(MemCodec, Base64AgainstCoreutils)
{
    const std::string path = "/tmp/b64.bin";
    // The sizes reach each kind of padding: 3 needs none, 1000 leaves one byte over and so two
    // pads, 4097 leaves two bytes and so one pad.
    for (size_t size : {1u, 2u, 3u, 1000u, 4097u}) {
        const std::string data = RandomBytes(size, unsigned(size));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a command reads it.
        std::ofstream(path, std::ios::binary) << data;
        // With -w0 the tool writes neither line breaks nor a final newline, so its output can be
        // compared as it stands.
        EXPECT_EQ(Encode(data, false), RunCommand("base64 -w0 " + path)) << size;
        EXPECT_EQ(Encode(data, true), RunCommand("basenc --base64url -w0 " + path)) << size;
        const std::string text = RunCommand("base64 -w0 " + path);
        std::vector<char> back(size);
        int count = 0;
        ASSERT_EQ(COsMem::ConvertFromBase64(back.data(), int(back.size()), &count, text.data(), int(text.size())),
                  OS_STS_SUCCESS);
        EXPECT_EQ(std::string(back.data(), size_t(count)), data);
    }
}

TEST(MemCodec, Base64Refusals)
{
    vtxtest::LogFile log(1);
    char out[16];
    int count = 0;
    // Four bytes become eight characters. Room for nine is accepted and for eight refused, so one
    // byte beyond the text is required.
    EXPECT_EQ(COsMem::ConvertToBase64(out, 9, &count, "abcd", 4, false), OS_STS_SUCCESS);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(COsMem::ConvertToBase64(out, 8, &count, "abcd", 4, false), OS_STS_FAIL);
    EXPECT_TRUE(log.Contains("destination overflow...8 4"));
    EXPECT_EQ(COsMem::ConvertToBase64(nullptr, 8, &count, "a", 1, false), OS_STS_FAIL);
    EXPECT_EQ(COsMem::ConvertFromBase64(out, sizeof out, &count, "YQ==", 4), OS_STS_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(COsMem::ConvertFromBase64(out, sizeof out, &count, "YQ=", 3), OS_STS_FAIL);
    EXPECT_TRUE(log.Contains("a_iSrc is not a multiple of 3...3"));
    EXPECT_EQ(COsMem::ConvertFromBase64(out, sizeof out, &count, "Y!==", 4), OS_STS_FAIL);
    // The 33 is the character code of the exclamation mark in the input.
    EXPECT_TRUE(log.Contains("illegal character...Base64-33"));
    // The four characters stand for three bytes, one more than the destination is said to hold.
    EXPECT_EQ(COsMem::ConvertFromBase64(out, 2, &count, "Zm9v", 4), OS_STS_FAIL);
    // A pad ends the data: what follows is not read.
    EXPECT_EQ(COsMem::ConvertFromBase64(out, sizeof out, &count, "Zg==!!!!", 8), OS_STS_SUCCESS);
    EXPECT_EQ(count, 1);
}

TEST(MemCodec, PercentEncoding)
{
    char out[16];
    int count = 0;
    // The result needs only five characters and a terminator, yet 10 is accepted and 9 refused.
    // That fits a worst case of three characters for each source byte plus the terminator: 3 * 3 +
    // 1 = 10.
    EXPECT_EQ(COsMem::ConvertToUri(out, 10, &count, "a b", 3), OS_STS_SUCCESS);
    EXPECT_STREQ(out, "a%20b");
    EXPECT_EQ(count, 5);
    EXPECT_EQ(COsMem::ConvertToUri(out, 9, &count, "a b", 3), OS_STS_LOWMEMORY);
    EXPECT_EQ(COsMem::ConvertToUri(out, 16, nullptr, "\xff/", 2), OS_STS_SUCCESS);
    EXPECT_STREQ(out, "%FF%2F");
    // A cut-off or non-hexadecimal escape is copied as it stands and is no error, while valid ones
    // decode with digits of either case: %6a gives j.
    EXPECT_EQ(COsMem::ConvertFromUri(out, sizeof out, &count, "a%2", 3), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(out, size_t(count)), "a%2");
    EXPECT_EQ(COsMem::ConvertFromUri(out, sizeof out, &count, "%41%6a%zz", 9), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(out, size_t(count)), "Aj%zz");
    EXPECT_EQ(COsMem::ConvertFromUri(out, 2, &count, "abc", 3), OS_STS_LOWMEMORY);
}

TEST(MemCodec, Crc32AgainstPublishedValueZlibAndGzip)
{
    EXPECT_EQ(COsMem::Checksum32Fast("123456789", 9, false, 0), 0xCBF43926u);
    // A checksum can be built in pieces: with the flag set, the last argument is the result so
    // far. Without the flag it is ignored, which the two empty inputs below show: 7 gives 0
    // without it and 7 with it.
    const uint32_t first = COsMem::Checksum32Fast("1234", 4, false, 0);
    EXPECT_EQ(COsMem::Checksum32Fast("56789", 5, true, first), 0xCBF43926u);
    EXPECT_EQ(COsMem::Checksum32Fast("x", 0, false, 7), 0u);
    EXPECT_EQ(COsMem::Checksum32Fast("x", 0, true, 7), 7u);
    const std::string data = RandomBytes(100000, 3);
    EXPECT_EQ(COsMem::Checksum32Fast(data.data(), data.size(), false, 0),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));
    // gzip writes the same CRC into its trailer.
    std::ofstream("/tmp/crc.bin", std::ios::binary) << data;
    const std::string gz = RunCommand("gzip -c /tmp/crc.bin");
    ASSERT_GE(gz.size(), 8u);
    uint32_t trailer = 0;
    // gzip ends with the CRC and then the length, four bytes each and lowest byte first. Going
    // from index 3 down to 0 puts the highest byte on top.
    for (int i = 3; i >= 0; --i)
        trailer = trailer << 8 | uint8_t(gz[gz.size() - 8 + size_t(i)]);
    EXPECT_EQ(COsMem::Checksum32Fast(data.data(), data.size(), false, 0), trailer);
}

TEST(MemCodec, ByteSumAndInternetChecksum)
{
    // The sum has to start at 0, because the call adds to it: 0xFF + 0xFF + 0x02 = 0x200, and two
    // more bytes of 0xFF then make 0x3FE.
    int sum = 0;
    const uint8_t bytes[] = {0xFF, 0xFF, 0x02};
    EXPECT_EQ(COsMem::Checksum32(bytes, 3, &sum), 0x200u);
    EXPECT_EQ(sum, 0x200);
    EXPECT_EQ(COsMem::Checksum32(bytes, 2, &sum), 0x3FEu); // resumes from the running sum
    // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2 (big-endian), checksum 220d.
    const uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    const uint16_t checksum = COsMem::ChecksumInternet(words, sizeof words);
    // The checksum comes back in the byte order of a little-endian host, so its halves are swapped
    // before the comparison.
    const uint16_t bigEndian = uint16_t(checksum >> 8 | checksum << 8);
    EXPECT_EQ(bigEndian, 0x220d);
    EXPECT_EQ(COsMem::ChecksumInternet(nullptr, 4), 0);
    EXPECT_EQ(COsMem::ChecksumInternet(words, 0), 0);
    // A lone last byte counts as a word with a zero upper half: 0x0001 inverted is 0xFFFE.
    const uint8_t odd[] = {0x01};
    EXPECT_EQ(COsMem::ChecksumInternet(odd, 1), uint16_t(~0x01));
}

TEST(MemCodec, FindAndSwab)
{
    const char buffer[] = "abcdefgxyz";
    EXPECT_EQ(COsMem::Find(buffer, 9, 10, "yz", 2), -1);
    EXPECT_EQ(COsMem::Find(buffer, 5, 10, "hx", 1), -1);
    // The result counts from the start offset and not from the buffer's beginning: x stands at 7
    // and the search starts at 5, which gives 2.
    EXPECT_EQ(COsMem::Find(buffer, 5, 10, "xy", 2), 2);
    EXPECT_EQ(COsMem::Find(buffer, -1, 10, "a", 1), -1);
    EXPECT_EQ(COsMem::Find(buffer, 0, 10, "", 0), -1);
    EXPECT_EQ(COsMem::Find(buffer, 0, 3, "abcd", 4), -1);
    // The fifth byte stays zero and ends the string, as only four bytes are written.
    char swapped[5] = {};
    COsMem::Swab(swapped, "abcd", 4);
    EXPECT_STREQ(swapped, "badc");
}

TEST(MemCodec, BitStrings)
{
    uint8_t byte = 0;
    // Bits count from the lowest one: three bits from bit 3 are bits 3 to 5, so 0x38. Three from
    // bit 6 would reach past the single byte and are refused.
    ASSERT_EQ(COsMem::SetBits(&byte, 1, 3, 3, true), OS_STS_SUCCESS);
    EXPECT_EQ(byte, 0x38);
    EXPECT_EQ(COsMem::SetBits(&byte, 1, 6, 3, true), OS_STS_FAIL);
    uint8_t wide[4] = {};
    ASSERT_EQ(COsMem::SetBits(wide, 4, 8, 16, true), OS_STS_SUCCESS);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[1], 0xFF);
    EXPECT_EQ(wide[2], 0xFF);
    const uint8_t source[2] = {0xB5, 0x01}; // bits 0,2,4,5,7,8
    uint8_t target[2] = {};
    ASSERT_EQ(COsMem::CpyBits(target, 2, 3, source, 2, 2, 7), OS_STS_SUCCESS);
    // Source bits 2..8 = 1,0,1,1,0,1,1 land on bits 3..9.
    EXPECT_EQ(target[0], 0b01101000);
    EXPECT_EQ(target[1], 0b11);
    // Bit 10 plus seven bits ends at 17, beyond the target's 16. The next call shows that a count
    // of zero is refused too.
    EXPECT_EQ(COsMem::CpyBits(target, 2, 10, source, 2, 0, 7), OS_STS_FAIL);
    EXPECT_EQ(COsMem::CpyBits(target, 2, 0, source, 2, 0, 0), OS_STS_FAIL);
    uint8_t whole[2] = {};
    ASSERT_EQ(COsMem::CpyBits(whole, 2, 8, source, 2, 0, 8), OS_STS_SUCCESS);
    EXPECT_EQ(whole[1], 0xB5);
}

TEST(MemCodec, DisplayBitsRows)
{
    vtxtest::LogFile log(1);
    const uint8_t data[2] = {0x01, 0x80};
    // The first two rows number the columns, tens above units, from 00 to 15. The bits below run
    // from the lowest up, so 0x01 shows its one at the left and 0x80 at the right.
    ASSERT_EQ(COsMem::DisplayBits(data, 2, 0, 0, true), OS_STS_SUCCESS);
    const std::string text = log.Text();
    EXPECT_NE(text.find("dspbits>>> 00000000 00111111 \r\n"), std::string::npos);
    EXPECT_NE(text.find("dspbits>>> 01234567 89012345 \r\n"), std::string::npos);
    EXPECT_NE(text.find("dspbits>>> ~~~~~~~~ ~~~~~~~~ \r\n"), std::string::npos);
    EXPECT_NE(text.find("dspbits>>> 10000000 00000001 \r\n"), std::string::npos);
    EXPECT_EQ(COsMem::DisplayBits(data, 2, 10, 7, false), OS_STS_FAIL);
}

TEST(MemCodec, HashStringRoundTrip)
{
    char text[64] = "secret text";
    COsMem::HashString(text);
    // The hashed text is two characters longer and replaces the original in place, so the caller's
    // buffer needs that spare room.
    EXPECT_EQ(std::strlen(text), std::strlen("secret text") + 2);
    EXPECT_EQ(std::strstr(text, "secret"), nullptr);
    COsMem::UnhashString(text);
    EXPECT_STREQ(text, "secret text");
    char empty[8] = "";
    COsMem::HashString(empty);
    COsMem::UnhashString(empty);
    EXPECT_STREQ(empty, "");
}
