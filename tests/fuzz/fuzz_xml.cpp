// Any bytes given to the XML reader give a document or a refusal; a loaded one can be walked, dispatched and
// re-indented.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os_cosxml.h"

namespace {
int g_iObject;

EOSSTS Handler(OsXmlCallback* a_pcallback)
{
    char value[64];
    a_pcallback->posxml->NodeGetProperty("id", value, sizeof(value));
    const size_t length = std::strlen(a_pcallback->szName) + std::strlen(a_pcallback->szData);
    return std::strcmp(a_pcallback->szName, "stop") == 0 && length > 0 ? OS_STS_LOCKED : OS_STS_SUCCESS;
}

// Handlers given by address, so that no symbol is looked up.
COsXml& Dispatcher()
{
    static COsXml* dispatcher = [] {
        auto* xml = new COsXml;
        char h[64];
        std::snprintf(h, sizeof(h), "0x%llx.0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&g_iObject)),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&Handler)));
        std::string t = "<task enter='H' exit='H' unknown='H' unordered='H'><a enter='H' exit='H'><b enter='H'/>"
                        "<stop exit='H'/></a><c exit='H'/></task>";
        for (size_t at = t.find("'H'"); at != std::string::npos; at = t.find("'H'", at))
            t.replace(at + 1, 1, h);
        // A template that does not bind would leave the walk untested.
        if (xml->DispatchLoad(t.c_str(), nullptr) != OS_STS_SUCCESS)
            std::abort();
        return xml;
    }();
    return *dispatcher;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Dispatcher().DocumentLoadAndDispatch(text.c_str(), static_cast<int32_t>(text.size()), nullptr);
    COsXml xml;
    if (xml.DocumentLoad(text.c_str(), static_cast<int32_t>(text.size())) != OS_STS_SUCCESS)
        return 0;
    char buffer[512];
    // Depth-first walk over every element.
    int steps = 0;
    while (steps++ < 10000) {
        xml.NodeGetName(buffer, sizeof(buffer));
        xml.NodeGetContent(buffer, sizeof(buffer), true);
        xml.NodeGetProperty("id", buffer, sizeof(buffer));
        if (xml.NodePush() == OS_STS_SUCCESS && xml.NodeChild() == OS_STS_SUCCESS)
            continue;
        xml.NodePop();
        while (xml.NodeSibling() != OS_STS_SUCCESS) {
            if (xml.NodeGetDepth() <= 0)
                break;
            xml.NodePop();
        }
        if (xml.NodeGetDepth() <= 0)
            break;
    }
    xml.NodeRewind();
    xml.GetTaskPropertyLong("bytes", 1);
    static char pretty[1 << 17];
    COsXml::Prettify(pretty, sizeof(pretty), text.c_str(), static_cast<int32_t>(text.size()), false, 0, true);
    return 0;
}
