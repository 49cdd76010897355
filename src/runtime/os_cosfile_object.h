// The shared object factory; its catch-all sits in a noexcept function, which this compiler flags although the
// rethrow there is the wanted outcome (a cancelled thread must unwind).
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
#include "runtime/os_base_object.h"
#pragma GCC diagnostic pop
