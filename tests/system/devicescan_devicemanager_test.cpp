// The example device manager as the library meets it: the events it answers must be ones the library raises,
// or every connection change would be logged as an unknown event and never reach the caller.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "os_test_sandbox.h"

namespace {

using ProcessFunction = int (*)(unsigned int, const unsigned char*, unsigned long, unsigned int*, char*, unsigned int,
                                unsigned int*);

TEST(DeviceScanDeviceManager, ConnectionChangesRaiseTheConnectionEventAndScannerDataNothing)
{
    const std::string path = vtxtest::BuildDir() + "/examples/devicemanager.so";
    void* const module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto process = reinterpret_cast<ProcessFunction>(::dlsym(module, "DeviceManagerProcess"));
    ASSERT_NE(process, nullptr);
    struct Case
    {
        unsigned int type;
        unsigned char data;
        unsigned int event;
    };
    // 2: a connection change (1 online, 0 offline); 4: bytes from the interrupt pipe. Events: 6 connection change,
    // 4 none.
    for (const Case& c : {Case{2, 1, 6}, Case{2, 0, 6}, Case{4, 0x11, 4}}) {
        unsigned int event = 99;
        char text[256] = "x";
        unsigned int length = 99;
        EXPECT_EQ(process(c.type, &c.data, 1, &event, text, sizeof text, &length), 0);
        EXPECT_EQ(event, c.event) << "type " << c.type << " data " << int(c.data);
        EXPECT_EQ(length, 0U);
    }
    ::dlclose(module);
}

} // namespace
