// A named builder's per-thread text: it follows frees of its block, other builders of the name, threads and forks.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os_cosmem.h"
#include "os_cosxmltask.h"

namespace {

// A block's record name joins the builder's name and the kernel thread id in hex: thread 4660 with
// Relay gives ":Relay:1234:".
std::string RecordName(const char* name)
{
    char text[128];
    std::snprintf(text, sizeof text, ":%s:%llx:", name, (unsigned long long)gettid());
    return text;
}

// Looks the address up in the allocator without reading the block, so it can also be asked about
// one that may be gone.
std::string NameOf(const void* block)
{
    OsMemSettings settings{};
    return g_posmem->GetSettings(block, &settings, true) == OS_STS_SUCCESS ? settings.szName : "(untracked)";
}

// Comparing the length with Size() catches a size left over from an earlier block. IsError(true)
// also clears the flag, so a failure does not carry over into the next call.
bool Builds(COsXmlTask& task, int id, const char* status)
{
    task.StartTask(id, 0, status, nullptr);
    task.FinalizeTask(false, false);
    const std::string text = task.GetTaskBuffer();
    return !task.IsError(true) && text.size() == task.Size() &&
           text.find(std::string("<status>") + status + "</status>") != std::string::npos;
}

} // namespace

TEST(OsXmlTaskThread, BufferFollowsEveryFreeOfItsBlock)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    struct Case
    {
        const char* what;
        std::function<void(char* block)> free;
    };
    const std::vector<Case> cases = {
        {"another builder of the name ends", [](char*) { COsXmlTask("Relay", 65536).GetTaskBuffer(); }},
        {"freed by name", [](char*) { g_posmem->ThreadSafeFree("Relay", __FILE__, __LINE__); }},
        {"plain free", [](char* block) { g_posmem->Free(block, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true); }},
        {"grown by a larger builder of the name",
         [](char*) {
             // Being static, this builder does not end with the lambda, so the case is about
             // growth and not about the free that a builder's end brings.
             static COsXmlTask larger("Relay", 2 * 65536);
             larger.GetTaskBuffer();
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        COsXmlTask task("Relay", 65536);
        ASSERT_TRUE(Builds(task, 1, "success"));
        // This pointer may dangle once test.free has run, so it is not read again. It is not
        // compared with after either, since an allocator may hand out the same address twice.
        char* const before = task.GetTaskBuffer();
        test.free(before);
        char* const after = task.GetTaskBuffer();
        EXPECT_EQ(NameOf(after), RecordName("Relay"));
        EXPECT_TRUE(Builds(task, 2, "busy"));
        // With no free in between, a further build must stay in the same block.
        EXPECT_EQ(task.GetTaskBuffer(), after);
    }
}

TEST(OsXmlTaskThread, BuildersOfOneNameOnManyThreads)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    std::vector<std::string> failures(6);
    // Each thread its own builders of the names; they end after all threads, since ending frees every thread's
    // block of the name.
    std::vector<std::unique_ptr<COsXmlTask>> builders;
    for (size_t at = 0; at < 2 * failures.size(); ++at)
        builders.push_back(std::make_unique<COsXmlTask>(at % 2 == 0 ? "Relay" : "Other", 65536));
    std::vector<std::thread> threads;
    for (size_t at = 0; at < failures.size(); ++at)
        threads.emplace_back([&failures, &builders, at] {
            // Thread at uses builders 2 * at and 2 * at + 1, so thread 2 gets 4 (Relay) and 5
            // (Other). Each thread writes only its own failures slot, and the slots are read after
            // the joins, so no lock is needed.
            COsXmlTask& task = *builders[2 * at];
            COsXmlTask& other = *builders[2 * at + 1];
            const std::string status = "s" + std::to_string(at);
            for (int round = 0; round < 200 && failures[at].empty(); ++round) {
                if (!Builds(task, round, status.c_str()) || !Builds(other, round, "other"))
                    failures[at] = "text of round " + std::to_string(round);
                else if (NameOf(task.GetTaskBuffer()) != RecordName("Relay"))
                    failures[at] = NameOf(task.GetTaskBuffer());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

TEST(OsXmlTaskThread, ForkedChildBuildsInItsOwnBlock)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    COsXmlTask task("Relay", 65536);
    ASSERT_TRUE(Builds(task, 1, "success"));
    char* const parent = task.GetTaskBuffer();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child inherits a copy of the parent's memory but has a new thread id, so the
        // inherited block no longer matches its record name and it must get another.
        char* const own = task.GetTaskBuffer();
        const bool fresh = own != parent && NameOf(own) == RecordName("Relay") && Builds(task, 2, "busy");
        // The result travels in the exit status, as a failed expectation in the child would not
        // reach the parent. _exit also skips destructors and exit handlers.
        _exit(fresh ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent's address and text must be as they were before the fork.
    EXPECT_EQ(task.GetTaskBuffer(), parent);
    EXPECT_NE(std::string(parent).find("success"), std::string::npos);
}
