// Writing documents back out, and the packed form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os_cosxml.h"

namespace {
// Checks that documents are written back as readable text and that the packed binary form survives
// a round trip. Pretty wraps COsXml::Prettify and turns a failure into a fail marker around
// whatever the buffer then holds, so one string comparison covers status and output. Later tests
// call Prettify directly to control buffer sizes and aliasing, and Dump to write a file. The pack
// tests feed Pack's bytes to Unpack, or hand Unpack bytes built by hand, with the same dictionary
// on both sides. Buffers from Pack and Unpack belong to the caller and are released with free.
std::string Pretty(const char* text, bool compact = false)
{
    // The prefill makes a buffer left alone visible: an untouched one would give a marker with
    // junk inside, while the failing cases below expect an empty one.
    char out[1024] = "junk";
    const EOSSTS status =
        COsXml::Prettify(out, sizeof(out), text, static_cast<int32_t>(std::strlen(text)), compact, 0, true);
    return status == OS_STS_SUCCESS ? std::string(out) : "<fail:" + std::string(out) + ">";
}
} // namespace

TEST(OsXmlDump, Prettify)
{
    // Attributes stay as written, and a child element goes on its own line, ended by CR LF and
    // indented by one tab per level.
    EXPECT_EQ(Pretty("<task bytes='0' id='1' reply='0'><a>1</a></task>"),
              "<task bytes='0' id='1' reply='0'>\r\n\t<a>1</a>\r\n</task>");
    EXPECT_EQ(Pretty("<a>text</a>"), "<a>text</a>");
    // Compact mode drops the white space between elements instead of replacing it.
    EXPECT_EQ(Pretty("<r>\n\t<a>1</a>\n</r>", true), "<r><a>1</a></r>");
    // CDATA markers are kept, and the self-closed c comes out as a start and end tag pair.
    EXPECT_EQ(Pretty("<r><a><![CDATA[<x>]]></a><b><c/></b></r>"),
              "<r>\r\n\t<a><![CDATA[<x>]]></a>\r\n\t<b>\r\n\t\t<c></c>\r\n\t</b>\r\n</r>");
    EXPECT_EQ(Pretty("<r>1</s>"), "<fail:>");
    std::string deep;
    // DocumentLoad accepts 64 levels, so the refusal of 17 is a narrower limit of the writer and
    // not a loading error.
    for (int i = 0; i < 17; ++i)
        deep += "<e>";
    for (int i = 0; i < 17; ++i)
        deep += "</e>";
    EXPECT_EQ(Pretty(deep.c_str()), "<fail:>");
}

TEST(OsXmlDump, TooSmallOrInPlace)
{
    // The text has 23 characters, so 16 bytes cannot hold it even without added line breaks.
    char out[16];
    const char* text = "<r><a>1</a><b>2</b></r>";
    EXPECT_EQ(COsXml::Prettify(out, sizeof(out), text, static_cast<int32_t>(std::strlen(text)), false, 0, true),
              OS_STS_FAIL);
    // With a separate output buffer a failure leaves an empty string, not a partial document.
    EXPECT_STREQ(out, "");
    // Source and destination may be the same buffer; in compact mode this text comes back
    // unchanged.
    char same[64] = "<r><a>1</a><b>2</b></r>";
    ASSERT_EQ(COsXml::Prettify(same, sizeof(same), same, static_cast<int32_t>(std::strlen(same)), true, 0, true),
              OS_STS_SUCCESS);
    EXPECT_STREQ(same, "<r><a>1</a><b>2</b></r>");
    // 24 bytes hold exactly the 23 characters and the NUL. Indented, the text would need 31
    // characters and a NUL, so the call fails, and the input must survive because it shares the
    // buffer.
    char tiny[24] = "<r><a>1</a><b>2</b></r>";
    EXPECT_EQ(COsXml::Prettify(tiny, sizeof(tiny), tiny, static_cast<int32_t>(std::strlen(tiny)), false, 0, true),
              OS_STS_FAIL);
    EXPECT_STREQ(tiny, "<r><a>1</a><b>2</b></r>");
}

TEST(OsXmlDump, LongContentIsWrittenWholeOrFails)
{
    // The content scratch holds 65535 characters, CDATA markers included.
    std::vector<char> out(200000);
    // The output buffer is far larger than these texts, so a failure here comes from the content
    // scratch and not from the room for output.
    const auto dump = [&out](const std::string& text) {
        return COsXml::Prettify(out.data(), out.size(), text.c_str(), static_cast<int32_t>(text.size()), true, 0, true);
    };
    const std::string plain = "<r><a>" + std::string(65530, 'x') + "</a></r>";
    ASSERT_EQ(dump(plain), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(out.data()), plain);
    EXPECT_EQ(dump("<r><a>" + std::string(65536, 'x') + "</a></r>"), OS_STS_FAIL);
    EXPECT_STREQ(out.data(), "");
    // The 65530 characters fit as plain content above, but the markers add 9 and 3, which makes
    // 65542 and passes the limit of 65535.
    EXPECT_EQ(dump("<r><a><![CDATA[" + std::string(65530, 'x') + "]]></a></r>"), OS_STS_FAIL);
}

TEST(OsXmlDump, ToFileLoadsFirst)
{
    const char* path = "/tmp/xml_dump.xml";
    COsXml xml;
    // The last argument is the text's length: both texts used here have 15 characters.
    ASSERT_EQ(xml.Dump(path, false, "<r><a>1</a></r>", 15), OS_STS_SUCCESS);
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    // The file ends with a CR LF after the closing tag, which Prettify does not add.
    EXPECT_EQ(content.str(), "<r>\r\n\t<a>1</a>\r\n</r>\r\n");
    // A malformed text leaves the file as it was.
    EXPECT_EQ(xml.Dump(path, false, "<r><a>1</b></r>", 15), OS_STS_FAIL);
    // The file is read anew, since the first stream holds a copy taken before the failed call.
    std::stringstream again;
    again << std::ifstream(path).rdbuf();
    EXPECT_EQ(again.str(), content.str());
}

TEST(OsXmlPack, RoundTrip)
{
    const char* text = "<r><n>0</n><m>-1</m><s>x</s><e/></r>";
    uint8_t* packed = nullptr;
    size_t length = 0;
    ASSERT_EQ(COsXml::Pack(&packed, &length, text, nullptr), 1);
    char* out = nullptr;
    ASSERT_EQ(COsXml::Unpack(&out, packed, length, nullptr, 0), 1);
    // Without a dictionary, text content returns wrapped in CDATA while numbers return bare. Lines
    // end in LF here, not in the CR LF of Prettify.
    EXPECT_STREQ(out, "<r>\n\t<n>0</n>\n\t<m>-1</m>\n\t<s><![CDATA[x]]></s>\n\t<e></e>\n</r>");
    free(out);
    free(packed);

    // Entries are NUL-terminated strings laid end to end, so r is at offset 0 and x at offset 2.
    // Listing x also covers the content of s, which is why it comes back below without CDATA.
    const char dictionary[] = "r\0x\0";
    ASSERT_EQ(COsXml::Pack(&packed, &length, text, dictionary), 1);
    // The low nibble of a token byte is the token itself; the high nibble is masked off because it
    // can carry part of a dictionary offset.
    EXPECT_EQ(packed[0] & 0x0F, OS_XML_PACKTOKEN_TAG_START_DICT);
    ASSERT_EQ(COsXml::Unpack(&out, packed, length, dictionary, 0), 1);
    EXPECT_STREQ(out, "<r>\n\t<n>0</n>\n\t<m>-1</m>\n\t<s>x</s>\n\t<e></e>\n</r>");
    free(out);
    free(packed);
}

TEST(OsXmlPack, NumbersKeepTheirValue)
{
    // Packing keeps the value of a number, not its spelling: 007 returns as 7. The bare results
    // reach from -2147483648 to 4294967295, and one step beyond either end turns the content into
    // text.
    struct Case
    {
        const char* content;
        const char* unpacked;
    } cases[] = {
        {"007", "7"},
        {" +5", "5"},
        {"255", "255"},
        {"65536", "65536"},
        {"4294967295", "4294967295"},
        {"-256", "-256"},
        {"-2147483648", "-2147483648"},
        // Outside what the tokens hold: kept as text.
        {"4294967296", "<![CDATA[4294967296]]>"},
        {"-2147483649", "<![CDATA[-2147483649]]>"},
    };
    for (const Case& c : cases) {
        const std::string text = "<r><v>" + std::string(c.content) + "</v></r>";
        uint8_t* packed = nullptr;
        size_t length = 0;
        ASSERT_EQ(COsXml::Pack(&packed, &length, text.c_str(), nullptr), 1) << c.content;
        char* out = nullptr;
        ASSERT_EQ(COsXml::Unpack(&out, packed, length, nullptr, 0), 1) << c.content;
        EXPECT_EQ(std::string(out), "<r>\n\t<v>" + std::string(c.unpacked) + "</v>\n</r>") << c.content;
        free(out);
        free(packed);
    }
}

TEST(OsXmlPack, MalformedInputFails)
{
    // The non-null pointer and non-zero length prove that a failing Pack resets both outputs.
    uint8_t* packed = reinterpret_cast<uint8_t*>(1);
    size_t length = 1;
    EXPECT_EQ(COsXml::Pack(&packed, &length, "<r><v>1</w></r>", nullptr), 0);
    EXPECT_EQ(packed, nullptr);
    EXPECT_EQ(length, 0u);
    // The tags match, so the name's 64 characters are what makes this text fail.
    const std::string longName = "<r><" + std::string(64, 'n') + ">1</" + std::string(64, 'n') + "></r>";
    EXPECT_EQ(COsXml::Pack(&packed, &length, longName.c_str(), nullptr), 0);

    const char dictionary[] = "r\0";
    const struct
    {
        std::basic_string<uint8_t> bytes;
        const char* why;
    } bad[] = {
        {{0x00, 'r'}, "name without its NUL"},
        {{0x02, 'v', 0, 0x05, 'x'}, "text without its NUL"},
        {{0x02, 'v', 0, 0x0A, 1, 2}, "number cut short"},
        {{0x01}, "offset cut short"},
        {{0x31, 0x00}, "offset past the dictionary"},
        {{0x04}, "end without an open element"},
        {{0x07, 1}, "content without an open leaf"},
        {{0x0F}, "unknown token"},
    };
    for (const auto& b : bad) {
        // Starting from a non-null value shows that a failed Unpack clears the pointer, so a
        // caller never frees a stale one.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(COsXml::Unpack(&out, b.bytes.data(), b.bytes.size(), dictionary, 0), 0) << b.why;
        EXPECT_EQ(out, nullptr) << b.why;
    }
    // Eleven open elements.
    std::basic_string<uint8_t> deep;
    for (int i = 0; i < 11; ++i)
        deep += {0x00, 'e', 0};
    char* out = nullptr;
    EXPECT_EQ(COsXml::Unpack(&out, deep.data(), deep.size(), nullptr, 0), 0);
    // Output past 65,535 characters fails instead of being cut.
    std::basic_string<uint8_t> wide = {0x00, 'r', 0};
    // A leaf is written as a line feed, a tab and eight more characters, so 7000 of them come to
    // 70,000 characters.
    for (int i = 0; i < 7000; ++i)
        wide += {0x02, 'v', 0, 0x07, 1};
    EXPECT_EQ(COsXml::Unpack(&out, wide.data(), wide.size(), nullptr, 0), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(OsXmlPack, DictionaryOffsetInHighNibble)
{
    // Token byte 0x13: token 3 (leaf by dictionary) with offset 1 in its high nibble.
    const char dictionary[] = "r\0v\0";
    // The leaf token here is 0x23: low nibble 3, high nibble 2. Offset 2 is where v starts, after
    // r and its NUL.
    const uint8_t bytes[] = {0x01, 0x00, 0x23, 0x00, 0x07, 0x05, 0x04};
    char* out = nullptr;
    ASSERT_EQ(COsXml::Unpack(&out, bytes, sizeof(bytes), dictionary, 0), 1);
    EXPECT_STREQ(out, "<r>\n\t<v>5</v>\n</r>");
    free(out);
}
