// Loading the dialect: what it accepts, what it refuses, and the atoms it leaves.
#include <gtest/gtest.h>

#include <string>

#include "os_cosxml.h"
#include "xml/os_cosxml_impl.h"

namespace {
struct Atom
{
    EOSXMLTYPE type;
    std::string name;
    int32_t depth;
};

std::vector<Atom> Atoms(COsXml& xml)
{
    std::vector<Atom> atoms;
    COsXmlImpl* impl = xml.GetImpl();
    for (int32_t i = 0; i < impl->GetAtomsInuse(); ++i) {
        const OsXmlAtom& a = impl->Atoms()[i];
        atoms.push_back({a.eosxmltype, std::string(impl->Text() + a.szName, static_cast<size_t>(a.lName)), a.lDepth});
    }
    return atoms;
}

std::string Content(COsXml& xml)
{
    char buffer[256];
    EXPECT_EQ(xml.NodeGetContent(buffer, sizeof(buffer), false), OS_STS_SUCCESS);
    return buffer;
}
} // namespace

TEST(OsXmlLoad, TaskWithPropertiesGivesAtomsInDocumentOrder)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<task bytes='1' id='2'><a>x</a><b/></task>"), OS_STS_SUCCESS);
    const auto atoms = Atoms(xml);
    ASSERT_EQ(atoms.size(), 5u);
    const char* names[] = {"task", "bytes", "id", "a", "b"};
    const EOSXMLTYPE types[] = {OS_XML_TYPE_TAG, OS_XML_TYPE_PROPERTY, OS_XML_TYPE_PROPERTY, OS_XML_TYPE_TAG,
                                OS_XML_TYPE_TAG};
    for (size_t i = 0; i < atoms.size(); ++i) {
        EXPECT_EQ(atoms[i].name, names[i]);
        EXPECT_EQ(atoms[i].type, types[i]);
    }
    EXPECT_EQ(xml.DocumentGetState(), OS_XML_STATE_LOADED);
    EXPECT_EQ(Content(xml), "<a>x</a><b/>");
    ASSERT_EQ(xml.NodeChild(), OS_STS_SUCCESS);
    EXPECT_EQ(Content(xml), "x");
    ASSERT_EQ(xml.NodeSibling(), OS_STS_SUCCESS);
    EXPECT_EQ(Content(xml), "");
    // The slot after the last atom reads as empty.
    EXPECT_EQ(xml.GetImpl()->Atoms()[5].eosxmltype, OS_XML_TYPE_UNDEFINED);
}

TEST(OsXmlLoad, AcceptedTexts)
{
    const char* accepted[] = {
        "\r\n\t <r>1</r>",             // leading white space
        "<r><e x='1' y='2'/></r>",     // two properties, one blank
        "<r><e x='1'   y='2'/></r>",   // three blanks before the next name
        "<?xml version='1.0'?><r/>  ", // a declaration
        "<?xml version='1.0'?>",       // only a prolog
        "<r>a &amp; b</r>",            // entities stay
        "<r/><s/>",                    // several top-level elements
        "<r x='<>'>1</r>",             // anything but a quote in a value
    };
    for (const char* text : accepted) {
        COsXml xml;
        EXPECT_EQ(xml.DocumentLoad(text), OS_STS_SUCCESS) << text;
    }
}

TEST(OsXmlLoad, RefusedTexts)
{
    const char* refused[] = {
        "<a/>",                     // shorter than 7
        "x<r>1</r>",                // first char not <
        "<r><e x=''/></r>",         // empty value
        "<r><e x= '1'/></r>",       // blank after =
        "<r><e x=\"1\"/></r>",      // double quotes
        "<r><e x='1'\ny='2'/></r>", // line feed between properties
        "<![CDATA[x]]><r/>",        // CDATA outside any element
        "<!-- c --><r/>",           // comment outside
        "<r><!-- c --></r>",        // comment inside
        "<r>1</r >",                // blank after the end tag's name
        "<r>1</s>",                 // other name
        "<r><s>1</s>",              // unclosed
        "</r><r/>",                 // closing without opening
        "<r><e x='1'",              // ends inside the tag
        "<r><![CDATA[x</r>",        // unterminated section
    };
    for (const char* text : refused) {
        COsXml xml;
        EXPECT_EQ(xml.DocumentLoad(text), OS_STS_FAIL) << text;
        EXPECT_EQ(xml.NodeRewind(), OS_STS_FAIL) << text;
    }
}

TEST(OsXmlLoad, CdataContent)
{
    struct Case
    {
        const char* text;
        const char* content;
    } cases[] = {
        {"<r><![CDATA[<b>&amp;</b>]]></r>", "<b>&amp;</b>"},
        {"<r>p<![CDATA[q]]>r</r>", "q"},
        {"<r><![CDATA[x]]]></r>", "x]"},
        {"<r><![CDATA[a]]><![CDATA[b]]></r>", "b"},
    };
    for (const Case& c : cases) {
        COsXml xml;
        ASSERT_EQ(xml.DocumentLoad(c.text), OS_STS_SUCCESS) << c.text;
        EXPECT_EQ(Content(xml), c.content) << c.text;
    }
}

TEST(OsXmlLoad, DepthLimitIs64)
{
    auto nested = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "<e>";
        for (int i = 0; i < n; ++i)
            text += "</e>";
        return text;
    };
    COsXml xml;
    EXPECT_EQ(xml.DocumentLoad(nested(64).c_str()), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DocumentLoad(nested(65).c_str()), OS_STS_FAIL);
}

TEST(OsXmlLoad, PrologProperties)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<?xml version='1.0' encoding='UTF-8'?><r/>"), OS_STS_SUCCESS);
    char value[16];
    EXPECT_EQ(xml.DocumentGetProperty("xml version", value, sizeof(value)), OS_STS_SUCCESS);
    EXPECT_STREQ(value, "1.0");
    EXPECT_EQ(xml.DocumentGetProperty("encoding", value, sizeof(value)), OS_STS_SUCCESS);
    EXPECT_STREQ(value, "UTF-8");
    EXPECT_EQ(xml.DocumentGetProperty("encoding", value, 5), OS_STS_LOWMEMORY);
    EXPECT_EQ(xml.DocumentGetProperty("version", value, sizeof(value)), OS_STS_FAIL);
    OsXmlProperty* list = xml.DocumentGetProperty();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0].szName, "xml version");
    EXPECT_STREQ(list[1].szValue, "UTF-8");
    EXPECT_STREQ(list[2].szName, "");
    free(list);
}

TEST(OsXmlLoad, FailedLoadAfterSuccessLeavesNoCurrentNodeAndKeepsState)
{
    COsXml xml;
    ASSERT_EQ(xml.DocumentLoad("<r>1</r>"), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DocumentLoad("<r>1</s>"), OS_STS_FAIL);
    EXPECT_EQ(xml.DocumentGetState(), OS_XML_STATE_LOADED);
    EXPECT_EQ(xml.NodeGetDepth(), -1);
    char* data = xml.GetData();
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "");
    free(data);
}

TEST(OsXmlLoad, IncrementsAndState)
{
    COsXml xml;
    EXPECT_EQ(xml.SetAtomIncrement(200), 256);
    EXPECT_EQ(xml.SetAtomIncrement(3000), 256);
    EXPECT_EQ(xml.SetAtomIncrement(256), 3000);
    xml.DocumentSetStateSkip();
    EXPECT_EQ(xml.DocumentGetState(), OS_XML_STATE_SKIP);
    // Growth of the atom table over several increments.
    std::string text = "<r>";
    for (int i = 0; i < 1000; ++i)
        text += "<e i='1'/>";
    text += "</r>";
    ASSERT_EQ(xml.DocumentLoad(text.c_str()), OS_STS_SUCCESS);
    EXPECT_EQ(xml.GetAtomsInuse(), 2001);
    char* data = xml.GetData();
    EXPECT_EQ(std::string(data), text);
    free(data);
    xml.DocumentFree();
    EXPECT_EQ(xml.DocumentGetState(), OS_XML_STATE_FREE);
}

// A huge text must not copy the table once every increment: it at least doubles, the increment being the least
// step, and the slots behind the last atom stay zero.
TEST(OsXmlLoad, TheAtomTableGrowsGeometrically)
{
    for (const int32_t increment : {256, 3000}) {
        COsXml xml;
        xml.SetAtomIncrement(increment);
        std::string text = "<r>";
        for (int i = 0; i < 100000; ++i)
            text += "<e/>";
        text += "</r>";
        ASSERT_EQ(xml.DocumentLoad(text.c_str()), OS_STS_SUCCESS);
        COsXmlImpl* const impl = xml.GetImpl();
        ASSERT_EQ(impl->GetAtomsInuse(), 100001);
        int32_t capacity = increment;
        while (capacity < impl->GetAtomsInuse())
            capacity *= 2;
        EXPECT_EQ(impl->GetAllocatedAtoms(), capacity) << increment;
        for (int32_t i = impl->GetAtomsInuse(); i <= impl->GetAllocatedAtoms(); ++i)
            ASSERT_EQ(impl->Atoms()[i].eosxmltype, OS_XML_TYPE_UNDEFINED) << i;
    }
}

TEST(OsXmlLoad, ReusedTextCopyHoldsTheContentOfAFinalSelfClosedElement)
{
    // The second text is exactly the spare room longer, so the first load's copy is reused at its limit.
    COsXml xml;
    const std::string first = "<r>" + std::string(100, 'x') + "</r><b/>";
    const std::string second = "<r>" + std::string(100 + 256, 'x') + "</r><b/>";
    ASSERT_EQ(xml.DocumentLoad(first.c_str()), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DocumentLoad(second.c_str()), OS_STS_SUCCESS);
    ASSERT_EQ(xml.NodeSibling(), OS_STS_SUCCESS);
    COsXmlImpl* impl = xml.GetImpl();
    char* content = impl->NodeGetContentPointer();
    ASSERT_NE(content, nullptr);
    EXPECT_STREQ(content, "");
    impl->NodeGetContentFix();
    char* data = xml.GetData();
    EXPECT_EQ(std::string(data), second);
    free(data);
}
