// Any bytes given to the JSON reader load or are refused; a loaded document answers every question.
#include <cstddef>
#include <cstdint>
#include <string>

#include "os_cosjson.h"
#include "os_cosmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_posmem == nullptr)
        new COsMem(OS_MEMMETHOD_GLOBALALLOC, 1);
    const std::string text(reinterpret_cast<const char*>(data), size);
    COsJson json;
    uint32_t position = 0;
    if (!json.Load(text.c_str(), &position, size % 2 == 0))
        return 0;
    char buffer[256];
    EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
    size_t length = 0;
    // Keys taken from the text itself reach real members.
    for (const char* key : {"", "a", "a.b", "[0]", "[0].a", "a[1]", "a.b[0].c", "[1].[0]"})
        json.Get(key, buffer, sizeof buffer, &type, false, &length);
    json.FindGet("a[].b", 0, 0, buffer, sizeof buffer, &type, false, &length);
    json.Dump(false);
    char* xml = nullptr;
    if (json.GetXml(&xml, "outer", "item", size % 3 == 0, EOSJSONESCAPEMODE(1 + size % 3)))
        g_posmem->Free(xml, __FILE__, __LINE__);
    wchar_t* wide = nullptr;
    if (json.EditMakeString(&wide))
        g_posmem->Free(wide, __FILE__, __LINE__);
    return 0;
}
