// The function table of a USB back end, written once as a list of rows and expanded twice: into the table's
// typed slots, and into their resolution by name from the loaded library. Each list takes two macros: X for a
// row typed from the header's own declaration, T for a row whose type is written by hand.
#pragma once

#include "runtime/os_cosfile_loader.h"

// Declarations: their arguments are a type and a name, which parentheses would break.
#define OS_USBBACKEND_SLOT(symbol, slot) decltype(&symbol) slot; // NOLINT(bugprone-macro-parentheses)
#define OS_USBBACKEND_TYPED_SLOT(symbol, type, slot) type slot;  // NOLINT(bugprone-macro-parentheses)
#define OS_USBBACKEND_RESOLVE(symbol, slot) OsUsbBackendResolve(a_library, #symbol, a_table.slot);
#define OS_USBBACKEND_RESOLVE_TYPED(symbol, type, slot) OsUsbBackendResolve(a_library, #symbol, a_table.slot);

// One name at a time: a name the library lacks leaves only its own slot empty.
template <class F> void OsUsbBackendResolve(OsLibrary& a_library, const char* a_szName, F& a_slot)
{
    a_library.Resolve({OsLibrary::Slot(a_szName, a_slot)});
}
