// A stand-in for an older libopenusb that has no openusb_clear_halt: only the library's internals clear a halt,
// reached through openusb_get_lib_handle and usbi_find_handle. It records each clear-halt it is asked for, so a
// test can see which device and endpoint the back end's fallback reached. Tests read the record through
// standin_halts.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "discovery/os_openusb_api.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library-internal device of a handle: its value is the handle plus this offset, so a test can tell that
// the handle went through the library's own mapping.
constexpr uint64_t kLibOffset = 1000;

struct Internal
{
    uint64_t lib = 0;
};

std::mutex g_mutex;
std::string g_halts;
Internal g_internal[4];

} // namespace

STANDIN_EXPORT int32_t openusb_init(uint32_t, openusb_handle_t* handle)
{
    *handle = 1;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT void openusb_fini(openusb_handle_t) {}
STANDIN_EXPORT const char* openusb_strerror(int32_t)
{
    return "old stand-in";
}
STANDIN_EXPORT uint64_t openusb_get_lib_handle(openusb_dev_handle_t dev)
{
    return dev + kLibOffset;
}
// Devices 1 to 4 are known; any other has no internal device.
STANDIN_EXPORT void* usbi_find_handle(uint64_t lib)
{
    if (lib <= kLibOffset || lib > kLibOffset + 4)
        return nullptr;
    Internal& internal = g_internal[lib - kLibOffset - 1];
    internal.lib = lib;
    return &internal;
}
STANDIN_EXPORT int32_t usb_clear_halt(void* device, uint32_t ept)
{
    const auto* const internal = static_cast<const Internal*>(device);
    char line[64];
    std::snprintf(line, sizeof line, "%llu:%02x ", static_cast<unsigned long long>(internal->lib), ept);
    std::lock_guard guard(g_mutex);
    g_halts += line;
    return OPENUSB_SUCCESS;
}

// "lib:endpoint " for each clear-halt, in order.
STANDIN_EXPORT const char* standin_halts()
{
    std::lock_guard guard(g_mutex);
    static std::string copy;
    copy = g_halts;
    return copy.c_str();
}
