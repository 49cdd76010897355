// Named objects in the sticky shared folder: a stale object file that another user made cannot be removed there,
// and is taken over in place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "os_cossync.h"
#include "os_test_otheruser.h"
#include "os_test_sandbox.h"

namespace {

TEST(SyncRootSafety, AnotherUsersStaleObjectIsTakenOverInPlace)
{
    if (!vtxtest::RealRoot())
        GTEST_SKIP() << "needs the machine's real root beside another user";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Root's process makes the object and dies without closing it.
    const pid_t holder = fork();
    if (holder == 0) {
        COsSync mutex;
        const char byte = mutex.MutexCreate("leftover", nullptr, true) == OS_STS_SUCCESS ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(std::system("find /var/vantrel -type d -exec chmod 1777 {} +"), 0);
    EXPECT_TRUE(vtxtest::AsNobody([] {
        COsSync mutex;
        return mutex.MutexCreate("leftover", nullptr, true) == OS_STS_SUCCESS &&
               mutex.MutexClaim(0, nullptr, 0) == OS_STS_SUCCESS;
    }));
    // And root still joins it afterwards.
    COsSync again;
    EXPECT_EQ(again.MutexCreate("leftover", nullptr, true), OS_STS_SUCCESS);
}

} // namespace
