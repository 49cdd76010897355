// Cleaning a filter or pnp-list text of the device configuration's own elements.
#include <cstdio>
#include <cstring>

#include "monitor/os_cosfilter.h"
#include "os_cosxml.h"

namespace {

const char* const kForeignElements[] = {"simdefault", "usenewpnplist", "uselocalfolder", "validate", "compname"};

} // namespace

void FilterPnpListTagCleanup(char* text, unsigned long size, bool prettify)
{
    if (text == nullptr || size == 0)
        return;
    for (const char* name : kForeignElements) {
        char open[32];
        char close[32];
        (void)std::snprintf(open, sizeof open, "<%s>", name);
        (void)std::snprintf(close, sizeof close, "</%s>", name);
        // Each pass takes the first occurrence away, so the loop ends when none is left.
        while (COsXml::RemoveTag(text, open, close, true) != 0) {
        }
    }
    if (prettify && text[0] != '\0')
        COsXml::Prettify(text, size, text, static_cast<int32_t>(std::strlen(text)), false, 0, true);
}
