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

// A document belongs to one thread at a time. Members return false (or -1) for a missing implementation, no loaded
// document, a missing key or a value that does not fit.
class OS_EXPORT COsJson
{
public:
    COsJson();
    ~COsJson();
    COsJson(const COsJson&) = delete;
    COsJson& operator=(const COsJson&) = delete;

    // Reads a UTF-8 text, replacing what was loaded; on failure the document is empty and errorPosition tells where
    // reading stopped. A null text gives an empty document and true.
    bool Load(const char* text, uint32_t* errorPosition = nullptr, bool edit = false);

    // The value at a dotted key path such as "a.b[2].c" as UTF-8 text in the caller's buffer (cleared first); strings
    // without quotes, escapes as written; the empty path gives the whole text. False when it does not fit.
    bool Get(const char* key, char* buffer, size_t size, EPROPERTYTYPE* type = nullptr, bool logMissing = false,
             size_t* length = nullptr);

    // The index of the first element from 'first' on (at most count of them) of the array before "[]." that has the
    // key after it, or -1; FindGet also reads the value there as Get does.
    int32_t FindKey(const char* key, int32_t first, int32_t count);
    int32_t FindGet(const char* key, int32_t first, int32_t count, char* buffer, size_t size,
                    EPROPERTYTYPE* type = nullptr, bool logMissing = false, size_t* length = nullptr);

    // Logs the document one node a line (and prints it with console).
    void Dump(bool console);

    // A new XML text, allocated through the memory tracker and freed by the caller with COsMem::Free; *xml is null on
    // failure.
    bool GetXml(char** xml, const char* outerName, const char* objectName, bool stripPrefixes,
                EOSJSONESCAPEMODE escapeMode);

    // The edit tree, built by Load with its edit flag, written back as indented JSON after what *text holds: *text is
    // the caller's buffer of 65,536 wide characters, or null to get a new one from the tracker (freed with
    // COsMem::Free). False without an edit tree or when the result would not fit.
    bool EditMakeString(wchar_t** text);
    void EditClear();
    // What an addition means is not defined: it changes nothing and returns true.
    bool EditAdd(const char* key, const char* text1, const char* text2, EPROPERTYTYPE type);

private:
    COsJsonImpl* m_posjsonimpl;
};
