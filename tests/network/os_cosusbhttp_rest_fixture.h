// A transport object on the network route to the simulated scanner's REST side, without its monitor thread:
// the tests drive the REST calls themselves.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cosusb.h"
#include "os_cosusbhttp.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "os_test_netscanner.h"
#include "os_test_netscanner_rest.h"
#include "os_test_peer.h"
#include "runtime/os_base_object.h"

namespace vtxtest {

inline constexpr const char* kRestAddress = "127.0.0.11";
inline constexpr const char* kRestModel = "vtx_beta";
inline constexpr const char* kRestFolder = "/tmp/usbhttp";

// A long poll for events held on the socket, as the monitor thread holds it, until the scanner answers or the call
// is cut; returned, when given, is set once the call came back.
inline std::thread HoldLongPoll(COsSocket* poller, std::atomic<bool>* returned = nullptr)
{
    return std::thread([poller, returned] {
        void* reply = nullptr;
        unsigned long length = 0;
        int status = 0;
        poller->HttpRequest("http://127.0.0.11/api/scanner/event?PCID=p&EventSeqNum=0&Timeout=60&LP", "GET", nullptr, 0,
                            &reply, &length, 65000, nullptr, nullptr, &status);
        if (reply != nullptr)
            g_posmem->Free(reply, __FILE__, __LINE__);
        if (returned != nullptr)
            *returned = true;
    });
}

class RestTransportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, kRestModel, false);
        // Name look-ups stay on this machine.
        WriteText("/tmp/resolv.conf.rest", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
        ASSERT_EQ(::mount("/tmp/resolv.conf.rest", "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
        NetScannerOptions options;
        options.address = kRestAddress;
        options.rest = true;
        ASSERT_TRUE(m_scanner.Start(options));
        m_rest = m_scanner.Rest();
        ::mkdir(kRestFolder, 0777);
        Open();
    }
    void TearDown() override
    {
        m_http.reset();
        m_scanner.Stop();
        ::umount("/etc/resolv.conf");
        OsServicesStop();
    }

    // A new object on the network route, as the monitor thread sets it up.
    void Open(unsigned int maxButtons = 9)
    {
        m_http.reset();
        m_http = std::make_unique<COsUsbHttp>(maxButtons, kRestFolder, nullptr, true, nullptr, 0, false);
        m_impl = m_http->GetImpl();
        ASSERT_NE(m_impl, nullptr);
        m_impl->network.requestSocket = OS_NEW(COsSocket);
        m_impl->network.deleteSocket = OS_NEW(COsSocket);
        OsUsbHttpCopy(m_impl->network.serverUrl, sizeof m_impl->network.serverUrl,
                      (std::string("http://") + kRestAddress).c_str());
    }

    // The path of a model file of the scanner service.
    static std::string PathOf(EOSPATH id)
    {
        char path[512] = {};
        COsCfg::GetPath(path, sizeof path, id, "XMODELDIRX", kRestModel);
        return path;
    }

    static std::string ReadQes(const std::string& path)
    {
        char* text = nullptr;
        unsigned long length = 0;
        std::string result;
        if (QesReadFile(path.c_str(), &text, true, 0, &length, 1000) == OS_STS_SUCCESS && text != nullptr)
            result.assign(text, length);
        if (text != nullptr)
            g_posmem->Free(text, __FILE__, __LINE__);
        return result;
    }

    NetScanner m_scanner;
    NetScannerRest* m_rest = nullptr;
    std::unique_ptr<COsUsbHttp> m_http;
    COsUsbHttpImpl* m_impl = nullptr;
};

// A running process under the name of the scanner-connection tool, ended by its id.
class ConnectionTool
{
public:
    ConnectionTool()
    {
        ::mkdir("/tmp/tool", 0777);
        std::system("cp /bin/sleep /tmp/tool/primerkit");
        m_ok = m_peer.Start({"/tmp/tool/primerkit", "60"});
        for (int i = 0; i < 200 && m_ok && !COsUsb::IsInstallerRunning(1); ++i)
            ::usleep(10000);
    }
    bool Running() const { return m_ok && COsUsb::IsInstallerRunning(1); }

private:
    Peer m_peer;
    bool m_ok = false;
};

} // namespace vtxtest
