// Reading a JSON text into the node tree: strict where JSON is strict, lenient where the system's own data
// needs it (single quotes, bare names, JSON escaped into a string).
#include <cstring>

#include "os_coslnk.h"
#include "os_cosmem.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosjson_impl.h"
#include "xml/os_coslocale_utf8.h"

// Turns a UTF-8 JSON text into a tree of Property nodes whose names and values are offsets into
// one wide-character buffer, not copies. Load drops the old document, decodes the text into
// m_pwszText and starts Deserialize, from which ParseMembers and ParseValue call each other for
// nested levels. They share one position by reference, and the place where it stops on a failure
// becomes the reported error position. Nodes and buffer go together in Discard, so a node pointer
// lasts until the next Load or destruction.
void* OsJsonAlloc(size_t size, const char* file, int line)
{
    // With no memory manager in place the result is null, which callers handle like a failed
    // allocation.
    COsMem* const mem = g_posmem;
    return mem != nullptr ? mem->Alloc(size, file, line, OS_LOG_FLAG_MEM, true, nullptr) : nullptr;
}

void OsJsonFree(const void* block, const char* file, int line)
{
    COsMem* const mem = g_posmem;
    if (block != nullptr && mem != nullptr)
        mem->Free(block, file, line, OS_LOG_FLAG_MEM, true);
}

// Nodes are handed out from blocks of 256 and released a whole block at a time. A block does not
// move when another is added, so the pChild and pNext links stay valid while the tree grows.
struct COsJsonImpl::NodeBlock
{
    static constexpr uint32_t kNodes = 256;
    NodeBlock* pNext;
    uint32_t u32Used;
    Property aNodes[kNodes];
};

namespace {

// Despite the name, ReadBareName applies this to every character of a bare name, not just the
// first. Digits count, so 2x is a name, while a hyphen ends one.
bool IsBareStart(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'$';
}

bool IsHex(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

} // namespace

COsJsonImpl::~COsJsonImpl()
{
    Discard();
}

void COsJsonImpl::Discard()
{
    // The edit list goes first, while the nodes and text it was loaded from still exist.
    EditClear();
    while (m_pBlocks != nullptr) {
        // The link lives inside the block, so it has to be read before the block is freed.
        NodeBlock* const next = m_pBlocks->pNext;
        OS_JSON_FREE(m_pBlocks);
        m_pBlocks = next;
    }
    m_pRoot = nullptr;
    OS_JSON_FREE(m_pwszText);
    m_pwszText = nullptr;
    m_u32Length = 0;
}

Property* COsJsonImpl::NewProperty()
{
    // The newest block is at the head of the list and is the one with room. Neither u32Used nor
    // the node fields are set here, so the code depends on the allocation arriving zeroed: a stray
    // count or pChild would corrupt the tree.
    if (m_pBlocks == nullptr || m_pBlocks->u32Used == NodeBlock::kNodes) {
        auto* const block = static_cast<NodeBlock*>(OS_JSON_ALLOC(sizeof(NodeBlock)));
        if (block == nullptr)
            return nullptr;
        block->pNext = m_pBlocks;
        m_pBlocks = block;
    }
    return &m_pBlocks->aNodes[m_pBlocks->u32Used++];
}

bool COsJsonImpl::Load(const char* text, uint32_t* errorPosition, bool edit)
{
    if (errorPosition != nullptr)
        *errorPosition = 0;
    Discard();
    // No text is a valid empty document: the call succeeds and m_pRoot stays null. An empty
    // string, by contrast, fails in Deserialize.
    if (text == nullptr)
        return true;

    const size_t bytes = std::strlen(text);
    // Positions are 32-bit; such a text cannot be held.
    if (bytes > 0x3FFFFFF0u) {
        OS_LOG_ERROR("json>>> Load: OsMemAlloc failed...");
        return false;
    }
    // A UTF-8 byte yields at most one wide character of 4 bytes, so bytes + 4 characters fit: "{}"
    // gets 24 bytes, room for 6. At the limit above, the size is 0xFFFFFFD0, still within 32 bits.
    m_pwszText = static_cast<wchar_t*>(OS_JSON_ALLOC(4 * bytes + 16));
    if (m_pwszText == nullptr) {
        OS_LOG_ERROR("json>>> Load: OsMemAlloc failed...");
        return false;
    }
    // Positions count decoded characters, not input bytes. If decoding stops early, the number
    // written so far serves as the error position.
    const OsUtf8Result decoded = OsUtf8ToWide(m_pwszText, bytes + 4, text);
    uint32_t position = uint32_t(decoded.written);
    bool ok = decoded.complete;
    // The decoder takes surrogates, values past U+10FFFF and the old 5- and 6-byte forms, which no getter
    // can give back as UTF-8: they are as malformed as any other bad sequence.
    for (size_t i = 0; ok && i < decoded.written; ++i) {
        if (OsUtf8WideLength(uint32_t(char32_t(m_pwszText[i]))) == 0) {
            OS_LOG_ERROR("Illegal character...%u@%d", unsigned(char32_t(m_pwszText[i])), int(i));
            position = uint32_t(i);
            ok = false;
        }
    }
    if (ok) {
        // The length is set once the characters have passed, and the parser takes it as its bound.
        // Deserialize starts position again from 0.
        m_u32Length = uint32_t(decoded.written);
        ok = Deserialize(position);
    }
    if (!ok) {
        OS_LOG_DEBUG("json>>> Load: Deserialize failed...");
        if (errorPosition != nullptr)
            *errorPosition = position;
        Discard();
        return false;
    }
    // The edit list is built from the finished tree. It is stored in the member before being
    // filled so that Discard can reach it after a failure, and the error position stays 0 because
    // the text itself was valid.
    if (edit) {
        m_poslnkEdit = OS_NEW(COsLnk, uint32_t(sizeof(BuildJson)), 8u, nullptr);
        if (m_poslnkEdit == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            OS_LOG_ERROR("json>>> Load: EditJsonLoad failed...");
            Discard();
            return false;
        }
        if (!EditJsonLoad(m_pRoot, m_poslnkEdit)) {
            OS_LOG_ERROR("json>>> Load: EditJsonLoad failed...");
            Discard();
            return false;
        }
    }
    return true;
}

bool COsJsonImpl::Deserialize(uint32_t& position)
{
    if (m_pwszText == nullptr) {
        OS_LOG_ERROR("json>>> Deserialize: null argument...");
        return false;
    }
    position = 0;
    while (position < m_u32Length && OsJsonIsSpace(m_pwszText[position]))
        ++position;
    // A text of nothing but white space is an error, since a document needs a root.
    if (position >= m_u32Length) {
        OS_LOG_ERROR("json>>> Deserialize: we ran out of data...");
        OS_LOG_ERROR("%ls", m_pwszText);
        return false;
    }
    m_pRoot = NewProperty();
    if (m_pRoot == nullptr) {
        OS_LOG_ERROR("json>>> Deserialize: OsMemAlloc failed...");
        return false;
    }
    // The root must be an object or an array; a lone string or number is refused. It counts as
    // nesting level 1.
    const wchar_t first = m_pwszText[position];
    if (first == L'{') {
        if (!ParseObject(m_pRoot, position, 1)) {
            OS_LOG_ERROR("json>>> Deserialize: ParseObject failed...");
            OS_LOG_ERROR("%ls", m_pwszText);
            return false;
        }
    } else if (first == L'[') {
        if (!ParseArray(m_pRoot, position, 1)) {
            OS_LOG_ERROR("json>>> Deserialize: ParseArray failed...");
            OS_LOG_ERROR("%ls", m_pwszText);
            return false;
        }
    } else {
        OS_LOG_ERROR("json>>> Deserialize: bad token...");
        OS_LOG_ERROR("%ls", m_pwszText);
        return false;
    }
    // Only white space may follow the root. For "{} x" the position moves from 2 to 3 and is
    // reported there, at the x.
    while (position < m_u32Length && OsJsonIsSpace(m_pwszText[position]))
        ++position;
    if (position < m_u32Length) {
        OS_LOG_ERROR("json>>> Deserialize: found trailing cruft...");
        OS_LOG_ERROR("%ls", m_pwszText);
        return false;
    }
    return true;
}

// The caller must already have skipped white space and checked that position is inside the text,
// because the first character is read without a test. That character alone picks the kind of
// value.
bool COsJsonImpl::ParseValue(Property* node, uint32_t& position, uint32_t depth)
{
    const wchar_t* const text = m_pwszText;
    const wchar_t c = text[position];
    // A backslash is let in because a string may open with an escaped quote; ParseString checks
    // what follows it. Bare words are not accepted as string values, hence the false.
    if (c == L'"' || c == L'\'' || c == L'\\') {
        node->eType = OS_PROPERTYTYPE_STRING;
        return ParseString(position, node->u32ValueStart, node->u32ValueLength, false);
    }
    if (c == L'-' || IsDigit(c)) {
        node->eType = OS_PROPERTYTYPE_NUMBER;
        return ParseNumber(position, node->u32ValueStart, node->u32ValueLength);
    }
    // Depth grows here and nowhere else: ParseMembers passes on its own level unchanged.
    if (c == L'[')
        return ParseArray(node, position, depth + 1);
    if (c == L'{')
        return ParseObject(node, position, depth + 1);
    if (c == L't' || c == L'f' || c == L'n') {
        // Checked letter by letter; the message names the first wrong one in capitals.
        static constexpr const char* kWords[] = {"true", "false", "null"};
        static constexpr const char* kMessages[][4] = {
            {"json>>> ParseValue: it ain't tRue...", "json>>> ParseValue: it ain't trUe...",
             "json>>> ParseValue: it ain't truE...", nullptr},
            {"json>>> ParseValue: it ain't fAlse...", "json>>> ParseValue: it ain't faLse...",
             "json>>> ParseValue: it ain't falSe...", "json>>> ParseValue: it ain't falsE..."},
            {"json>>> ParseValue: it ain't nUll...", "json>>> ParseValue: it ain't nuLl...",
             "json>>> ParseValue: it ain't nulL...", nullptr},
        };
        // The index must follow the order of kWords and kMessages.
        const int word = c == L't' ? 0 : c == L'f' ? 1 : 2;
        const size_t length = std::strlen(kWords[word]);
        // The first letter has already matched, so the check starts at 1. For "trie" it fails at k
        // = 2, logs message 1 (trUe) and leaves the position on the i. A word cut off by the end
        // of the text differs at the terminator, which stops the loop. Extra letters, as in
        // "truex", are caught by ParseMembers, which then finds neither a comma nor a closing
        // bracket.
        for (size_t k = 1; k < length; ++k) {
            if (text[position + k] != wchar_t(kWords[word][k])) {
                OS_LOG_ERROR("%s", kMessages[word][k - 1]);
                position += uint32_t(k);
                return false;
            }
        }
        node->eType = word == 2 ? OS_PROPERTYTYPE_NULL : OS_PROPERTYTYPE_BOOLEAN;
        node->u32ValueStart = position;
        node->u32ValueLength = uint32_t(length);
        position += uint32_t(length);
        return true;
    }
    OS_LOG_ERROR("json>>> ParseValue: unexpected token at (%d)...<%lc>", int(position), wint_t(c));
    return false;
}

bool COsJsonImpl::ParseObject(Property* node, uint32_t& position, uint32_t depth)
{
    // The opening brace is not tested again: both callers come here after seeing it.
    return ParseMembers(node, position, depth, true);
}

bool COsJsonImpl::ParseArray(Property* node, uint32_t& position, uint32_t depth)
{
    return ParseMembers(node, position, depth, false);
}

// Objects and arrays differ only in their brackets and in the name before each member.
bool COsJsonImpl::ParseMembers(Property* node, uint32_t& position, uint32_t depth, bool isObject)
{
    const wchar_t* const text = m_pwszText;
    const char* const what = isObject ? "ParseObject" : "ParseArray";
    const wchar_t close = isObject ? L'}' : L']';
    // Each level uses stack for two nested calls, so the limit bounds the recursion. The test
    // comes before the position moves, which makes the error point at the bracket that went too
    // deep.
    if (depth > kJsonMaxDepth) {
        OS_LOG_ERROR("json>>> %s: nested too deep...%u", what, depth);
        return false;
    }
    if (!isObject && text[position] != L'[') {
        OS_LOG_ERROR("json>>> ParseArray: expected a open square bracket...");
        return false;
    }
    node->eType = isObject ? OS_PROPERTYTYPE_OBJECT : OS_PROPERTYTYPE_ARRAY;
    // The span covers both brackets. For {"a":1} it starts at 0 and, with the position at 7 after
    // the closing brace, has length 7.
    node->u32ValueStart = position;
    ++position;
    // Besides skipping, this guarantees that a character exists at the position, so the reads of
    // text[position] after a successful call stay inside the text.
    auto skip = [&] {
        while (position < m_u32Length && OsJsonIsSpace(text[position]))
            ++position;
        if (position < m_u32Length)
            return true;
        OS_LOG_ERROR("json>>> %s: we ran out of data...", what);
        return false;
    };
    if (!skip())
        return false;
    // An empty container is recognised here, before the loop, and keeps a null pChild. Inside the
    // loop a closing bracket is not expected first, so [1,] fails in ParseValue.
    if (text[position] == close) {
        ++position;
        node->u32ValueLength = position - node->u32ValueStart;
        return true;
    }
    Property* previous = nullptr;
    for (;;) {
        if (!skip())
            return false;
        // The member is linked in before its contents are read. Siblings keep the order of the
        // text, and a repeated name gets a node of its own rather than replacing the earlier one.
        Property* const member = NewProperty();
        if (member == nullptr) {
            OS_LOG_ERROR("json>>> %s: OsMemAlloc failed...", what);
            return false;
        }
        (previous != nullptr ? previous->pNext : node->pChild) = member;
        previous = member;
        if (isObject) {
            if (!ParseString(position, member->u32NameStart, member->u32NameLength, true)) {
                OS_LOG_ERROR("json>>> ParseObject: ParseString failed...");
                return false;
            }
            if (!skip())
                return false;
            if (text[position] != L':') {
                OS_LOG_ERROR("json>>> ParseObject: expected a colon...");
                return false;
            }
            ++position;
            if (!skip())
                return false;
        }
        if (!ParseValue(member, position, depth)) {
            OS_LOG_ERROR("json>>> %s: ParseValue failed...", what);
            return false;
        }
        if (!skip())
            return false;
        if (text[position] == L',') {
            ++position;
            continue;
        }
        if (text[position] != close) {
            OS_LOG_ERROR(isObject ? "json>>> ParseObject: expected a closing curly..."
                                  : "json>>> ParseArray: expected a closing square bracket...");
            return false;
        }
        ++position;
        node->u32ValueLength = position - node->u32ValueStart;
        return true;
    }
}

namespace {

// Reading one string: the text, its end, and where the reader stands.
struct StringCursor
{
    const wchar_t* text;
    uint32_t length;
    // A reference to the caller's position, so progress and the place of an error carry straight
    // through to Load.
    uint32_t& position;

    // The character at the position; false, logged, at the end of the text or at a control character.
    bool Next(wchar_t& n) const
    {
        // This only looks at the character; the callers advance. The bound is tested before the
        // read.
        if (position >= length) {
            OS_LOG_ERROR("json>>> ParseString: expected a closing quote or something...");
            return false;
        }
        n = text[position];
        // Raw tabs and line breaks inside a string are refused; they have to be written as
        // escapes.
        if (n < 0x20) {
            OS_LOG_ERROR("json>>> ParseString: detected a control character...");
            return false;
        }
        return true;
    }
};

bool ReadBareName(StringCursor& cursor)
{
    for (;;) {
        wchar_t n = 0;
        if (!cursor.Next(n))
            return false;
        // The position stays on the character that ended the name, so for {id: 5} the name has
        // length 2 and the caller finds the colon. ParseString has checked the first character, so
        // a name is not empty.
        if (!IsBareStart(n))
            return true;
        ++cursor.position;
    }
}

// An escape at the position is checked, never decoded; the position moves past it.
bool ReadEscape(StringCursor& cursor)
{
    uint32_t& position = cursor.position;
    const wchar_t e = cursor.text[position + 1];
    if (e == L'"' || e == L'/' || e == L'\\' || e == L'b' || e == L'f' || e == L'n' || e == L'r' || e == L't') {
        position += 2;
        return true;
    }
    if (e == L'u') {
        static constexpr const char* kHexMessages[] = {
            "json>>> ParseString: it ain't a \\uXxxx", "json>>> ParseString: it ain't a \\uxXxx",
            "json>>> ParseString: it ain't a \\uxxXx", "json>>> ParseString: it ain't a \\uxxxX"};
        for (uint32_t k = 0; k < 4; ++k) {
            if (!IsHex(cursor.text[position + 2 + k])) {
                OS_LOG_ERROR("%s", kHexMessages[k]);
                position += 2 + k;
                return false;
            }
        }
        position += 6;
        return true;
    }
    OS_LOG_ERROR("json>>> ParseString: bad escape character at (%d)...<%lc>", int(position + 1), wint_t(e));
    ++position;
    return false;
}

// Up to and past the closing quote; a pair is the quote escaped, as in JSON held inside a string.
bool ReadQuoted(StringCursor& cursor, wchar_t quote, bool pair)
{
    uint32_t& position = cursor.position;
    for (;;) {
        wchar_t n = 0;
        if (!cursor.Next(n))
            return false;
        if (!pair && n == quote) {
            ++position;
            return true;
        }
        // This has to come before ReadEscape, which would take the closing pair for an ordinary
        // escaped quote and read on. In this mode a quote without a backslash is plain content.
        if (pair && n == L'\\' && cursor.text[position + 1] == quote) {
            position += 2;
            return true;
        }
        // Outside pair mode an escaped quote is consumed here as two characters, so "a\"b" does
        // not end at its middle quote.
        if (n == L'\\') {
            if (!ReadEscape(cursor))
                return false;
            continue;
        }
        ++position;
    }
}

} // namespace

bool COsJsonImpl::ParseString(uint32_t& position, uint32_t& start, uint32_t& length, bool isName)
{
    const wchar_t* const text = m_pwszText;
    StringCursor cursor{text, m_u32Length, position};
    // The recorded span keeps its delimiters: "ab" has length 4, \"ab\" has 6 and a bare ab has 2.
    // The length is written only on success.
    start = position;
    const wchar_t c = text[position];
    bool read = false;
    if (c == L'"' || c == L'\'') {
        ++position;
        read = ReadQuoted(cursor, c, false);
    } else if (c == L'\\' && (text[position + 1] == L'"' || text[position + 1] == L'\'')) {
        // The quote that opened the string is the one that must close it, so the other kind may
        // appear inside.
        const wchar_t quote = text[position + 1];
        position += 2;
        read = ReadQuoted(cursor, quote, true);
    } else if (isName && IsBareStart(c)) {
        read = ReadBareName(cursor);
    } else {
        OS_LOG_ERROR(isName ? "json>>> ParseString: expected a valid property name..."
                            : "json>>> ParseString: expected an opening quote...");
        return false;
    }
    if (!read)
        return false;
    length = position - start;
    return true;
}

bool COsJsonImpl::ParseNumber(uint32_t& position, uint32_t& start, uint32_t& length)
{
    const wchar_t* const text = m_pwszText;
    // A state machine over the flags below. In 1e-5 the 1 sets digit, e sets exponent, the minus
    // sets exponentSign and the 5 sets exponentDigit. The order of the branches matters, since a
    // minus or a zero means something different before and after the exponent.
    const uint32_t s = position;
    bool digit = false;
    bool point = false;
    bool leadingZero = false;
    bool exponent = false;
    bool exponentSign = false;
    bool exponentDigit = false;
    for (;;) {
        if (position >= m_u32Length)
            return false; // a number always stands inside an object or array
        const wchar_t c = text[position];
        // The character that ends the number is left for ParseMembers, which needs to see the
        // comma or bracket.
        if (c == L'\t' || c == L'\n' || c == L'\r' || c == L' ' || c == L',' || c == L']' || c == L'}') {
            if (exponent && !exponentDigit) {
                OS_LOG_ERROR("json>>> ParseNumber: bad exponent...");
                return false;
            }
            start = s;
            length = position - s;
            return true;
        }
        if (c != L'+' && c != L'-' && c != L'.' && !IsDigit(c) && c != L'e' && c != L'E') {
            OS_LOG_ERROR("json>>> ParseNumber: not a valid token in a number...");
            return false;
        }
        if (c == L'-' && !exponent) {
            if (position != s || position + 1 >= m_u32Length) {
                OS_LOG_ERROR("json>>> ParseNumber: problem with how minus is being used...");
                return false;
            }
        } else if (c == L'0' && !digit && !point && !exponent) {
            // A zero may open the number or follow its minus sign. The zero in 10 does not come
            // this way, because digit is already set.
            if (position != s && position != s + 1) {
                OS_LOG_ERROR("json>>> ParseNumber: found a leading zero...");
                return false;
            }
            leadingZero = true;
        } else if (IsDigit(c) && leadingZero && !digit && !exponent) {
            return false;
        } else if (c == L'.') {
            if (point || (!leadingZero && !digit)) {
                OS_LOG_ERROR("json>>> ParseNumber: bad decimal point...");
                return false;
            }
            point = true;
            // Clearing the flag lets the digits after the point through: in 0.5 the 5 would
            // otherwise be refused by the branch above, as it is in 05.
            leadingZero = false;
        } else if (c == L'e' || c == L'E') {
            if (exponent || (!leadingZero && !digit)) {
                OS_LOG_ERROR("json>>> ParseNumber: bad exponent...");
                return false;
            }
            exponent = true;
        } else if (c == L'+' || c == L'-') {
            // A plus is valid only in the exponent, and a sign there may appear once, ahead of the
            // digits.
            if (!exponent || exponentSign || exponentDigit) {
                OS_LOG_ERROR("json>>> ParseNumber: bad exponent...");
                return false;
            }
            exponentSign = true;
        } else if (exponent) {
            exponentDigit = true;
        } else {
            digit = true;
        }
        ++position;
    }
}
