// What the probe tests share: an installation where the scanner service counts as installed, and list texts.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "os_cosdevicelist_fixture.h"

namespace vtxprobetest {

inline std::string PathOf(EOSPATH id, const char* modelDir = nullptr)
{
    char path[512] = {};
    if (modelDir != nullptr)
        COsCfg::GetPath(path, sizeof path, id, "XMODELDIRX", modelDir);
    else
        COsCfg::GetPath(path, sizeof path, id);
    return path;
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path) << text;
}

// One registered device of a device list.
inline std::string Device(const std::string& wire, const std::string& pid, const std::string& model,
                          const std::string& group = "models", const std::string& extra = "")
{
    const std::string type = group == "flatbed" ? "flatbedaccessory" : "adf";
    return "<device><group>" + group + "</group><devicetype>" + type + "</devicetype><model>" + model +
           "</model><devicefriendlyname>" + model + "</devicefriendlyname><folder>vtx_alpha</folder>" + extra + "<" +
           wire + "><vid>0x1209</vid><pid>" + pid + "</pid></" + wire + "></device>";
}

inline std::string DeviceList(const std::string& devices)
{
    return "<devicelist><qescannerservice>true</qescannerservice>" + devices + "</devicelist>";
}

// The scanner service counts as installed (ForceProbe 1), without running.
class ProbeTest : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ::setenv("VTX_FORCEPROBE", "1", 1);
        ServicesTest::SetUp();
        g_poscfg->Set(1, 24, "vtx_alpha", false);
        WriteFile(PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE), "");
    }
};

} // namespace vtxprobetest
