// What the device-event tests share: the services, tasks sent through the exported entry, file and log texts.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "device/dev_cdevdeviceevent_internal.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"
#include "os_test_wait.h"

namespace vtxeventtest {

inline std::string Task(const std::string& body, int id)
{
    char number[24];
    std::snprintf(number, sizeof number, "%020d", id);
    return std::string("<task bytes='00000000000000000000' id='") + number + "' reply='00000000000000000000'>\n" +
           body + "\n</task>";
}

inline std::string Status(const std::string& reply)
{
    const size_t start = reply.find("<status>");
    const size_t end = reply.find("</status>");
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : reply.substr(start + 8, end - start - 8);
}

using vtxtest::ReadText;
using vtxtest::WaitFor;

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The first task opens the object at the most detailed log level, so that every logged copy can be inspected.
constexpr const char* kOpen = "<interfaceopen><logging>on</logging><logginglevel>9</logginglevel></interfaceopen>";

class DeviceEventTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesProcessInterfaceOpen(
            "<task><interfaceopen><logging>on</logging><logginglevel>9</logginglevel></interfaceopen></task>", false);
        // With the device layer's own settings, as the entries start the services.
        DevOsServicesStart();
    }

    void TearDown() override
    {
        if (DevGetDeviceEvent() != nullptr)
            DeviceEvent(Task("<interfaceclose/>", 999).c_str());
        OsServicesStop();
    }

    std::string Event(const std::string& body) { return DeviceEvent(Task(body, ++m_id).c_str()); }

    static std::string Path(EOSPATH id)
    {
        char path[512] = "";
        COsCfg::GetPath(path, sizeof path, id);
        return path;
    }

    static std::string LogText() { return ReadText(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VTX_LOG)); }

    int m_id = 0;
};

} // namespace vtxeventtest
