// Any bytes given to the XML reader give a document or a refusal; a loaded one can be walked and re-indented.
#include <cstddef>
#include <cstdint>
#include <string>

#include "os_cosxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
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
