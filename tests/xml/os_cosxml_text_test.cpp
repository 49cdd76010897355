// Literal searches and edits on plain texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os_cosxml.h"

// Searches and edits XML as plain text, with no document loaded. The callers pass start and end
// tags as literal strings, and the functions copy out, replace or remove what lies between them.
// Most of them return 1 or 0, while FindBlock and the cache version calls return a status. Several
// work in place, so the tests check the buffer after refusals as well as after successes.
TEST(OsXmlText, GetContent)
{
    const char* text = "<r><a><![CDATA[x<y]]></a><s>ok</s><e></e></r>";
    char out[64];
    // The first flag strips the CDATA markers and the second includes the enclosing tags. With
    // both off, the content is copied as it stands.
    EXPECT_EQ(COsXml::GetContent(text, "<a>", "</a>", out, sizeof(out), true, false), 1);
    EXPECT_STREQ(out, "x<y");
    EXPECT_EQ(COsXml::GetContent(text, "<a>", "</a>", out, sizeof(out), false, false), 1);
    EXPECT_STREQ(out, "<![CDATA[x<y]]>");
    EXPECT_EQ(COsXml::GetContent(text, "<s>", "</s>", out, sizeof(out), false, true), 1);
    EXPECT_STREQ(out, "<s>ok</s>");
    // Empty content in a separate buffer counts as found: the result is 1 with an empty string,
    // unlike the missing z below.
    EXPECT_EQ(COsXml::GetContent(text, "<e>", "</e>", out, sizeof(out), false, false), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(COsXml::GetContent(text, "<z>", "</z>", out, sizeof(out), false, false), 0);
    // Too long, with and without the tags: refused, output empty.
    EXPECT_EQ(COsXml::GetContent(text, "<s>", "</s>", out, 2, false, false), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(COsXml::GetContent(text, "<s>", "</s>", out, 8, false, true), 0);
    EXPECT_STREQ(out, "");

    char inPlace[64];
    std::strcpy(inPlace, "<a><![CDATA[x<y]]></a>");
    // Source and output are the same buffer and the size is 0. In this form the CDATA markers go
    // even though the strip flag is off.
    EXPECT_EQ(COsXml::GetContent(inPlace, "<a>", "</a>", inPlace, 0, false, false), 1);
    EXPECT_STREQ(inPlace, "x<y");
    std::strcpy(inPlace, "<e></e>");
    // In place, an empty element gives 0, whereas a separate buffer gave 1.
    EXPECT_EQ(COsXml::GetContent(inPlace, "<e>", "</e>", inPlace, 0, false, false), 0);
    // Content that only begins like a section is not cut.
    std::strcpy(inPlace, "<a><![CDATA[</a>");
    EXPECT_EQ(COsXml::GetContent(inPlace, "<a>", "</a>", inPlace, 0, false, false), 1);
    EXPECT_STREQ(inPlace, "<![CDATA[");
    std::strcpy(inPlace, "<r><s>ok</s></r>");
    // The wanted part lies in the middle of the buffer, so it is moved to the front over its own
    // source.
    EXPECT_EQ(COsXml::GetContent(inPlace, "<s>", "</s>", inPlace, sizeof(inPlace), false, true), 1);
    EXPECT_STREQ(inPlace, "<s>ok</s>");
}

TEST(OsXmlText, GetContentWide)
{
    wchar_t out[16];
    EXPECT_EQ(COsXml::GetContent(L"<a>xy</a>", L"<a>", L"</a>", out, 16), 1);
    EXPECT_STREQ(out, L"xy");
    // The wide version returns 1 with an empty string when the tag is missing; the narrow one
    // returns 0.
    EXPECT_EQ(COsXml::GetContent(L"<a>xy</a>", L"<b>", L"</b>", out, 16), 1);
    EXPECT_STREQ(out, L"");
    EXPECT_EQ(COsXml::GetContent(L"<a>xy</a>", L"<a>", L"</a>", out, 2), 0);
}

TEST(OsXmlText, ReplaceContent)
{
    char text[64] = "<r><v><![CDATA[1]]></v></r>";
    // With the last flag off the new value is wrapped in CDATA; with it on, the value is written
    // bare and an old section disappears.
    EXPECT_EQ(COsXml::ReplaceContent(text, sizeof(text), "<v>", "</v>", "2", false), 1);
    EXPECT_STREQ(text, "<r><v><![CDATA[2]]></v></r>");
    EXPECT_EQ(COsXml::ReplaceContent(text, sizeof(text), "<v>", "</v>", "3", true), 1);
    EXPECT_STREQ(text, "<r><v>3</v></r>");
    // Does not fit: 0 and the text unchanged.
    EXPECT_EQ(COsXml::ReplaceContent(text, 20, "<v>", "</v>", "123456789", true), 0);
    EXPECT_STREQ(text, "<r><v>3</v></r>");
    EXPECT_EQ(COsXml::ReplaceContent(text, sizeof(text), "<w>", "</w>", "1", true), 0);
    char cdata[64] = "<v><![CDATA[1]]></v>";
    // The value contains the closing marker of a CDATA section and would end the section early, so
    // the wrapped form refuses it.
    EXPECT_EQ(COsXml::ReplaceContent(cdata, sizeof(cdata), "<v>", "</v>", "x]]><evil/>", false), 0);
    EXPECT_STREQ(cdata, "<v><![CDATA[1]]></v>");
}

TEST(OsXmlText, RemoveTag)
{
    char text[64] = "<r>\n\t<a>1</a>\n\t<b/>\n</r>";
    // The last flag removes the element's whole line, with its indentation and line break; without
    // it the element alone goes.
    EXPECT_EQ(COsXml::RemoveTag(text, "<a>", "</a>", true), 1);
    EXPECT_STREQ(text, "<r>\n\t<b/>\n</r>");
    char inline_[64] = "<r><a>1</a><b/></r>";
    EXPECT_EQ(COsXml::RemoveTag(inline_, "<a>", "</a>", false), 1);
    EXPECT_STREQ(inline_, "<r><b/></r>");
    EXPECT_EQ(COsXml::RemoveTag(inline_, "<a>", "</a>", false), 0);
    // No line break follows the element, so the one in front of it is removed instead.
    char last[64] = "<r/>\n<a>1</a>";
    EXPECT_EQ(COsXml::RemoveTag(last, "<a>", "</a>", true), 1);
    EXPECT_STREQ(last, "<r/>");
    // With the line: blanks before a tag at the start of the text do not make it a line of its own.
    const struct
    {
        const char* text;
        const char* left;
    } lines[] = {
        {"<a>1</a>\n<b/>", "<b/>"},
        {"  <a>1</a>\n<b/>", "  \n<b/>"},
        {"\t<a>1</a> \r\n<b/>", "\t \r\n<b/>"},
        {"<r>\n  <a>1</a>\r\n<b/>", "<r>\n<b/>"},
    };
    for (const auto& row : lines) {
        // RemoveTag edits its argument, so the row's literal is copied into a writable buffer
        // first.
        char buffer[64] = {};
        std::strcpy(buffer, row.text);
        EXPECT_EQ(COsXml::RemoveTag(buffer, "<a>", "</a>", true), 1) << row.text;
        EXPECT_STREQ(buffer, row.left) << row.text;
    }
}

TEST(OsXmlText, CommandsStatusAndTaskProperties)
{
    const char* task = "<task bytes='00000000000000000100' id='00000000000000000012' reply='00000000000000000000'>\n"
                       "\t<scanbegin mode='x'>\n\t\t<status>ok</status>\n\t</scanbegin>\n</task>";
    EXPECT_TRUE(COsXml::CheckForCommand(task, "<scanbegin"));
    // The limit of 50 characters ends inside the opening task tag, which is 90 long, so the
    // command is not reached.
    EXPECT_FALSE(COsXml::CheckForCommand(task, "<scanbegin", 50));
    EXPECT_TRUE(COsXml::CheckForCommandAndArgument(task, "<scanbegin", "<status>"));
    EXPECT_FALSE(COsXml::CheckForCommandAndArgument(task, "<scanbegin", "<nothing>"));
    char out[32];
    EXPECT_EQ(COsXml::GetLexiconStatus(task, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "ok");
    EXPECT_EQ(COsXml::GetLexiconStatus(task, out, 2), 0);
    EXPECT_EQ(COsXml::GetLexiconCommand(task, out, sizeof(out)), 1);
    // The command is the first tag inside the task, with its attributes but without the brackets.
    EXPECT_STREQ(out, "scanbegin mode='x'");
    // The nonzero start value, and later the 100 from bytes, ensure that the 0 read for reply was
    // really written.
    uint64_t value = 99;
    EXPECT_EQ(COsXml::GetTaskPropertyId(task, &value), 1);
    EXPECT_EQ(value, 12u);
    EXPECT_EQ(COsXml::GetTaskPropertyBytes(task, &value), 1);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(COsXml::GetTaskPropertyReply(task, &value), 1);
    EXPECT_EQ(value, 0u);
    // The element name must match whole: tasks is not task, even with a well-formed id.
    EXPECT_EQ(COsXml::GetTaskPropertyId("<tasks id='00000000000000000012'>", &value), 0);
}

TEST(OsXmlText, FindBlock)
{
    const char* text = "<list>\n\t<item><key>b</key></item>\n\t<item><key>c</key><req/></item>\n</list>";
    const char* start = nullptr;
    size_t length = 0;
    ASSERT_EQ(COsXml::FindBlock(&start, &length, text, "list", "item", "key", "c", nullptr), OS_STS_SUCCESS);
    // The block covers the item's full line, from its tab to its line feed. It is a start and a
    // length, so it must not be read as a terminated string.
    EXPECT_EQ(std::string(start, length), "\t<item><key>c</key><req/></item>\n");
    // A list without a matching key ends the search normally; a missing outer element is a
    // failure.
    EXPECT_EQ(COsXml::FindBlock(&start, &length, text, "list", "item", "key", "d", nullptr), OS_STS_ENDOFLIST);
    EXPECT_EQ(COsXml::FindBlock(&start, &length, text, "none", "item", "key", "c", nullptr), OS_STS_FAIL);
}

TEST(OsXmlText, CacheVersion)
{
    const char* text = "<cfg><cacheversion>old</cacheversion><v>1</v></cfg>";
    char* updated = nullptr;
    // The updated text is a new buffer that the caller frees; the source stays as it is.
    ASSERT_EQ(COsXml::CacheVersionUpdate(text, &updated, 7), OS_STS_SUCCESS);
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(COsXml::CacheVersionCheck(updated, 7), OS_STS_SUCCESS);
    // The same text checked against another version is reported as bad XML, so callers see a
    // version mismatch through that status.
    EXPECT_EQ(COsXml::CacheVersionCheck(updated, 8), OS_STS_BADXML);
    free(updated);
    // There is no cacheversion element to update. The pointer still held the buffer freed above,
    // and the failing call resets it to null.
    EXPECT_EQ(COsXml::CacheVersionUpdate("<cfg/>", &updated, 7), OS_STS_FAIL);
    EXPECT_EQ(updated, nullptr);
    // A start tag without its end tag cannot take the version: no update is reported as made.
    EXPECT_EQ(COsXml::CacheVersionUpdate("<cfg><cacheversion>1</cfg>", &updated, 7), OS_STS_FAIL);
    EXPECT_EQ(updated, nullptr);
}
