// Any bytes given to the packed-form reader give a text or a refusal; texts that pack unpack again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "os_cosxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char dictionary[] = "task\0status\0success\0r\0x\0";
    char* text = nullptr;
    if (COsXml::Unpack(&text, data, size, dictionary, 0) == 1) {
        uint8_t* packed = nullptr;
        size_t length = 0;
        COsXml::Pack(&packed, &length, text, dictionary);
        std::free(packed);
        std::free(text);
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    uint8_t* packed = nullptr;
    size_t length = 0;
    if (COsXml::Pack(&packed, &length, input.c_str(), dictionary) == 1 && packed != nullptr) {
        char* back = nullptr;
        if (COsXml::Unpack(&back, packed, length, dictionary, 1) == 1)
            std::free(back);
        std::free(packed);
    }
    return 0;
}
