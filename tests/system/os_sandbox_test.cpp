// The sandbox itself: a test that could reach the real machine must never run.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os_test_sandbox.h"

namespace {

constexpr long kTmpfsMagic = 0x01021994;

TEST(Sandbox, PrivateFoldersAreFreshTmpfs)
{
    for (const char* where : {"/opt", "/var", "/run", "/tmp", "/home"}) {
        struct statfs info
        {
        };
        ASSERT_EQ(statfs(where, &info), 0) << where;
        EXPECT_EQ(long(info.f_type), kTmpfsMagic) << where;
    }
    char target[64] = {};
    ASSERT_GT(readlink("/var/run", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/run");
}

TEST(Sandbox, OnlyLoopbackAndItIsUp)
{
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    bool loopbackUp = false;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        EXPECT_STREQ(entry->ifa_name, "lo");
        loopbackUp = loopbackUp || (entry->ifa_flags & IFF_UP) != 0;
    }
    freeifaddrs(list);
    EXPECT_TRUE(loopbackUp);
}

TEST(Sandbox, OwnProcessTreeAndCleanEnvironment)
{
    EXPECT_EQ(getppid(), 1) << "the tests run under the namespace's own first process";
    EXPECT_TRUE(vtxtest::InSandbox());
    EXPECT_STREQ(std::getenv("VTX_USERNAME"), vtxtest::kUserName);
    EXPECT_STREQ(std::getenv("HOME"), vtxtest::kHome);
    EXPECT_EQ(std::getenv("http_proxy"), nullptr);
}

} // namespace
