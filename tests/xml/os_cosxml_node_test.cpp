// Walking a loaded document: moves, the node stack, and copying names, contents and properties out.
#include <gtest/gtest.h>

#include <cstring>

#include "os_cosxml.h"
#include "xml/os_cosxml_impl.h"

namespace {
// Moves a cursor over loaded documents and copies out what it points at. DocumentLoad must succeed
// first; after that NodeChild and NodeSibling move the current node, NodePush and NodePop save and
// restore it, and the getters read from wherever it stands. Name reads the current element's name,
// so the tests can state their position after a move. The last tests go below the copying
// interface, to pointers into the text itself, and to a document that has been freed.
std::string Name(COsXml& xml)
{
    char name[64];
    EXPECT_EQ(xml.NodeGetName(name, sizeof(name)), OS_STS_SUCCESS);
    return name;
}
} // namespace

TEST(OsXmlNode, MovesAndStack)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<r><a x='1'><b/></a><c/></r>"), OS_STS_SUCCESS);
    ASSERT_EQ(xml.NodeRewind(), OS_STS_SUCCESS);
    EXPECT_EQ(Name(xml), "r");
    ASSERT_EQ(xml.NodeChild(), OS_STS_SUCCESS);
    EXPECT_EQ(Name(xml), "a");
    // Saves a, so that the walk into its child can be undone by the pop below.
    ASSERT_EQ(xml.NodePush(), OS_STS_SUCCESS);
    ASSERT_EQ(xml.NodeChild(), OS_STS_SUCCESS);
    EXPECT_EQ(Name(xml), "b");
    EXPECT_EQ(xml.NodeGetDepth(), 2);
    // b is the last child of a. The move reports the end of the list and does not climb to c.
    EXPECT_EQ(xml.NodeSibling(), OS_STS_ENDOFLIST);
    ASSERT_EQ(xml.NodePop(), OS_STS_SUCCESS);
    EXPECT_EQ(Name(xml), "a");
    ASSERT_EQ(xml.NodeSibling(), OS_STS_SUCCESS);
    EXPECT_EQ(Name(xml), "c");
    EXPECT_EQ(xml.NodeChild(), OS_STS_ENDOFLIST);
    EXPECT_EQ(xml.NodePop(), OS_STS_SUCCESS); // at the bottom nothing happens

    // One byte has room for the NUL but not for the name r as well.
    char tiny[1];
    xml.NodeRewind();
    EXPECT_EQ(xml.NodeGetName(tiny, sizeof(tiny)), OS_STS_LOWMEMORY);
}

TEST(OsXmlNode, PropertiesMatchByPrefixOfTheQuery)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<r><a x='1'><b x='9'/></a></r>"), OS_STS_SUCCESS);
    xml.NodeChild();
    char value[8] = "junk";
    // Size 2 is just enough for the value 1 and its NUL; with size 1 the call fails and empties
    // the buffer.
    EXPECT_EQ(xml.NodeGetProperty("x", value, 2), OS_STS_SUCCESS);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(xml.NodeGetProperty("x", value, 1), OS_STS_LOWMEMORY);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(xml.NodeGetProperty("y", value, sizeof(value)), OS_STS_FAIL);
    // The stored name is compared over its own length, so the property x answers a query for xy.
    // Names that begin alike can therefore be confused.
    EXPECT_EQ(xml.NodeGetProperty("xy", value, sizeof(value)), OS_STS_SUCCESS);
    EXPECT_STREQ(value, "1");
    // With size 0 there is no room even for an empty string, and the result is a plain failure,
    // not low memory.
    EXPECT_EQ(xml.NodeGetProperty("x", value, 0), OS_STS_FAIL);
    // The parent has none of its own: a child's is not taken.
    xml.NodeRewind();
    EXPECT_EQ(xml.NodeGetProperty("x", value, sizeof(value)), OS_STS_FAIL);
}

TEST(OsXmlNode, CdataContentPlainAndKept)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<r><![CDATA[1<2]]></r>"), OS_STS_SUCCESS);
    char buffer[32];
    ASSERT_EQ(xml.NodeGetContent(buffer, sizeof(buffer), false), OS_STS_SUCCESS);
    EXPECT_STREQ(buffer, "1<2");
    ASSERT_EQ(xml.NodeGetContent(buffer, sizeof(buffer), true), OS_STS_SUCCESS);
    EXPECT_STREQ(buffer, "<![CDATA[1<2]]>");
    // Nine characters of opening marker, three of content and three of closing marker make 15.
    EXPECT_EQ(std::strlen(buffer), 15u);
    std::memset(buffer, 'z', sizeof(buffer));
    // 16 bytes would be needed with the NUL. Unlike NodeGetProperty, a refusal here leaves the
    // buffer as it was.
    EXPECT_EQ(xml.NodeGetContent(buffer, 13, true), OS_STS_LOWMEMORY);
    EXPECT_EQ(buffer[0], 'z'); // untouched
}

TEST(OsXmlNode, StackHolds64Entries)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<r>1</r>"), OS_STS_SUCCESS);
    // 63 pushes are accepted and the 64th is refused with low memory.
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(xml.NodePush(), OS_STS_SUCCESS) << i;
    EXPECT_EQ(xml.NodePush(), OS_STS_LOWMEMORY);
}

TEST(OsXmlNode, InPlaceTerminatorsArePutBack)
{
    COsXml xml;
    const char* text = "<r><a x='1'>v</a><b/>\n</r>";
    ASSERT_EQ(xml.DocumentLoad(text), OS_STS_SUCCESS);
    COsXmlImpl* impl = xml.GetImpl();
    xml.NodeChild();
    EXPECT_STREQ(impl->NodeGetNamePointer(), "a");
    EXPECT_STREQ(impl->NodeGetContentPointer(), "v");
    // The pointer getters end the string by writing a NUL into the document's text. The matching
    // fix puts the overwritten character back, content first and then name, the reverse of the
    // order in which they were taken.
    impl->NodeGetContentFix();
    impl->NodeGetNameFix();
    xml.NodeSibling();
    // A self-closed element has no content, yet the pointer is a valid empty string and still
    // needs its fix.
    EXPECT_STREQ(impl->NodeGetContentPointer(), "");
    impl->NodeGetContentFix();
    // A NUL left behind would cut the text short in this comparison.
    EXPECT_STREQ(impl->Text(), text);
}

TEST(OsXmlNode, EverythingRefusedOnAFreedDocument)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<r><a/></r>"), OS_STS_SUCCESS);
    xml.DocumentFree();
    char buffer[16];
    int32_t offset = 0, size = 0;
    EXPECT_EQ(xml.NodeRewind(), OS_STS_FAIL);
    EXPECT_EQ(xml.NodeChild(), OS_STS_FAIL);
    EXPECT_EQ(xml.NodeSibling(), OS_STS_FAIL);
    EXPECT_EQ(xml.NodePush(), OS_STS_FAIL);
    EXPECT_EQ(xml.NodePop(), OS_STS_FAIL);
    EXPECT_EQ(xml.NodeGetDepth(), -1);
    EXPECT_EQ(xml.NodeGetContent(buffer, sizeof(buffer), false), OS_STS_FAIL);
    EXPECT_EQ(xml.NodeGetContentLocation(&offset, &size), OS_STS_FAIL);
    EXPECT_EQ(xml.NodeGetProperty("x", buffer, sizeof(buffer)), OS_STS_FAIL);
    EXPECT_EQ(xml.NodeGetProperty(), nullptr);
    // The name getter reports the end of the list here, where the other calls with a status report
    // failure.
    EXPECT_EQ(xml.NodeGetName(buffer, sizeof(buffer)), OS_STS_ENDOFLIST);
}

TEST(OsXmlNode, PropertyList)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<r a='1' b='2'><c d='3'/></r>"), OS_STS_SUCCESS);
    OsXmlProperty* list = xml.NodeGetProperty();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0].szName, "a");
    EXPECT_STREQ(list[1].szValue, "2");
    // An entry with an empty name ends the list. The child's property d is not part of it.
    EXPECT_STREQ(list[2].szName, "");
    free(list);
}
