// What the device-list tests share: the services started in the sandbox, and records built in one line.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosmem.h"
#include "os_services.h"

namespace vtxlisttest {

class ServicesTest : public testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override { OsServicesStop(); }
};

template <size_t N> void Put(char (&field)[N], const std::string& text)
{
    ASSERT_LT(text.size(), N);
    std::memcpy(field, text.c_str(), text.size() + 1);
}

inline OsUsbFind Usb(int32_t vid, int32_t pid, const std::string& serial, const std::string& deviceFile = "")
{
    OsUsbFind r{};
    r.eosusbwire = OS_USBWIRE_USB;
    r.lVid = vid;
    r.lPid = pid;
    r.bComplete = true;
    Put(r.szGroup, "models");
    Put(r.szDeviceType, "adf");
    Put(r.szModelName, "Vantrel Alpha");
    Put(r.szDeviceFriendlyName, "Vantrel Alpha");
    Put(r.szFolder, "vtx_alpha");
    Put(r.szSerialNumber, serial);
    Put(r.szDeviceFileName, deviceFile);
    return r;
}

inline OsUsbFind Net(EOSUSBWIRE wire, int32_t vid, int32_t pid, const std::string& serial)
{
    OsUsbFind r = Usb(vid, pid, serial);
    r.eosusbwire = wire;
    return r;
}

// A text the writer allocated, as a string, freed; "(null)" when there was none.
inline std::string Taken(char* text)
{
    if (text == nullptr)
        return "(null)";
    std::string out = text;
    g_posmem->Free(text, __FILE__, __LINE__);
    return out;
}

} // namespace vtxlisttest
