// JSON as XML, and the edit tree written back out.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_cosjson_tracker.h"

namespace {

// Turns loaded documents into XML under different names and escape modes, and writes the edit tree
// back as indented JSON. Xml wraps GetXml, copies the result and frees it; the edit tests hold the
// wide string from EditMakeString themselves and free it the same way, through g_posmem. The
// tracker therefore has to be the first member. EditMakeString works only after a successful Load
// with the edit argument set.
class JsonXml : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else

    std::string Xml(const char* outer, const char* object, bool strip, EOSJSONESCAPEMODE mode)
    {
        // The pointer starts as a value that is neither null nor usable, so the check below proves
        // that a failed GetXml sets it to null.
        char* xml = reinterpret_cast<char*>(1);
        if (!m_json.GetXml(&xml, outer, object, strip, mode)) {
            EXPECT_EQ(xml, nullptr);
            return "<failed>";
        }
        // The text is copied before its memory is given back.
        std::string result = xml;
        g_posmem->Free(xml, __FILE__, __LINE__);
        return result;
    }

    COsJson m_json;
};

TEST_F(JsonXml, ElementsAreNamedByTypeAndKey)
{
    ASSERT_TRUE(m_json.Load(R"({"n":5,"s":"a&b","t":true,"z":null})"));
    // The prefix tells the type of a keyed value: n for a number, s for a string, b for a boolean
    // and u for null. The root object has no key and is a plain o.
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_ENTITIES),
              "<o><n:n>5</n:n><s:s>a&amp;b</s:s><b:t>true</b:t><u:z>null</u:z></o>");
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_NONE),
              "<o><n:n>5</n:n><s:s>a&b</s:s><b:t>true</b:t><u:z>null</u:z></o>");
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_CDATA),
              "<o><n:n>5</n:n><s:s><![CDATA[a&b]]></s:s><b:t>true</b:t><u:z>null</u:z></o>");
}

TEST_F(JsonXml, RenamingAndStripping)
{
    ASSERT_TRUE(m_json.Load(R"([1,{"k":"v"}])"));
    // Empty names act like null ones and leave the standard a and o in place. A plain value
    // without a key, such as the 1 in the array, becomes z.
    EXPECT_EQ(Xml("", "", false, OS_JSONESCAPEMODE_CDATA), "<a><z>1</z><o><s:k>v</s:k></o></a>");
    EXPECT_EQ(Xml("list", "item", false, OS_JSONESCAPEMODE_CDATA), "<list><z>1</z><item><s:k>v</s:k></item></list>");
    // Stripping removes the type prefix, so s:k becomes k. The z element has no prefix and stays.
    EXPECT_EQ(Xml("list", "item", true, OS_JSONESCAPEMODE_CDATA), "<list><z>1</z><item><k>v</k></item></list>");
    ASSERT_TRUE(m_json.Load(R"({"e":{},"f":[ ],"g":[{"h":1}]})"));
    // Empty containers are written as their source text, including the space inside [ ].
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_CDATA),
              "<o><o:e>{}</o:e><a:f>[ ]</a:f><a:g><o><n:h>1</n:h></o></a:g></o>");
    // Without an outer name the object name also applies to the root when that is an object.
    // Objects and arrays with a key keep their prefix and key.
    EXPECT_EQ(Xml(nullptr, "row", false, OS_JSONESCAPEMODE_CDATA),
              "<row><o:e>{}</o:e><a:f>[ ]</a:f><a:g><row><n:h>1</n:h></row></a:g></row>");
}

TEST_F(JsonXml, ValuesThatLookLikeTagsAreNotRewritten)
{
    // The raw literal puts two backslashes into the JSON, and both arrive in the XML because
    // escapes are not decoded. Text in a value that looks like an element must survive renaming
    // and stripping; only real elements change.
    ASSERT_TRUE(m_json.Load(R"({"a":"<o> and <s:x>","b":"back\\slash"})"));
    EXPECT_EQ(Xml("outer", "obj", true, OS_JSONESCAPEMODE_ENTITIES),
              "<outer><a>&lt;o&gt; and &lt;s:x&gt;</a><b>back\\\\slash</b></outer>");
}

TEST_F(JsonXml, MarkupThatWouldInjectElementsIsRefused)
{
    // The key becomes the name of an element, so the angle brackets in it would open and close
    // tags of their own.
    ASSERT_TRUE(m_json.Load(R"({"a<b>":1})"));
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_CDATA), "<failed>");
    // The characters ]]> would end the CDATA section early and turn the rest into markup. Entities
    // can carry the same value, so only the CDATA call fails.
    ASSERT_TRUE(m_json.Load(R"({"a":"x]]><evil/>"})"));
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_CDATA), "<failed>");
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_ENTITIES), "<o><s:a>x]]&gt;&lt;evil/&gt;</s:a></o>");
    // The reader takes a name of 512 characters, but the XML conversion refuses it.
    const std::string longName = "{\"" + std::string(512, 'k') + "\":1}";
    ASSERT_TRUE(m_json.Load(longName.c_str()));
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_CDATA), "<failed>");
}

TEST_F(JsonXml, SmallAndLargeDocumentsAreWrittenWhole)
{
    ASSERT_TRUE(m_json.Load("[1]"));
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_CDATA), "<a><z>1</z></a>");
    // Each element takes about two characters of JSON but eight of XML: 40,001 characters become
    // 160,007. The output must be able to grow well past the size of its source.
    std::string text = "[";
    std::string expected = "<a>";
    for (int i = 0; i < 20000; ++i) {
        text += (i ? ",1" : "1");
        expected += "<z>1</z>";
    }
    text += "]";
    expected += "</a>";
    ASSERT_TRUE(m_json.Load(text.c_str()));
    EXPECT_EQ(Xml(nullptr, nullptr, false, OS_JSONESCAPEMODE_CDATA), expected);
}

TEST_F(JsonXml, EditTreeWritesIndentedJson)
{
    ASSERT_TRUE(m_json.Load(R"({"a":1,"b":[true,"x"]})", nullptr, true));
    wchar_t* text = nullptr;
    ASSERT_TRUE(m_json.EditMakeString(&text));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"{\n    \"a\": 1,\n    \"b\": [\n        true,\n        \"x\"\n    ]\n}\n");
    // EditAdd changes nothing.
    EXPECT_TRUE(m_json.EditAdd("c", "1", "", OS_PROPERTYTYPE_NUMBER));
    // A pointer that is null on entry gets a new text; one that already holds a text has the
    // output appended, as shown further down.
    wchar_t* again = nullptr;
    ASSERT_TRUE(m_json.EditMakeString(&again));
    EXPECT_STREQ(again, text);
    g_posmem->Free(again, __FILE__, __LINE__);
    // A given text is extended.
    ASSERT_TRUE(m_json.EditMakeString(&text));
    EXPECT_EQ(std::wcslen(text),
              2 * std::wcslen(L"{\n    \"a\": 1,\n    \"b\": [\n        true,\n        \"x\"\n    ]\n}\n"));
    // Extending may move the text, so only the pointer that the last call left here is freed, and
    // only once.
    g_posmem->Free(text, __FILE__, __LINE__);
    // Once the tree is cleared there is nothing to write, and the call reports failure.
    m_json.EditClear();
    wchar_t* none = nullptr;
    EXPECT_FALSE(m_json.EditMakeString(&none));
}

TEST_F(JsonXml, EditTreeKeepsLongValuesAndRefusesWhatDoesNotFit)
{
    const std::string value(200, 'v');
    ASSERT_TRUE(m_json.Load(("{'s':'" + value + "'}").c_str(), nullptr, true));
    wchar_t* text = nullptr;
    ASSERT_TRUE(m_json.EditMakeString(&text));
    // The writer keeps the quotes of the source: single quotes in, single quotes out.
    const std::wstring expected = L"{\n    's': '" + std::wstring(200, L'v') + L"'\n}\n";
    EXPECT_EQ(std::wstring(text), expected);
    g_posmem->Free(text, __FILE__, __LINE__);

    // Names longer than the item's field, of a value and of an object, are written whole and load again.
    const std::string name(200, 'n');
    ASSERT_TRUE(m_json.Load(("{\"" + name + "\":1,\"" + name + "o\":{\"k\":2}}").c_str(), nullptr, true));
    text = nullptr;
    ASSERT_TRUE(m_json.EditMakeString(&text));
    const std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(std::wstring(text),
              L"{\n    \"" + wide + L"\": 1,\n    \"" + wide + L"o\": {\n        \"k\": 2\n    }\n}\n");
    // Each wide character is cut down to one byte, which is right only because this text is plain
    // ASCII.
    const std::string narrow(text, text + std::wcslen(text));
    g_posmem->Free(text, __FILE__, __LINE__);
    COsJson again;
    ASSERT_TRUE(again.Load(narrow.c_str()));

    // In the output each number takes a line of about 11 characters with its indent, comma and
    // line feed, so 7000 of them need about 77,000. Loading succeeds; it is the writing that is
    // refused, and the pointer stays null.
    std::string big = "[";
    for (int i = 0; i < 7000; ++i)
        big += (i ? ",12345" : "12345");
    big += "]";
    ASSERT_TRUE(m_json.Load(big.c_str(), nullptr, true));
    wchar_t* tooBig = nullptr;
    EXPECT_FALSE(m_json.EditMakeString(&tooBig));
    EXPECT_EQ(tooBig, nullptr);
    // A load that fails leaves no tree to write either.
    EXPECT_FALSE(m_json.Load("[1,", nullptr, true));
    EXPECT_FALSE(m_json.EditMakeString(&tooBig));
}

} // namespace
