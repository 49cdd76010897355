// Reading JSON: what loads, what fails and where, and the limits that protect the reader.
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>

#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_cosjson_tracker.h"

namespace {

class JsonLoad : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else

    COsJson m_json;
};

struct Case
{
    const char* text;
    bool loads;
};

TEST_F(JsonLoad, AcceptsWhatJsonAndTheSystemsOwnDataNeed)
{
    const Case cases[] = {
        {"{}", true},
        {"[]", true},
        {" \t\r\n\v\f{ }\n", true},
        {"{a:1,}", false},
        {"[1,]", false},
        {"5", false},
        {"", false},
        {"   ", false},
        {"{'a':'b'}", true},
        {"{a:1,$b_2:2}", true},
        {R"({\"a\":\"x\",\"b\":[1,\"y\"]})", true},
        {R"({"e":"\u00e9"})", true},
        {R"({"e":"\q"})", false},
        {R"({"e":"\u00g9"})", false},
        {"{n:01}", false},
        {"{n:-0}", true},
        {"{n:1.}", true},
        {"{n:-1.5e+3}", true},
        {"{n:0.25}", true},
        {"{n:+1}", false},
        {"{n:.5}", false},
        {"{n:1e}", false},
        {"{n:1.2.3}", false},
        {"{n:--1}", false},
        {"{n:1-2}", false},
        // A zero followed by an exponent is valid JSON.
        {"{n:0e5}", true},
        {"{n:-0E+0}", true},
        {"{n:0.5E-2}", true},
        {"{t:true,f:false,z:null}", true},
        {"{t:trUe}", false},
        {"{t:tru}", false},
        {"{a\n:1}", false},
        {"{\"a\":\"line\nbreak\"}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":1 \"b\":2}", false},
        {"[1 2]", false},
        {"{\"a\":\"open", false},
        {"[1", false},
        {"[1,{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_json.Load(c.text), c.loads) << c.text;
}

TEST_F(JsonLoad, NullTextIsAnEmptyDocument)
{
    uint32_t position = 7;
    EXPECT_TRUE(m_json.Load(nullptr, &position));
    EXPECT_EQ(position, 0u);
    char buffer[8];
    EXPECT_FALSE(m_json.Get("a", buffer, sizeof buffer));
}

TEST_F(JsonLoad, ErrorPositionPointsWhereReadingStopped)
{
    uint32_t position = 0;
    EXPECT_FALSE(m_json.Load("{a:1} x", &position));
    EXPECT_EQ(position, 6u);
    EXPECT_FALSE(m_json.Load("[1,2,@]", &position));
    EXPECT_EQ(position, 5u);
}

TEST_F(JsonLoad, FailedLoadEmptiesTheEarlierDocument)
{
    ASSERT_TRUE(m_json.Load("{a:1}"));
    EXPECT_FALSE(m_json.Load("{a:"));
    char buffer[8];
    EXPECT_FALSE(m_json.Get("a", buffer, sizeof buffer));
}

TEST_F(JsonLoad, DeepNestingFailsInsteadOfOverflowingTheStack)
{
    const std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(m_json.Load(ok.c_str()));
    const std::string deep = std::string(513, '[') + std::string(513, ']');
    EXPECT_FALSE(m_json.Load(deep.c_str()));
    const std::string hostile(1000000, '[');
    EXPECT_FALSE(m_json.Load(hostile.c_str()));
}

TEST_F(JsonLoad, BrokenUtf8IsRefusedNotCut)
{
    // A stray byte after a complete document must not be dropped and the rest called good.
    EXPECT_FALSE(m_json.Load("{}\x80"));
    // A bad lead byte must not swallow the quote behind it.
    EXPECT_FALSE(m_json.Load("{\"a\":\"\xC3\"}"));
    // An overlong form of '"'.
    EXPECT_FALSE(m_json.Load("{\"a\":\"\xC0\xA2\"}"));
    EXPECT_TRUE(m_json.Load("{\"a\":\"\xC3\xA9\xF0\x9F\x98\x80\"}"));
    // What no getter could give back: surrogates, values past U+10FFFF, the old 5- and 6-byte forms; in a
    // value and in a name. The highest values that are allowed still load.
    for (const char* bad : {"\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF",
                            "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80"}) {
        uint32_t position = 0;
        EXPECT_FALSE(m_json.Load(("{\"a\":\"x" + std::string(bad) + "\"}").c_str(), &position)) << bad;
        EXPECT_EQ(position, 7u) << bad;
        EXPECT_FALSE(m_json.Load(("{\"" + std::string(bad) + "\":1}").c_str())) << bad;
    }
    EXPECT_TRUE(m_json.Load("{\"a\":\"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\"}"));
    char value[16] = {};
    EXPECT_TRUE(m_json.Get("a", value, sizeof value));
    EXPECT_STREQ(value, "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF");
}

} // namespace

namespace {

// Bytes of the heap in use while a document of records is loaded, with or without the edit tree.
size_t HeapWhileLoaded(const std::string& text, bool edit)
{
    // Small blocks and mapped big ones alike.
    const auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const size_t before = inUse();
    COsJson json;
    if (!json.Load(text.c_str(), nullptr, edit))
        return 0;
    return inUse() - before;
}

// The edit tree of a large document costs a few times what the document itself does (each object and array has a
// list with a pool of its own), not a kilobyte an item.
TEST_F(JsonLoad, TheEditTreeOfALargeDocumentStaysNearThePlainLoad)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's heap reports nothing to mallinfo2";
#endif
    std::string text = "{\"scanners\":[";
    for (int i = 0; i < 5000; ++i)
        text += std::string(i > 0 ? "," : "") + "{\"name\":\"Vantrel Alpha " + std::to_string(i) +
                "\",\"dpi\":[100,200,300,600],\"duplex\":true,\"status\":{\"code\":1,\"text\":\"ready\"}}";
    text += "]}";
    const size_t plain = HeapWhileLoaded(text, false);
    const size_t edit = HeapWhileLoaded(text, true);
    ASSERT_GT(plain, text.size());
    EXPECT_LT(edit, 6 * plain) << "plain " << plain << " edit " << edit;
}

} // namespace
