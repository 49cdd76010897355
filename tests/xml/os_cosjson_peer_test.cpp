// JSON written by Python reads back by every path jq finds in it, and jq reads the JSON that we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os_coslocale.h"
#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_test_sandbox.h"
#include "os_cosjson_tracker.h"

namespace {

// Checks the JSON reader and writer against jq, using one data file that SetUp reads. In one
// direction jq lists paths with their values, and each is looked up in the loaded document; in the
// other the edit tree is written to a file and jq's normal form of it is compared with that of the
// source. Output runs the commands and returns what they print, or nothing if the pipe cannot be
// opened, so both tests check that jq gave something before they compare.
std::string Output(const std::string& command)
{
    std::string out;
    FILE* const pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    // The exit status is not looked at. A jq that is absent or fails shows up as output that is
    // empty or too short, which the callers' assertions catch.
    pclose(pipe);
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text that ends in a line feed counts as a line, so "a\nb" gives just a. This suits jq,
    // which ends every row with one.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string Get(COsJson& json, const std::string& key, EPROPERTYTYPE* type = nullptr)
{
    // A value that does not fit here reads as <missing>, which the path loop below would take for
    // the end of a path.
    char buffer[4096];
    return json.Get(key.c_str(), buffer, sizeof buffer, type) ? std::string(buffer) : "<missing>";
}

class JsonPeers : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else
    void SetUp() override
    {
        m_file = vtxtest::SourceDir() + "/tests/xml/data/python.json";
        std::ifstream in(m_file, std::ios::binary);
        m_text.assign(std::istreambuf_iterator<char>(in), {});
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on text
        // being there.
        ASSERT_FALSE(m_text.empty());
    }

    std::string m_file;
    std::string m_text;
};

TEST_F(JsonPeers, EveryPathThatJqFindsReadsBack)
{
    COsJson document;
    ASSERT_TRUE(document.Load(m_text.c_str()));
    // With this filter jq leaves out paths whose value is false or null, because scalars passes
    // the value itself on as the condition.
    const std::vector<std::string> rows =
        Lines(Output("jq -c 'paths(scalars) as $p | [$p, getpath($p)]' '" + m_file + "'"));
    ASSERT_GT(rows.size(), 15u);
    for (const std::string& row : rows) {
        // Each row is a small JSON text itself: [path, value].
        COsJson line;
        ASSERT_TRUE(line.Load(row.c_str())) << row;
        std::string key;
        bool afterIndex = false;
        // The loop has no bound of its own: the first index past the end of the path reads as
        // <missing> and stops it.
        for (int i = 0;; ++i) {
            EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
            const std::string part = Get(line, "[0].[" + std::to_string(i) + "]", &type);
            if (part == "<missing>")
                break;
            if (type == OS_PROPERTYTYPE_NUMBER) {
                // The path ["nested",0,1] becomes nested[0].[1]. An index directly after a name
                // takes no dot, one after another index does, and one at the start of the key does
                // not.
                key += (afterIndex || key.empty() ? (key.empty() ? "" : ".") : "") + ("[" + part + "]");
                afterIndex = true;
            } else {
                key += (key.empty() ? "" : ".") + part;
                afterIndex = false;
            }
        }
        EPROPERTYTYPE expectedType = OS_PROPERTYTYPE_NONE;
        const std::string expected = Get(line, "[1]", &expectedType);
        EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
        const std::string value = Get(document, key, &type);
        EXPECT_EQ(type, expectedType) << key;
        // Numbers are compared by value, since the same number may be spelled differently, such as
        // 1.0 and 1. Everything else must match as text.
        if (type == OS_PROPERTYTYPE_NUMBER)
            EXPECT_DOUBLE_EQ(std::strtod(value.c_str(), nullptr), std::strtod(expected.c_str(), nullptr)) << key;
        else
            EXPECT_EQ(value, expected) << key;
    }
    EXPECT_EQ(Get(document, "device.emoji"), "scan \xF0\x9F\x93\x84\xE2\x9C\x85");
    EXPECT_EQ(Get(document, "nested[0].[1].[1].[1].[0]"), "4");
}

TEST_F(JsonPeers, JqReadsWhatTheEditTreeWrites)
{
    COsJson document;
    // The third argument asks for the edit tree, which EditMakeString needs.
    ASSERT_TRUE(document.Load(m_text.c_str(), nullptr, true));
    wchar_t* wide = nullptr;
    ASSERT_TRUE(document.EditMakeString(&wide));
    // UTF-8 takes up to four bytes for a character. The string is made large first and cut to the
    // bytes really written below.
    std::string written(4 * 65536, '\0');
    const size_t bytes = COsLocale::CopyUtf8FromUnicode(written.data(), written.size(), wide, OS_LOCALE_ALL);
    g_posmem->Free(wide, __FILE__, __LINE__);
    ASSERT_GT(bytes, 0u);
    written.resize(bytes);
    const std::string ours = "/tmp/ours.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before jq opens it.
    std::ofstream(ours, std::ios::binary) << written;
    // Sorted keys and compact output remove differences of order and white space, so only the
    // content is compared.
    const std::string theirs = Output("jq -S -c . '" + m_file + "'");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(Output("jq -S -c . " + ours), theirs) << written;
}

} // namespace
