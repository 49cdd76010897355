// What the device layer's tests share: the services started in the sandbox, the model's device configuration
// where the library looks for it, and the stand-in device manager installed where the device data loads it.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_devicemanager.h"
#include "os_test_sandbox.h"

namespace vtxdevtest {

// The controls the stand-in exports.
struct Standin
{
    void (*SetAnswer)(const char*, const char*) = nullptr;
    void (*Reset)() = nullptr;
    int (*RequestCount)() = nullptr;
    int (*Request)(int, char*, int) = nullptr;
    void* pvHandle = nullptr;

    std::string Nth(int index) const
    {
        static char buffer[1 << 18];
        return Request(index, buffer, sizeof buffer) < 0 ? std::string() : std::string(buffer);
    }
    std::string Last() const { return Nth(RequestCount() - 1); }
};

// An answer of the device manager with a status word and further elements.
inline std::string Answer(const std::string& status, const std::string& rest = "")
{
    return "<task bytes='00000000000000000000' id='00000000000000000000' reply='00000000000000000000'>\n"
           "\t<reportstatus>\n\t\t<status>" +
           status + "</status>\n\t</reportstatus>\n" + rest + "</task>\n";
}

class DeviceServicesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartServices();
        ASSERT_NE(g_poscfg, nullptr);
        m_managerPath = vtxtest::InstallDeviceLayer(SingleImageEndpoint());
        ASSERT_FALSE(m_managerPath.empty());
        s_driverPath = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH);
    }

    void TearDown() override
    {
        if (m_standin.pvHandle != nullptr)
            dlclose(m_standin.pvHandle);
        OsServicesStop();
    }

    virtual std::string SingleImageEndpoint() const { return "true"; }
    virtual void StartServices() { OsServicesStart(nullptr, false, nullptr); }

    // Reaches the loaded stand-in; call after the device data has loaded it.
    Standin& Manager()
    {
        if (m_standin.pvHandle == nullptr) {
            m_standin.pvHandle = dlopen(m_managerPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
            EXPECT_NE(m_standin.pvHandle, nullptr) << m_managerPath;
            if (m_standin.pvHandle == nullptr)
                return m_standin;
            m_standin.SetAnswer =
                reinterpret_cast<void (*)(const char*, const char*)>(dlsym(m_standin.pvHandle, "StandinSetAnswer"));
            m_standin.Reset = reinterpret_cast<void (*)()>(dlsym(m_standin.pvHandle, "StandinReset"));
            m_standin.RequestCount = reinterpret_cast<int (*)()>(dlsym(m_standin.pvHandle, "StandinRequestCount"));
            m_standin.Request = reinterpret_cast<int (*)(int, char*, int)>(dlsym(m_standin.pvHandle, "StandinRequest"));
        }
        return m_standin;
    }

    std::string m_managerPath;
    Standin m_standin;
    static inline std::string s_driverPath;
};

} // namespace vtxdevtest
