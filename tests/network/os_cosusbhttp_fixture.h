// A transport object in a test folder of its own, with the services started for a model folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_costhread.h"
#include "os_services.h"

namespace vtxusbhttptest {

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Waits for a condition, polling; false when it did not come in time.
inline bool WaitUntil(const std::function<bool()>& condition, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class UsbHttpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The calling program's model folder: the events file is written for models with legacy buttons.
        ::setenv("VTX_DRVLETINFOB64", "PGk+PG1vZGVsZGlyPnZ0eF9hbHBoYTwvbW9kZWxkaXI+PC9pPg==", 1);
        if (m_logging)
            OsServicesProcessInterfaceOpen("<task><interfaceopen><callername>usbhttp</callername><logging>on</logging>"
                                           "<logginglevel>9</logginglevel></interfaceopen></task>",
                                           false);
        OsServicesStart(nullptr, false, nullptr);
        static int counter = 0;
        m_folder = "/tmp/usbhttp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        mkdir(m_folder.c_str(), 0777);
    }
    void TearDown() override
    {
        m_http.reset();
        OsServicesStop();
    }

    static void Set(uint32_t tag, const char* value)
    {
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, tag, value, false);
    }

    COsUsbHttp& Make(unsigned int maxButtons = 9, bool readButtons = true)
    {
        m_http = std::make_unique<COsUsbHttp>(maxButtons, m_folder.c_str(), nullptr, readButtons, nullptr, 0, false);
        return *m_http;
    }
    COsUsbHttpImpl& Impl() { return *m_http->GetImpl(); }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }

    // The program log's text so far.
    static std::string LogText()
    {
        return ReadText(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VTX_LOG));
    }

    bool m_logging = false; // set before SetUp: the services log at the most detailed level
    std::string m_folder;
    std::unique_ptr<COsUsbHttp> m_http;
};

} // namespace vtxusbhttptest
