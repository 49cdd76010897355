// Failing chosen tracked allocations and object creations on purpose, so that tests can prove every caller
// survives a real shortage. Built only with VTX_FAULT_INJECTION; elsewhere the check is a constant false.
#pragma once

#include <cstdint>

#ifdef VTX_FAULT_INJECTION

// Shown every allocation, with its caller's place, before it is made; true makes it fail.
using OsMemFaultFilter = bool (*)(const char* file, int line, void* argument);

// The nth tracked allocation or object creation from now fails (1: the next one); 0 fails none.
void OsMemFaultFailNth(uint64_t n);
// Replaces the filter (null removes it); the argument is handed to each call. A call of the old filter that
// has begun ends before this returns. The filter may run under the tracker's lock and runs under the point's
// own: it must not allocate through the tracker, set a filter, nor wait for anyone who does.
void OsMemFaultSetFilter(OsMemFaultFilter filter, void* argument);
// Whether the allocation at this place is to fail.
bool OsMemFaultDue(const char* file, int line) noexcept;

#define OS_MEM_FAULT_DUE(file, line) OsMemFaultDue((file), (line))

#else

// Constant, so that the compiler leaves no trace of the check.
#define OS_MEM_FAULT_DUE(file, line) (static_cast<void>(file), static_cast<void>(line), false)

#endif
