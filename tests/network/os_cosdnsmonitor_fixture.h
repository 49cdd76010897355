// Shared by the discovery monitor's tests: the services, a recording callback and the stand-in tools.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/mdns/os_cosdnsmonitor.h"
#include "network/mdns/os_cosdnsmonitor_impl.h"
#include "os_cosdevicelist.h"
#include "os_cosusbfind.h"
#include "os_services.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace vtxdnstest {

// Every arrival and departure the monitor reports, in order.
class Reports
{
public:
    static void Callback(OsUsbFind* a_posusbfind, void* a_pvArg)
    {
        auto* const self = static_cast<Reports*>(a_pvArg);
        const std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_records.push_back(*a_posusbfind);
        self->m_changed.notify_all();
    }
    // Waits until the condition over the reports holds; false when the time ran out.
    bool WaitFor(const std::function<bool(const std::vector<OsUsbFind>&)>& a_condition, int a_iMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(a_iMs), [&] { return a_condition(m_records); });
    }
    std::vector<OsUsbFind> Records()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<OsUsbFind> m_records;
};

inline size_t Count(const std::vector<OsUsbFind>& a_records, const std::string& a_name, EOSUSBMONITORACTION a_action)
{
    size_t count = 0;
    for (const OsUsbFind& record : a_records)
        count += (a_name == record.szHostName && record.eosusbmonitoraction == a_action) ? 1 : 0;
    return count;
}

// Waits for a condition that another process or thread brings about.
inline bool Eventually(const std::function<bool()>& a_condition, int a_iMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_iMs);
    while (!a_condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The stand-in tool under the name it plays, in /tmp/vtxbin, with the output a test gives it.
inline std::string StandIn(const std::string& a_name, const std::string& a_script)
{
    ::mkdir("/tmp/vtxbin", 0755);
    const std::string path = "/tmp/vtxbin/" + a_name;
    ::unlink(path.c_str());
    EXPECT_EQ(::symlink((vtxtest::BuildDir() + "/tests/tool_standin").c_str(), path.c_str()), 0);
    vtxtest::WriteText("/tmp/vtxtest-" + a_name + ".txt", a_script);
    ::unlink(("/tmp/vtxtest-" + a_name + ".calls").c_str());
    return path;
}

inline std::string Calls(const std::string& a_name)
{
    return vtxtest::ReadText("/tmp/vtxtest-" + a_name + ".calls");
}

class MonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        COsDeviceList::s_blOsDeviceListUpdateFileArmed.store(true);
    }
    void TearDown() override
    {
        COsDeviceList::s_blOsDeviceListUpdateFileArmed.store(false);
        OsServicesStop();
    }
};

} // namespace vtxdnstest

namespace vtxdnstest {

// A veth pair in the test's sandbox with an IPv4 address on its first end; removed with the object.
class VethLink
{
public:
    VethLink(const std::string& a_name, const std::string& a_address) : m_name(a_name)
    {
        m_ok = std::system(("ip link add " + a_name + " type veth peer name " + a_name + "p && ip addr add " +
                            a_address + "/24 dev " + a_name + " && ip link set " + a_name + " up && ip link set " +
                            a_name + "p up")
                               .c_str()) == 0;
    }
    ~VethLink() { (void)std::system(("ip link del " + m_name + " 2>/dev/null").c_str()); }
    VethLink(const VethLink&) = delete;
    VethLink& operator=(const VethLink&) = delete;
    bool Ok() const { return m_ok; }
    void Remove() { (void)std::system(("ip link del " + m_name).c_str()); }

private:
    std::string m_name;
    bool m_ok = false;
};

} // namespace vtxdnstest
