// The element reader of small texts that device configurations, lists and services arguments are read with.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "xml/os_cosxml_element.h"

TEST(OsXmlElement, Contents)
{
    struct Case
    {
        std::string_view text;
        std::string_view tag;
        std::string_view want;
    };
    const Case cases[] = {
        {"<r><vid>1209</vid></r>", "vid", "1209"},
        {"<a><![CDATA[x<y]]></a>", "a", "x<y"},
        {"<a><![CDATA[]]></a>", "a", ""},
        // Only a whole section is unwrapped.
        {"<a><![CDATA[x</a>", "a", "<![CDATA[x"},
        {"<a>x]]></a>", "a", "x]]>"},
        {"<a></a>", "a", ""},
        // A missing start or end tag gives nothing, not the rest of the text.
        {"<a>open", "a", ""},
        {"text</a>", "a", ""},
        {"", "a", ""},
        // The tag is matched whole: <vidx> is not <vid>.
        {"<vidx>1</vidx><vid>2</vid>", "vid", "2"},
        // The first end tag after the start closes it.
        {"<a>1</a><a>2</a>", "a", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OsXmlElementView(c.text, c.tag), c.want) << c.text;
        EXPECT_EQ(OsXmlElement(c.text, c.tag), c.want) << c.text;
    }
}

TEST(OsXmlElement, RawKeepsTheContentAsItStands)
{
    EXPECT_EQ(OsXmlElementRaw("<a><![CDATA[x]]></a>", "a"), "<![CDATA[x]]>");
    EXPECT_EQ(OsXmlElementRaw("<a>open", "a"), "");
    // Present and empty still points into the text, so callers can tell it from absent.
    const char* const text = "<r><e></e></r>";
    const std::string_view empty = OsXmlElementRaw(text, "e");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.data(), text + 6);
    EXPECT_EQ(OsXmlElementRaw(text, "z").data(), nullptr);
}

TEST(OsXmlElement, WalksRepeatedElementsByOffset)
{
    const std::string text = "<l><e>one</e><e><![CDATA[two]]></e><e>three</e></l>";
    std::string seen;
    size_t end = 0;
    for (size_t at = 0;; at = end) {
        end = 0;
        const std::string value = OsXmlElement(text, "e", at, &end);
        if (end == 0)
            break;
        seen += value + ",";
    }
    EXPECT_EQ(seen, "one,two,three,");
    // A start beyond the last element finds nothing and leaves end untouched.
    end = 7;
    EXPECT_EQ(OsXmlElementView(text, "e", text.size(), &end), "");
    EXPECT_EQ(end, 7U);
}
