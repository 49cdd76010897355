// The object factory for this module. Its catch-all rethrows cancellation from a noexcept function, which GCC
// reports as an unconditional terminate; a cancelled constructor ending the process is the intended outcome.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
#include "runtime/os_base_object.h"
#pragma GCC diagnostic pop
#else
#include "runtime/os_base_object.h"
#endif
