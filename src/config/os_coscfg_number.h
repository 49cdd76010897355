// A setting read as a number: the one reader that every module uses.
#pragma once

#include <cstdint>

#include "os_coscfg_tags.h"

// The value of a setting with base auto-detection (decimal, "0x" hexadecimal, leading 0 octal). Before the store
// exists, and for an empty value, the caller's built-in default: an empty setting never means zero.
int64_t OsCfgNumber(uint32_t section, uint32_t tag, int64_t fallback);

// The same in section 1, where the tuning knobs live.
inline int64_t OsCfgNumber(uint32_t tag, int64_t fallback)
{
    return OsCfgNumber(OS_CFG_SECTION_DSIDENTITY, tag, fallback);
}
