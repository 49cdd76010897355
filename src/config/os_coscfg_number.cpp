// Settings read as numbers.
#include "config/os_coscfg_number.h"

#include <cstdlib>

#include "os_coscfg.h"

// Parses the store's text with strtoll, so "30s" yields 30, and text that starts with no number
// yields 0, not the fallback.
int64_t OsCfgNumber(uint32_t section, uint32_t tag, int64_t fallback)
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return fallback;
    const char* const text = cfg->Get(section, tag);
    if (text == nullptr || text[0] == '\0')
        return fallback;
    return std::strtoll(text, COsCfg::GetThrowAwayPointer(), 0);
}
