// The public face of the JSON document.
#include "os_cosjson.h"

#include "runtime/os_base_object.h"
#include "xml/os_cosjson_impl.h"

#define OS_JSON_REQUIRE_IMPL(...)                                                                                      \
    do {                                                                                                               \
        if (m_posjsonimpl == nullptr) [[unlikely]] {                                                                   \
            OS_LOG_ALWAYS("null impl...");                                                                             \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

COsJson::COsJson() : m_posjsonimpl(OS_NEW(COsJsonImpl))
{
    if (m_posjsonimpl == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

COsJson::~COsJson()
{
    OS_DELETE(m_posjsonimpl);
}

bool COsJson::Load(const char* text, uint32_t* errorPosition, bool edit)
{
    OS_JSON_REQUIRE_IMPL(false);
    return m_posjsonimpl->Load(text, errorPosition, edit);
}

bool COsJson::Get(const char* key, char* buffer, size_t size, EPROPERTYTYPE* type, bool logMissing, size_t* length)
{
    OS_JSON_REQUIRE_IMPL(false);
    return m_posjsonimpl->Get(key, buffer, size, type, logMissing, length);
}

int32_t COsJson::FindKey(const char* key, int32_t first, int32_t count)
{
    OS_JSON_REQUIRE_IMPL(-1);
    return m_posjsonimpl->FindKey(key, first, count);
}

int32_t COsJson::FindGet(const char* key, int32_t first, int32_t count, char* buffer, size_t size, EPROPERTYTYPE* type,
                         bool logMissing, size_t* length)
{
    OS_JSON_REQUIRE_IMPL(-1);
    return m_posjsonimpl->FindGet(key, first, count, buffer, size, type, logMissing, length);
}

void COsJson::Dump(bool console)
{
    OS_JSON_REQUIRE_IMPL();
    m_posjsonimpl->Dump(console);
}

bool COsJson::GetXml(char** xml, const char* outerName, const char* objectName, bool stripPrefixes,
                     EOSJSONESCAPEMODE escapeMode)
{
    if (xml != nullptr)
        *xml = nullptr;
    OS_JSON_REQUIRE_IMPL(false);
    return m_posjsonimpl->GetXml(xml, outerName, objectName, stripPrefixes, escapeMode);
}

bool COsJson::EditMakeString(wchar_t** text)
{
    OS_JSON_REQUIRE_IMPL(false);
    return m_posjsonimpl->EditMakeString(text);
}

void COsJson::EditClear()
{
    OS_JSON_REQUIRE_IMPL();
    m_posjsonimpl->EditClear();
}

bool COsJson::EditAdd(const char* /*key*/, const char* /*text1*/, const char* /*text2*/, EPROPERTYTYPE /*type*/)
{
    OS_JSON_REQUIRE_IMPL(false);
    // What it should add is not settled; it changes nothing.
    return true;
}
