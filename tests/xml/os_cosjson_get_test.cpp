// Lookups of a loaded document by dotted key path, array searches and the dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_cosjson_tracker.h"

namespace {

// Loads small documents into one COsJson and checks what comes back for a key: text, type, length,
// array index or printed dump. Value turns a failed Get into the marker <missing>, so hits and
// misses are compared alike as strings; tests about lengths and buffers call Get directly. The
// tracker is declared before the document, so it exists before the document is built and until
// after it is destroyed. A test that loads several texts reuses the same object.
class JsonGet : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else

    std::string Value(const char* key, EPROPERTYTYPE* type = nullptr)
    {
        // A value that does not fit in 256 bytes also reads as <missing>, the same as an absent
        // key, so texts used with this helper must stay short.
        char buffer[256];
        if (!m_json.Get(key, buffer, sizeof buffer, type))
            return "<missing>";
        return buffer;
    }

    COsJson m_json;
};

TEST_F(JsonGet, DottedPathsReachEveryLevel)
{
    ASSERT_TRUE(m_json.Load("{a:{b:[10,{c:7}]}}"));
    EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
    // The key walks from a to the array b, takes its second element {c:7} because indexes count
    // from zero, and then reads c.
    EXPECT_EQ(Value("a.b[1].c", &type), "7");
    EXPECT_EQ(type, OS_PROPERTYTYPE_NUMBER);
    EXPECT_EQ(Value("a.b[0]"), "10");
    // Objects and arrays come back as their piece of the source text.
    EXPECT_EQ(Value("a.b", &type), "[10,{c:7}]");
    EXPECT_EQ(type, OS_PROPERTYTYPE_ARRAY);
    EXPECT_EQ(Value("a", &type), "{b:[10,{c:7}]}");
    EXPECT_EQ(type, OS_PROPERTYTYPE_OBJECT);
    // The array has two elements, so index 2 is past the end. The misses below are a name applied
    // to an array without an index, an absent name, and index forms that are empty, unclosed or
    // negative.
    EXPECT_EQ(Value("a.b[2].c"), "<missing>");
    EXPECT_EQ(Value("a.b.c"), "<missing>");
    EXPECT_EQ(Value("a.x"), "<missing>");
    EXPECT_EQ(Value("a.b[]"), "<missing>");
    EXPECT_EQ(Value("a.b[1"), "<missing>");
    EXPECT_EQ(Value("a.b[-1]"), "<missing>");
}

TEST_F(JsonGet, ArrayRootAndNestedArrays)
{
    ASSERT_TRUE(m_json.Load("[[1,2],[3,[4,5]],{k:'v'}]"));
    EXPECT_EQ(Value("[0]"), "[1,2]");
    // An index that follows another index needs a dot between them. Element 1 is [3,[4,5]], its
    // element 1 is [4,5], and element 0 of that is 4.
    EXPECT_EQ(Value("[1].[1]"), "[4,5]");
    EXPECT_EQ(Value("[1].[1].[0]"), "4");
    EXPECT_EQ(Value("[2].k"), "v");
}

TEST_F(JsonGet, QuotingFormsReadAlike)
{
    // The third text is a raw literal, so its backslashes really stand before the quotes in the
    // JSON. In the fourth they belong to C++ only, and the reader sees plain quotes.
    const char* texts[] = {R"({"name":"x y","n":1})", "{'name':'x y','n':1}", R"({\"name\":\"x y\",\"n\":1})",
                           "{name:\"x y\",n:1}"};
    for (const char* text : texts) {
        ASSERT_TRUE(m_json.Load(text)) << text;
        EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
        EXPECT_EQ(Value("name", &type), "x y") << text;
        EXPECT_EQ(type, OS_PROPERTYTYPE_STRING);
        EXPECT_EQ(Value("n"), "1") << text;
    }
}

TEST_F(JsonGet, EscapesStayAsWrittenAndCharactersComeBackAsUtf8)
{
    // The value of e reaches the reader as a backslash, u00e9, a backslash and n, and is returned
    // undecoded. The value of u holds raw characters of two, three and four bytes.
    ASSERT_TRUE(m_json.Load("{\"e\":\"\\u00e9\\n\",\"u\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"empty\":\"\"}"));
    EXPECT_EQ(Value("e"), "\\u00e9\\n");
    EXPECT_EQ(Value("u"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    size_t length = 9;
    // An empty value is a hit, not a miss. The length of 9 and the x bytes are there to show that
    // the call writes both results.
    EXPECT_TRUE(m_json.Get("empty", buffer, sizeof buffer, nullptr, false, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], '\0');
}

TEST_F(JsonGet, BufferRules)
{
    ASSERT_TRUE(m_json.Load("{s:\"0123456789\",n:12345,u:\"\xC3\xA9\xC3\xA9\"}"));
    char buffer[64];
    size_t length = 0;
    EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
    // Ten characters, twelve with quotes, into eight bytes.
    EXPECT_FALSE(m_json.Get("s", buffer, 8, &type, false, &length));
    // A call that fails for lack of room still reports the full length and the type. The caller
    // can then retry with 10 + 1 = 11 bytes, as the next call does.
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(type, OS_PROPERTYTYPE_STRING);
    EXPECT_TRUE(m_json.Get("s", buffer, 11, nullptr, false, &length));
    EXPECT_STREQ(buffer, "0123456789");
    // A number must be shorter than the buffer.
    EXPECT_FALSE(m_json.Get("n", buffer, 5, nullptr, false, &length));
    EXPECT_TRUE(m_json.Get("n", buffer, 6, nullptr, false, &length));
    EXPECT_EQ(length, 5u);
    // Without a buffer only the length is reported.
    EXPECT_TRUE(m_json.Get("u", nullptr, 0, nullptr, false, &length));
    // The length counts bytes, not characters: two characters of two bytes each.
    EXPECT_EQ(length, 4u);
    // Two characters fit by count but four bytes do not fit in four: nothing is cut.
    buffer[0] = 'x';
    // The x set before shows that the refused call empties the buffer. Four bytes and the
    // terminator need five.
    EXPECT_FALSE(m_json.Get("u", buffer, 4, nullptr, false, &length));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(m_json.Get("u", buffer, 5, nullptr, false, &length));
    EXPECT_STREQ(buffer, "\xC3\xA9\xC3\xA9");
}

TEST_F(JsonGet, EmptyKeyGivesTheWholeText)
{
    const char* text = "{ a : [1, 2] }";
    ASSERT_TRUE(m_json.Load(text));
    EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
    // The spaces of the source are kept, so this is the loaded text itself and not a rewritten
    // form.
    EXPECT_EQ(Value("", &type), text);
    EXPECT_EQ(type, OS_PROPERTYTYPE_OBJECT);
}

TEST_F(JsonGet, KeyDepthLimit)
{
    std::string text;
    for (int i = 0; i < 31; ++i)
        text += "{a:";
    text += "1";
    text += std::string(31, '}');
    ASSERT_TRUE(m_json.Load(text.c_str()));
    std::string key = "a";
    for (int i = 1; i < 31; ++i)
        key += ".a";
    // The key has 31 names, one for each nested object. The next line adds a 32nd, which is one
    // too many.
    EXPECT_EQ(Value(key.c_str()), "1");
    EXPECT_EQ(Value((key + ".a").c_str()), "<missing>");
    char buffer[8];
    // A null key fails, unlike the empty key, which gives the whole text.
    EXPECT_FALSE(m_json.Get(nullptr, buffer, sizeof buffer));
}

TEST_F(JsonGet, FindKeyAndFindGet)
{
    ASSERT_TRUE(m_json.Load("{d:[{x:1},{y:2},{y:3}]}"));
    // The results fit a first number that is the index to start from and a second that limits how
    // many elements are looked at, with 0 for no limit. From 0 without a limit the first element
    // with y is number 1; with a limit of 1 only {x:1} is seen, which gives -1.
    EXPECT_EQ(m_json.FindKey("d[].y", 0, 0), 1);
    EXPECT_EQ(m_json.FindKey("d[].y", 2, 0), 2);
    EXPECT_EQ(m_json.FindKey("d[].y", 0, 1), -1);
    EXPECT_EQ(m_json.FindKey("d[].z", 0, 0), -1);
    // The key must mark the searched array with []. Without it the result is -1, as for an array
    // that does not exist.
    EXPECT_EQ(m_json.FindKey("d.y", 0, 0), -1);
    EXPECT_EQ(m_json.FindKey("e[].y", 0, 0), -1);
    char buffer[16];
    // FindGet returns the same index as FindKey and also copies the value found there.
    EXPECT_EQ(m_json.FindGet("d[].y", 0, 0, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "2");
    EXPECT_EQ(m_json.FindGet("d[].y", 2, 0, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "3");
}

TEST_F(JsonGet, DumpWritesOneLinePerNode)
{
    // The tab and the line feed are real control characters between tokens. They show up in the
    // dump of the containers, which print their source text, but not in the line of t, whose value
    // is just 1.
    ASSERT_TRUE(m_json.Load("{a:[1,\t2],s:{t:\n1}}"));
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    m_json.Dump(true);
    const std::string out = testing::internal::GetCapturedStdout();
    // Line feeds become '$', other control characters go.
    EXPECT_EQ(out, "root: {a:[1,2],s:{t:$1}}\r\n"
                   "    a: [1,2]\r\n"
                   "        0: 1\r\n"
                   "        1: 2\r\n"
                   "    s: {t:$1}\r\n"
                   "        t: 1\r\n")
        << out;
}

} // namespace
