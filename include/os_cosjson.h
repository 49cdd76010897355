// The JSON document: lookup by dotted key path, conversion to XML and an editable copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsJsonImpl;

// The type of one value of a document.
enum EPROPERTYTYPE : uint32_t
{
    OS_PROPERTYTYPE_NONE = 0,
    OS_PROPERTYTYPE_ARRAY = 1,
    OS_PROPERTYTYPE_OBJECT = 2,
    OS_PROPERTYTYPE_STRING = 3,
    OS_PROPERTYTYPE_BOOLEAN = 4,
    OS_PROPERTYTYPE_NUMBER = 5,
    OS_PROPERTYTYPE_NULL = 6,
};

// How GetXml writes string content holding '&', '<' or '>'; any other value means CDATA.
enum EOSJSONESCAPEMODE : uint32_t
{
    OS_JSONESCAPEMODE_NONE = 1,
    OS_JSONESCAPEMODE_CDATA = 2,
    OS_JSONESCAPEMODE_ENTITIES = 3,
};

class OS_EXPORT COsJson
{
public:
    COsJson();
    ~COsJson();
    COsJson(const COsJson&) = delete;
    COsJson& operator=(const COsJson&) = delete;

    // Reads a UTF-8 text; on failure the document is empty and errorPosition tells where reading stopped.
    bool Load(const char* text, uint32_t* errorPosition = nullptr, bool edit = false);

    // The value at a dotted key path such as "a.b[2].c" as UTF-8 text; strings without quotes, escapes as written.
    bool Get(const char* key, char* buffer, size_t size, EPROPERTYTYPE* type = nullptr, bool logMissing = false,
             size_t* length = nullptr);

    // The index of the first element from 'first' on of the array before "[]." that has the key after it.
    int32_t FindKey(const char* key, int32_t first, int32_t count);
    int32_t FindGet(const char* key, int32_t first, int32_t count, char* buffer, size_t size,
                    EPROPERTYTYPE* type = nullptr, bool logMissing = false, size_t* length = nullptr);

    void Dump(bool console);

    // A new XML text, allocated through the memory tracker and freed by the caller with it.
    bool GetXml(char** xml, const char* outerName, const char* objectName, bool stripPrefixes,
                EOSJSONESCAPEMODE escapeMode);

    // The edit tree, built by Load with its edit flag, written back as indented JSON after what *text holds.
    bool EditMakeString(wchar_t** text);
    void EditClear();
    bool EditAdd(const char* key, const char* text1, const char* text2, EPROPERTYTYPE type);

private:
    COsJsonImpl* m_posjsonimpl;
};
