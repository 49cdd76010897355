// Small text steps of the transport: settings as numbers, bounded copies and JSON string content.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"

// Helpers the transport shares, without state of their own: a setting read as a decimal number
// with a fallback for a missing config object or empty value, a bounded copy, and JSON escaping.
long OsUsbHttpCfgNumber(uint32_t tag, long fallback)
{
    const char* const value = g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, tag) : nullptr;
    if (value == nullptr || value[0] == '\0')
        return fallback;
    return std::strtol(value, nullptr, 10);
}

void OsUsbHttpCopy(char* target, size_t size, const char* text)
{
    // Not even the terminator would fit here.
    if (target == nullptr || size == 0)
        return;
    const size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
    if (length != 0)
        std::memmove(target, text, length);
    target[length] = '\0';
}

std::string OsUsbHttpJsonEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8] = {};
            (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}
