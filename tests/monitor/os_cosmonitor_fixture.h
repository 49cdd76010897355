// The scanner service's folders and an installed model for the monitor tests: the model's device library is the
// stand-in that exports DeviceEvent, with a device configuration appended.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosmonitor.h"
#include "os_services.h"
#include "os_test_devicemanager.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace vtxmonitor {

inline std::string PathOf(EOSPATH id, const char* model = nullptr)
{
    char path[512] = {};
    const EOSSTS status = model != nullptr ? COsCfg::GetPath(path, sizeof path, id, "XMODELDIRX", model)
                                           : COsCfg::GetPath(path, sizeof path, id);
    EXPECT_EQ(status, OS_STS_SUCCESS) << int(id);
    return path;
}

inline bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// The build's device configuration: usb, ether and staticip entries of the models.
inline std::string NetworkConfig()
{
    return vtxtest::ReadText(vtxtest::BuildDir() + "/resources/DEVICECONFIG");
}

// Only the usb entries: a model without network support.
inline std::string UsbOnlyConfig()
{
    std::string text = NetworkConfig();
    for (const char* wire : {"ether", "staticip", "wifi"}) {
        const std::string open = std::string("<") + wire + ">";
        const std::string close = std::string("</") + wire + ">";
        for (size_t at; (at = text.find(open)) != std::string::npos;) {
            // The whole <device> element that holds the wire goes.
            const size_t begin = text.rfind("<device>", at);
            const size_t end = text.find("</device>", at);
            if (begin == std::string::npos || end == std::string::npos)
                break;
            text.erase(begin, end + std::strlen("</device>") - begin);
        }
    }
    return text;
}

// Installs the model's device library (and, when asked, its monitoring copy) with the configuration given.
inline void InstallModel(const char* model, const std::string& config, bool eventLibrary = false)
{
    const std::string built = vtxtest::BuildDir() + "/tests/deviceevent_standin.so";
    ASSERT_EQ(::access(built.c_str(), R_OK), 0) << "build the deviceevent_standin target";
    const std::string folder = std::string("/tmp/model_") + model;
    ASSERT_TRUE(vtxtest::Sh("mkdir -p " + folder));
    const std::string configFile = folder + "/DEVICECONFIG";
    vtxtest::WriteText(configFile, config);
    const std::string block = folder + "/resource.block";
    ASSERT_TRUE(vtxtest::Sh("python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py " + block +
                            " DEVICECONFIG=" + configFile));
    std::vector<EOSPATH> targets{OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL};
    if (eventLibrary)
        targets.push_back(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL);
    for (EOSPATH id : targets) {
        const std::string library = PathOf(id, model);
        ASSERT_TRUE(vtxtest::Sh("mkdir -p \"$(dirname " + library + ")\" && rm -f " + library + " && cp " + built +
                                " " + library + " && objcopy --add-section .vtxvtxvtx=" + block +
                                " --set-section-flags .vtxvtxvtx=contents,readonly " + library));
    }
}

// A filter naming one scanner of the model on the wire given, as the device-list writer lays it out.
inline std::string FilterText(const char* model, const char* wire, const char* pid, const char* serial,
                              const char* extra = "")
{
    return std::string("<devicelist>\n\t<device>\n\t\t<folder>") + model +
           "</folder>\n\t\t<group>models</group>\n\t\t<devicetype>adf</devicetype>\n\t\t<qescannerservice>true</"
           "qescannerservice>\n\t\t<" +
           wire + ">\n\t\t\t<vid>0x1209</vid>\n\t\t\t<pid>" + pid + "</pid>\n\t\t\t<serialnumber>" + serial +
           "</serialnumber>\n" + extra + "\t\t</" + wire + ">\n\t</device>\n</devicelist>\n";
}

// One filter of the devices of several.
inline std::string Together(std::initializer_list<std::string> filters)
{
    std::string text = "<devicelist>\n";
    for (const std::string& filter : filters) {
        const size_t begin = filter.find("\t<device>");
        text += filter.substr(begin, filter.find("</devicelist>") - begin);
    }
    return text + "</devicelist>\n";
}

// The XML callbacks that a client delivers from its threads: pass Record with the recorder as its argument.
class Callbacks
{
public:
    static int Record(const char* xml, void* arg)
    {
        auto* const self = static_cast<Callbacks*>(arg);
        const std::lock_guard guard(self->m_mutex);
        self->m_texts.emplace_back(xml);
        return 0;
    }
    // How many texts hold needle, and also when it is given.
    size_t Count(const std::string& needle, const std::string& also = "") const
    {
        const std::lock_guard guard(m_mutex);
        size_t count = 0;
        for (const std::string& text : m_texts)
            count += text.find(needle) != std::string::npos && text.find(also) != std::string::npos ? 1 : 0;
        return count;
    }
    // The first text that holds needle; empty when none does.
    std::string First(const std::string& needle) const
    {
        const std::lock_guard guard(m_mutex);
        for (const std::string& text : m_texts)
            if (text.find(needle) != std::string::npos)
                return text;
        return {};
    }
    // Every text, one a line, for a failure's message.
    std::string All() const
    {
        const std::lock_guard guard(m_mutex);
        std::string joined;
        for (const std::string& text : m_texts)
            joined += text + "\n";
        return joined;
    }
    // The texts delivered since the last call.
    std::vector<std::string> Take()
    {
        const std::lock_guard guard(m_mutex);
        std::vector<std::string> texts;
        texts.swap(m_texts);
        return texts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// How often needle stands in text.
inline size_t Occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class MonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        m_filters = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
        m_lists = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
        ASSERT_TRUE(vtxtest::Sh("mkdir -p " + m_filters + " " + m_lists));
    }
    void TearDown() override { OsServicesStop(); }

    std::string Filter(const char* name) const { return m_filters + "/" + name; }
    std::string List(const char* name) const { return m_lists + "/" + name; }

    std::string m_filters;
    std::string m_lists;
};

} // namespace vtxmonitor
