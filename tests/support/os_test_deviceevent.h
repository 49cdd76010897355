// A model's button-monitoring library installed inside the sandbox: a real copy of the stand-in per model
// folder, carrying the device configuration that chooses its road, with its script and its record of tasks.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_test_devicemanager.h"
#include "os_test_sandbox.h"

namespace vtxtest {

inline std::string ModelPath(EOSPATH id, const std::string& folder)
{
    char path[1024] = "";
    if (COsCfg::GetPath(path, sizeof path, id, "XMODELDIRX", folder.c_str()) != OS_STS_SUCCESS)
        return {};
    return path;
}

inline std::string DeviceEventLibrary(const std::string& folder)
{
    return ModelPath(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, folder);
}

inline std::string DeviceEventFolder(const std::string& folder)
{
    const std::string library = DeviceEventLibrary(folder);
    return library.substr(0, library.find_last_of('/'));
}

// A fresh copy for the model, on the HTTP road when http is set; the library's path, or empty on failure.
inline std::string InstallDeviceEvent(const std::string& folder, bool http)
{
    const std::string library = DeviceEventLibrary(folder);
    const std::string built = BuildDir() + "/tests/deviceevent_standin.so";
    const std::string work = "/tmp/vtxdeviceevent_" + folder;
    const std::string config = work + "/DEVICECONFIG";
    const std::string block = work + "/resource.block";
    if (library.empty() || !Sh("mkdir -p " + work + " \"$(dirname " + library + ")\""))
        return {};
    std::ofstream(config) << "<deviceconfig>\n\t<devinterface>" << (http ? "BULKOUTINTERRUPT" : "BULKIN")
                          << "</devinterface>\n</deviceconfig>\n";
    if (!Sh("python3 " + SourceDir() + "/cmake/vtx_resource_pack.py " + block + " DEVICECONFIG=" + config) ||
        !Sh("rm -f " + library + " && cp " + built + " " + library + " && objcopy --add-section .vtxvtxvtx=" + block +
            " --set-section-flags .vtxvtxvtx=contents,readonly " + library))
        return {};
    Sh("rm -f " + DeviceEventFolder(folder) + "/deviceevent.requests " + DeviceEventFolder(folder) +
       "/deviceevent.script");
    return library;
}

inline void DeviceEventScript(const std::string& folder, const std::string& lines)
{
    std::ofstream(DeviceEventFolder(folder) + "/deviceevent.script") << lines;
}

// The recorded tasks, each "<export>\n<task>", and "unloaded" when a copy went away.
inline std::vector<std::string> DeviceEventRequests(const std::string& folder)
{
    const std::string text = ReadText(DeviceEventFolder(folder) + "/deviceevent.requests");
    std::vector<std::string> records;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\n----\n", at);
        if (end == std::string::npos)
            break;
        records.push_back(text.substr(at, end - at));
        at = end + 6;
    }
    return records;
}

// The command element of each recorded task ("interfaceopen", ...), or "unloaded".
inline std::vector<std::string> DeviceEventCommands(const std::string& folder)
{
    std::vector<std::string> commands;
    for (const std::string& record : DeviceEventRequests(folder)) {
        if (record == "unloaded") {
            commands.push_back(record);
            continue;
        }
        // The first element after the task line.
        const size_t task = record.find("<task");
        const size_t line = task == std::string::npos ? task : record.find('\n', task);
        const size_t open = line == std::string::npos ? line : record.find('<', line);
        const size_t close = open == std::string::npos ? open : record.find_first_of(">\n", open + 1);
        commands.push_back(close == std::string::npos ? std::string() : record.substr(open + 1, close - open - 1));
    }
    return commands;
}

// True once the condition holds, polled for up to ms.
template <class Condition> bool WaitUntil(Condition condition, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Calls a callback the loaded copy registered, as the library does from its own thread; false when the copy is
// not loaded or registered none under that name.
inline bool DeviceEventFire(const std::string& folder, const char* name, const char* content, void* record)
{
    void* const handle = dlopen(DeviceEventLibrary(folder).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    auto* const fire = reinterpret_cast<bool (*)(const char*, const char*, void*)>(dlsym(handle, "StandinFire"));
    const bool fired = fire != nullptr && fire(name, content, record);
    dlclose(handle);
    return fired;
}

inline bool IsLoaded(const std::string& library)
{
    void* const handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace vtxtest

namespace vtxtest {

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

} // namespace vtxtest
