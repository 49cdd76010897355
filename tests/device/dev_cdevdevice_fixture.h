// What the device layer's tests share: the services started in the sandbox, the model's device configuration
// where the library looks for it, and the stand-in device manager installed where the device data loads it.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace vtxdevtest {

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool Sh(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The stand-in device manager: the lead's build target when there is one, else compiled once per build.
inline std::string StandinLibrary()
{
    const std::string built = vtxtest::BuildDir() + "/tests/devicemanager_standin.so";
    if (::access(built.c_str(), R_OK) == 0)
        return built;
    const std::string cached = vtxtest::BuildDir() + "/tests/devicemanager_standin.fixture.so";
    if (::access(cached.c_str(), R_OK) != 0) {
        const std::string temporary = cached + "." + std::to_string(::getpid());
        const std::string source = vtxtest::SourceDir() + "/tests/support/modules/devicemanager_standin.cpp";
        if (!Sh("c++ -std=c++20 -O1 -shared -fPIC -fvisibility=hidden " + source + " -o " + temporary) ||
            std::rename(temporary.c_str(), cached.c_str()) != 0)
            return {};
    }
    return cached;
}

// The device configuration as the library finds it: a resource block where DriverPath points.
inline std::string InstallDeviceConfig(const std::string& text)
{
    const std::string folder = "/tmp/vtxdevtest";
    Sh("mkdir -p " + folder);
    const std::string config = folder + "/DEVICECONFIG";
    std::ofstream(config) << text;
    const std::string block = folder + "/resource.block";
    const std::string module = folder + "/device.so";
    // The block rides in its section of a shared library, as in the installed library.
    if (!Sh("python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py " + block + " DEVICECONFIG=" + config) ||
        !Sh("cp " + StandinLibrary() + " " + module + " && objcopy --add-section .vtxvtxvtx=" + block +
            " --set-section-flags .vtxvtxvtx=contents,readonly " + module))
        return {};
    return module;
}

// The build's device configuration with one value changed.
inline std::string DeviceConfigText(const std::string& singleImageEndpoint = "true")
{
    std::string text = ReadText(vtxtest::BuildDir() + "/resources/DEVICECONFIG");
    const std::string from = "<devsingleimageendpoint>true</devsingleimageendpoint>";
    if (const size_t at = text.find(from); at != std::string::npos)
        text.replace(at, from.size(), "<devsingleimageendpoint>" + singleImageEndpoint + "</devsingleimageendpoint>");
    return text;
}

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
        const std::string module = InstallDeviceConfig(DeviceConfigText(SingleImageEndpoint()));
        ASSERT_FALSE(module.empty());
        s_driverPath = module;
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH, s_driverPath.c_str(), false);
        char path[1024] = "";
        ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_DEVICEMANAGERDLL), OS_STS_SUCCESS);
        m_managerPath = path;
        const std::string library = StandinLibrary();
        ASSERT_FALSE(library.empty());
        ASSERT_TRUE(Sh("mkdir -p \"$(dirname " + m_managerPath + ")\" && cp " + library + " " + m_managerPath));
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
            m_standin.SetAnswer = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(m_standin.pvHandle, "StandinSetAnswer"));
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
