// The lines the JSON reader and the UTF-8 coders write when they refuse something.
#include <gtest/gtest.h>

#include <string>

#include "../runtime/os_coslog_fixture.h"
#include "os_cosjson.h"
#include "os_coslocale.h"
#include "os_cosmem.h"
#include "os_cosjson_tracker.h"

namespace {

// Feeds texts and keys that must be refused to the JSON reader and the UTF-8 coder, and checks
// that the log holds the line for the step that refused them. The fixture owns the tracker and the
// log, while each test makes its own COsJson. One log object serves a whole test, so the lines
// expected in the table differ from case to case.
class JsonLog : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else

    vtxtest::LogFile m_log{4};
};

TEST_F(JsonLog, EachRefusalNamesItsStep)
{
    struct Case
    {
        const char* text;
        // Null marks a text that loads; the loop derives the expected result of Load from it.
        const char* line;
    };
    const Case cases[] = {
        {"5", "json>>> Deserialize: bad token..."},
        {"{a:1} x", "json>>> Deserialize: found trailing cruft..."},
        {"  ", "json>>> Deserialize: we ran out of data..."},
        {"{a:1,}", "json>>> ParseString: expected a valid property name..."},
        {"[1,]", "json>>> ParseValue: unexpected token at (3)...<]>"},
        {"{a 1}", "json>>> ParseObject: expected a colon..."},
        {"{a:1 b:2}", "json>>> ParseObject: expected a closing curly..."},
        {"[1 2]", "json>>> ParseArray: expected a closing square bracket..."},
        {"{a:'x'", "json>>> ParseObject: we ran out of data..."},
        {"{a:tRue}", "json>>> ParseValue: it ain't tRue..."},
        {"{a:fals}", "json>>> ParseValue: it ain't falsE..."},
        {"{a:nul}", "json>>> ParseValue: it ain't nulL..."},
        {R"({a:"\q"})", "json>>> ParseString: bad escape character at (5)...<q>"},
        {R"({a:"\u12x4"})", "json>>> ParseString: it ain't a \\uxxXx"},
        {"{a:\"x\ty\"}", "json>>> ParseString: detected a control character..."},
        {"{a:\"open", "json>>> ParseString: expected a closing quote or something..."},
        {"{a:1.2.3}", "json>>> ParseNumber: bad decimal point..."},
        {"{a:1e}", "json>>> ParseNumber: bad exponent..."},
        {"{a:1-2}", "json>>> ParseNumber: problem with how minus is being used..."},
        {"{a:1x}", "json>>> ParseNumber: not a valid token in a number..."},
        {"{a:100}", nullptr},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps a document or state from an earlier text out of the
        // result.
        COsJson json;
        const bool loaded = json.Load(c.text);
        EXPECT_EQ(loaded, c.line == nullptr) << c.text;
        if (c.line != nullptr) {
            EXPECT_TRUE(m_log.Contains(c.line)) << c.text << " should log " << c.line;
        }
    }
}

TEST_F(JsonLog, LookupLines)
{
    COsJson json;
    char buffer[8];
    // Nothing has been loaded yet, so the lookup stops at the empty text before any key is
    // searched.
    EXPECT_FALSE(json.Get("a", buffer, sizeof buffer));
    EXPECT_TRUE(m_log.Contains("json>>> Get: empty JSON string..."));
    ASSERT_TRUE(json.Load("{s:'0123456789'}"));
    EXPECT_FALSE(json.Get("s", buffer, sizeof buffer));
    EXPECT_TRUE(m_log.Contains("json>>> GetValue: buffer is too small..."));
    EXPECT_FALSE(json.Get("nothere", buffer, sizeof buffer, nullptr, true));
    EXPECT_TRUE(m_log.Contains("json>>> Get: key not found...nothere"));
    // One name and 31 more make 32, one above the deepest key that can be read.
    std::string deep = "a";
    for (int i = 0; i < 31; ++i)
        deep += ".a";
    EXPECT_FALSE(json.Get(deep.c_str(), buffer, sizeof buffer));
    EXPECT_TRUE(m_log.Contains("json>>> Get: key goes too deep..."));
}

TEST_F(JsonLog, Utf8Lines)
{
    wchar_t wide[4];
    // The byte 0x80 cannot start a character. The log shows it as a signed value, hence -128, and
    // the return value 0 stands for refusal.
    EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 4, "\x80"), 0u);
    EXPECT_TRUE(m_log.Contains("Illegal character...s=-128@0 d=0"));
    EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 2, "\xC3\xA9"), 0u);
    EXPECT_TRUE(m_log.Contains("Buffer overflow..."));
}

} // namespace
