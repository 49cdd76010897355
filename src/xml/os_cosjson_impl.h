// The JSON document's private side: the wide copy of the text and the tree of nodes that point into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os_cosjson.h"

class COsLnk;

// Tracked blocks of this module: every one carries the caller's file and line.
void* OsJsonAlloc(size_t size, const char* file, int line);
void OsJsonFree(const void* block, const char* file, int line);
#define OS_JSON_ALLOC(size) OsJsonAlloc((size), __FILE__, __LINE__)
#define OS_JSON_FREE(block) OsJsonFree((block), __FILE__, __LINE__)

// One value of the document; positions and counts are characters of the wide text.
struct Property
{
    Property* pNext;
    Property* pChild;
    EPROPERTYTYPE eType;
    uint32_t u32NameStart;
    uint32_t u32NameLength;
    uint32_t u32ValueStart;
    uint32_t u32ValueLength;
};

// One item of the edit tree: its name (cut to 127 characters) and value as written, as spans of the document's
// wide text, which lives as long as the tree does. Copies of them made every item a kilobyte, and the tree of a
// large document many times the document's size.
struct BuildJson
{
    EPROPERTYTYPE eType;
    uint32_t u32NameStart;
    uint32_t u32NameLength;
    uint32_t u32ValueStart;
    uint32_t u32ValueLength;
    COsLnk* poslnk;
};

// Nesting beyond this fails the load: the text comes from the network and the reader recurses.
inline constexpr uint32_t kJsonMaxDepth = 512;
inline constexpr size_t kJsonKeySize = 512;
inline constexpr size_t kJsonMaxSegments = 31;

class COsJsonImpl
{
public:
    COsJsonImpl() = default;
    ~COsJsonImpl();
    COsJsonImpl(const COsJsonImpl&) = delete;
    COsJsonImpl& operator=(const COsJsonImpl&) = delete;

    bool Load(const char* text, uint32_t* errorPosition, bool edit);
    bool Get(const char* key, char* buffer, size_t size, EPROPERTYTYPE* type, bool logMissing, size_t* length);
    int32_t FindKey(const char* key, int32_t first, int32_t count);
    int32_t FindGet(const char* key, int32_t first, int32_t count, char* buffer, size_t size, EPROPERTYTYPE* type,
                    bool logMissing, size_t* length);
    void Dump(bool console);
    bool GetXml(char** xml, const char* outerName, const char* objectName, bool stripPrefixes,
                EOSJSONESCAPEMODE escapeMode);
    bool EditMakeString(wchar_t** text);
    void EditClear();

    // The document is discarded: text, tree and edit tree.
    void Discard();

    // Reading (os_cosjson_parse.cpp).
    bool Deserialize(uint32_t& position);
    bool ParseValue(Property* node, uint32_t& position, uint32_t depth);
    bool ParseObject(Property* node, uint32_t& position, uint32_t depth);
    bool ParseArray(Property* node, uint32_t& position, uint32_t depth);
    bool ParseMembers(Property* node, uint32_t& position, uint32_t depth, bool isObject);
    bool ParseString(uint32_t& position, uint32_t& start, uint32_t& length, bool isName);
    bool ParseNumber(uint32_t& position, uint32_t& start, uint32_t& length);
    Property* NewProperty();

    // Values (os_cosjson_get.cpp): the text of a span without its delimiters, as UTF-8.
    void Inner(uint32_t start, uint32_t length, bool quoted, uint32_t& innerStart, uint32_t& innerLength) const;
    bool IsQuoted(uint32_t start, uint32_t length) const;
    bool Utf8Of(uint32_t start, uint32_t length, std::string& out) const;
    bool NameOf(const Property* node, std::string& out) const;
    bool ValueOf(const Property* node, std::string& out) const;
    bool GetValue(const Property* node, char* buffer, size_t size, size_t* length) const;
    const Property* Find(const char* key, bool logMissing);

    // The edit tree (os_cosjson_edit.cpp).
    bool EditJsonLoad(const Property* first, COsLnk* list);

    wchar_t* m_pwszText = nullptr;
    uint32_t m_u32Length = 0;
    Property* m_pRoot = nullptr;
    COsLnk* m_poslnkEdit = nullptr;
    // Nodes come from blocks of many, so that a large document takes few tracker records.
    struct NodeBlock;
    NodeBlock* m_pBlocks = nullptr;
};

// The six white-space characters of the reader.
inline bool OsJsonIsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}
