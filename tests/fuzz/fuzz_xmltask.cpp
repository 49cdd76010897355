// Any bytes given to the task readers give a value or a refusal, and adopting a text never writes past it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "os_cosxml.h"
#include "os_cosxmltask.h"

// Reads one text with the static task readers, lets a builder adopt it and set its ids and byte
// count, then edits a padded copy in place. The builder is static, so its state carries over from
// one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    static COsXmlTask builder;
    builder.GetTaskId(text.c_str());
    uint64_t value = 0;
    COsXml::GetTaskPropertyId(text.c_str(), &value);
    COsXml::GetTaskPropertyReply(text.c_str(), &value);
    COsXml::GetTaskPropertyBytes(text.c_str(), &value);
    char out[64];
    COsXml::GetLexiconStatus(text.c_str(), out, sizeof(out));
    COsXml::GetLexiconCommand(text.c_str(), out, sizeof(out));
    COsXml::GetContent(text.c_str(), "<status>", "</status>", out, sizeof(out), true, true);
    if (builder.SetTaskBuffer(text.c_str()) == OS_STS_SUCCESS) {
        builder.SetId(123);
        builder.SetReplyId(456);
        builder.SetBytes();
    }
    std::string copy = text;
    // The added 64 bytes are NULs: they end the text and give a longer replacement room to grow.
    copy.resize(copy.size() + 64);
    COsXml::ReplaceContent(copy.data(), copy.size(), "<status>", "</status>", "x", false);
    COsXml::RemoveTag(copy.data(), "<status>", "</status>", true);
    return 0;
}
