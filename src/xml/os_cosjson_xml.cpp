// A loaded document as XML without attributes: each element named after the JSON name and type.
#include <cstring>
#include <string>

#include "runtime/os_base_log.h"
#include "xml/os_cosjson_impl.h"

namespace {

// Writes a loaded tree as XML by walking it depth first and appending to one string. Node opens a
// tag, then either recurses into the children or writes the value, with strings passing through
// Content for markup, and closes the same tag. A failure at any depth abandons the whole text, so
// GetXml delivers a complete document or null. The result is a separate allocation that passes to
// the caller.
constexpr size_t kMaxNameBytes = 511;
// Two bytes less than the limit above, leaving room for a prefix such as "s:". A key of 511 bytes
// is accepted, then cut to 509.
constexpr size_t kKeyBytes = 509;

// Null takes u because n stands for numbers. An unknown type gives 0, which makes Node fail.
char NamedLetter(EPROPERTYTYPE type)
{
    switch (type) {
    case OS_PROPERTYTYPE_ARRAY:
        return 'a';
    case OS_PROPERTYTYPE_OBJECT:
        return 'o';
    case OS_PROPERTYTYPE_STRING:
        return 's';
    case OS_PROPERTYTYPE_BOOLEAN:
        return 'b';
    case OS_PROPERTYTYPE_NUMBER:
        return 'n';
    case OS_PROPERTYTYPE_NULL:
        return 'u';
    default:
        return 0;
    }
}

// Cuts a UTF-8 text to at most 'bytes' bytes without splitting a character.
void CutUtf8(std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return;
    // text[end] is the first byte to go; while it is a continuation byte the cut moves back.
    // Cutting 61 C3 A9 to 2 bytes lands on A9, steps back to C3 and leaves just the 61.
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

struct XmlWriter
{
    const COsJsonImpl& json;
    const char* outerName;
    const char* objectName;
    bool strip;
    EOSJSONESCAPEMODE mode;
    std::string out;

    bool Content(const std::string& value)
    {
        if (value.find_first_of("&<>") == std::string::npos || mode == OS_JSONESCAPEMODE_NONE) {
            out += value;
            return true;
        }
        if (mode == OS_JSONESCAPEMODE_ENTITIES) {
            // Working character by character keeps the ampersand of an entity just written from
            // being escaped again.
            for (const char c : value) {
                if (c == '&')
                    out += "&amp;";
                else if (c == '<')
                    out += "&lt;";
                else if (c == '>')
                    out += "&gt;";
                else
                    out += c;
            }
            return true;
        }
        // A CDATA section cannot hold its own end marker.
        if (value.find("]]>") != std::string::npos) {
            OS_LOG_ERROR("json>>> GetXml: value holds a CDATA end...");
            return false;
        }
        out += "<![CDATA[";
        out += value;
        out += "]]>";
        return true;
    }

    // named is true when the parent is an object, since array items and the root have no key. On
    // failure, out is left half written and must not be used.
    bool Node(const Property* node, bool named, bool root)
    {
        std::string tag;
        const char letter = NamedLetter(node->eType);
        if (letter == 0)
            return false;
        if (named) {
            std::string key;
            if (!json.NameOf(node, key))
                return false;
            if (key.size() > kMaxNameBytes) {
                OS_LOG_ERROR("json>>> GetProperty: buffer is too small...");
                return false;
            }
            // Markup in a key would become elements of its own.
            if (key.find_first_of("<>") != std::string::npos) {
                OS_LOG_ERROR("json>>> GetXml: key holds markup...");
                return false;
            }
            CutUtf8(key, kKeyBytes);
            if (strip) {
                tag = key;
            } else {
                // The object {"id":5} becomes <o><n:id>5</n:id></o>, or <o><id>5</id></o> with
                // strip.
                tag = letter;
                tag += ':';
                tag += key;
            }
        } else if (node->eType == OS_PROPERTYTYPE_ARRAY || node->eType == OS_PROPERTYTYPE_OBJECT) {
            // For the root, outerName wins over objectName. Other arrays without a key stay "a",
            // as objectName applies to objects alone.
            tag = letter;
            if (root && outerName != nullptr && outerName[0] != '\0')
                tag = outerName;
            else if (node->eType == OS_PROPERTYTYPE_OBJECT && objectName != nullptr && objectName[0] != '\0')
                tag = objectName;
        } else {
            // Simple array items share one tag whatever their type: [1,2] gives
            // <a><z>1</z><z>2</z></a>.
            tag = "z";
        }
        out += '<';
        out += tag;
        out += '>';
        // The test is on children, not on type, so an empty object or array takes the value path
        // and its text comes from ValueOf.
        if (node->pChild != nullptr) {
            const bool childrenNamed = node->eType == OS_PROPERTYTYPE_OBJECT;
            for (const Property* child = node->pChild; child != nullptr; child = child->pNext) {
                if (!Node(child, childrenNamed, false))
                    return false;
            }
        } else {
            std::string value;
            if (!json.ValueOf(node, value))
                return false;
            // Numbers and literals skip Content because the parser admits no markup character in
            // them.
            if (node->eType == OS_PROPERTYTYPE_STRING) {
                if (!Content(value))
                    return false;
            } else {
                out += value;
            }
        }
        out += "</";
        out += tag;
        out += '>';
        return true;
    }
};

} // namespace

bool COsJsonImpl::GetXml(char** xml, const char* outerName, const char* objectName, bool stripPrefixes,
                         EOSJSONESCAPEMODE escapeMode)
{
    if (xml == nullptr)
        return false;
    *xml = nullptr;
    // This is also the state after loading a null text, which Load reports as success.
    if (m_pRoot == nullptr) {
        OS_LOG_ERROR("GetXmlPrivate failed...");
        return false;
    }
    XmlWriter writer{*this, outerName, objectName, stripPrefixes, escapeMode, {}};
    try {
        // The size is an estimate that saves regrowth, not a limit: 10 characters reserve 84
        // bytes.
        writer.out.reserve(size_t(m_u32Length) * 2 + 64);
        if (!writer.Node(m_pRoot, false, true)) {
            OS_LOG_ERROR("GetXmlPrivate failed...");
            return false;
        }
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("GetXmlPrivate failed...");
        return false;
    }
    auto* const text = static_cast<char*>(OS_JSON_ALLOC(writer.out.size() + 1));
    if (text == nullptr) {
        OS_LOG_ERROR("GetXmlPrivate failed...");
        return false;
    }
    std::memcpy(text, writer.out.data(), writer.out.size());
    text[writer.out.size()] = '\0';
    *xml = text;
    return true;
}
