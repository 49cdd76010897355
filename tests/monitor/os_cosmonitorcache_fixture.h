// The services started with short reconnection pauses, a model's button-monitoring library installed, and the
// entries and files that the cache tests build on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "monitor/os_cosmonitorcache.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_deviceevent.h"

namespace vtxcachetest {

inline constexpr const char* kModel = "vtx_alpha";

// A plug-and-play entry as the device-list writer gives it.
inline std::string Entry(const std::string& wire, const std::string& serial = "SN0001", const std::string& pid = "0001",
                         const std::string& folder = kModel)
{
    const std::string wireElement = wire.empty() ? std::string() : "\t\t<" + wire + ">\n\t\t</" + wire + ">\n";
    return "<pnp>added</pnp>\n\t<device>\n" + wireElement + "\t\t<wire>" + wire +
           "</wire>\n\t\t<vid>1209</vid>\n\t\t<pid>" + pid + "</pid>\n\t\t<serialnumber>" + serial +
           "</serialnumber>\n\t\t<folder>" + folder + "</folder>\n\t</device>";
}

class MonitorCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (m_logging)
            OsServicesProcessInterfaceOpen(
                "<task><interfaceopen><callername>cachetest</callername><logging>on</logging>"
                "<logginglevel>255</logginglevel></interfaceopen></task>",
                false);
        OsServicesStart(nullptr, false, nullptr);
        Set(OS_CFG_TAG_FORCENETINITIALIZEBUTTONCHANGINGWIRES, "0");
        Set(OS_CFG_TAG_FORCENETINITIALIZEBUTTONMONITORINGDELAY, "50");
        Set(OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "0");
        m_buttons = vtxtest::ModelPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, kModel);
        m_events = vtxtest::ModelPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_EVENTS, kModel);
        vtxtest::Sh("mkdir -p \"$(dirname " + m_buttons + ")\" \"$(dirname " + m_events + ")\" && rm -f " + m_buttons +
                    " " + m_events);
    }
    void TearDown() override
    {
        m_cache.reset();
        OsServicesStop();
    }

    static void Set(uint32_t tag, const char* value) { g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, tag, value, false); }

    COsMonitorCache& Make(const std::string& entry, const char* loggedIn = "false", const char* user = "alice")
    {
        m_cache = std::make_unique<COsMonitorCache>(true, entry.c_str(), loggedIn, "7", user, nullptr, nullptr);
        return *m_cache;
    }

    static std::vector<std::string> Commands() { return vtxtest::DeviceEventCommands(kModel); }

    bool m_logging = false; // set before SetUp: the services log at every level
    std::string m_buttons;
    std::string m_events;
    std::unique_ptr<COsMonitorCache> m_cache;
};

} // namespace vtxcachetest
