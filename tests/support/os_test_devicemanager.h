// A model installed for the device layer inside the sandbox: the stand-in device manager where the device data
// loads it, and a device configuration where the library looks for it. For tests, benchmarks and fuzz targets.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_test_sandbox.h"

namespace vtxtest {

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

// The stand-in device manager, a module target of the test build.
inline std::string StandinLibrary()
{
    const std::string built = BuildDir() + "/tests/devicemanager_standin.so";
    return ::access(built.c_str(), R_OK) == 0 ? built : std::string();
}

// The build's device configuration, with the image endpoint choice given.
inline std::string DeviceConfigText(const std::string& singleImageEndpoint = "true")
{
    std::string text = ReadText(BuildDir() + "/resources/DEVICECONFIG");
    const std::string from = "<devsingleimageendpoint>true</devsingleimageendpoint>";
    if (const size_t at = text.find(from); at != std::string::npos)
        text.replace(at, from.size(), "<devsingleimageendpoint>" + singleImageEndpoint + "</devsingleimageendpoint>");
    return text;
}

// The configuration in its section of a shared library, as the installed library carries it; the module's path.
inline std::string InstallDeviceConfig(const std::string& text)
{
    const std::string folder = "/tmp/vtxdevtest";
    Sh("mkdir -p " + folder);
    const std::string config = folder + "/DEVICECONFIG";
    std::ofstream(config) << text;
    const std::string block = folder + "/resource.block";
    const std::string module = folder + "/device.so";
    if (!Sh("python3 " + SourceDir() + "/cmake/vtx_resource_pack.py " + block + " DEVICECONFIG=" + config) ||
        !Sh("rm -f " + module + " && cp " + StandinLibrary() + " " + module + " && objcopy --add-section .vtxvtxvtx=" +
            block + " --set-section-flags .vtxvtxvtx=contents,readonly " + module))
        return {};
    return module;
}

// With the services started: points DriverPath at the configuration and puts the stand-in where the device
// manager is loaded from. The manager's path, or empty on failure.
inline std::string InstallDeviceLayer(const std::string& singleImageEndpoint = "true")
{
    static std::string s_driverPath;
    if (g_poscfg == nullptr)
        return {};
    s_driverPath = InstallDeviceConfig(DeviceConfigText(singleImageEndpoint));
    const std::string library = StandinLibrary();
    if (s_driverPath.empty() || library.empty())
        return {};
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH, s_driverPath.c_str(), false);
    char path[1024] = "";
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_DEVICEMANAGERDLL) != OS_STS_SUCCESS)
        return {};
    const std::string manager = path;
    // A fresh file each time: writing over a library that an earlier test left loaded corrupts its mapping.
    if (!Sh("mkdir -p \"$(dirname " + manager + ")\" && rm -f " + manager + " && cp " + library + " " + manager))
        return {};
    return manager;
}

} // namespace vtxtest
