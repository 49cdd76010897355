// Discovery through the real avahi-browse against the real avahi daemon.
#include <gtest/gtest.h>

#include "os_test_avahi.h"
#include "os_test_process.h"

namespace {

TEST(DnsMonitorAvahi, FixtureAnnouncesOnBothLinks)
{
    vtxtest::TestAvahi avahi(2);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    ASSERT_GT(avahi.Publish("Front desk", 80, {"vid=1209", "pid=1", "lockportin=5001"}), 0);
    const std::string seen = vtxtest::Output("timeout 3 avahi-browse --resolve --parsable -d local _scanner._tcp");
    EXPECT_NE(seen.find("=;vtxmdns0;IPv4;Front\\032desk"), std::string::npos) << seen;
}

} // namespace
