// Removal of old run folders: exact survivors with guard words, ages, held locks, links out and the own folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_test_process.h"

namespace {

// Uses lstat, so a link counts as present even when its target is gone. A failed lookup of
// whatever cause reads as absent.
bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// ASSERT_EQ returns from this helper alone: after a failed command the test is marked failed, but
// the caller runs on.
void Shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A run folder with a log file modified hoursAgo hours ago.
void MakeRun(const std::string& folder, int hoursAgo, bool withLock)
{
    Shell("mkdir -p '" + folder + "'");
    const std::string log = folder + "/app.log";
    std::ofstream(log) << "a line\n";
    // Only the log file is aged: 48 hours puts it 172800 seconds back, while the folder and its
    // lock file keep the current time. A run expected to go must therefore be judged by its log.
    const time_t when = std::time(nullptr) - time_t(hoursAgo) * 3600;
    const struct utimbuf times
    {
        when, when
    };
    ::utime(log.c_str(), &times);
    if (withLock)
        std::ofstream(folder + "/log.lock") << "";
}

// Every path below root, links not followed.
std::set<std::string> Tree(const std::string& root)
{
    std::set<std::string> paths;
    // Without -mindepth 1 the root itself would be printed, and the substr below would throw, as
    // it starts one past the end of that line. For /var/vantrel it drops 13 characters, leaving
    // names such as vtx_alpha/app.
    FILE* const pipe = ::popen(("find '" + root + "' -mindepth 1").c_str(), "r");
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string path = line;
        path.pop_back();
        paths.insert(path.substr(root.size() + 1));
    }
    if (pipe != nullptr)
        ::pclose(pipe);
    return paths;
}

const std::string kRoot = "/var/vantrel";

TEST(LogFolders, ExactSurvivorsOfACleanUp)
{
    // The linked log is also 48 hours old, so its age would not save it if the clean-up followed
    // the link.
    Shell("rm -rf /var/vantrel /var/outside && mkdir -p /var/outside/log.victim && echo keep > "
          "/var/outside/log.victim/keep.log && echo keep > /var/outside/file.log && "
          "touch -d '-48 hours' /var/outside/log.victim/keep.log");
    MakeRun(kRoot + "/vtx_alpha/app/log.old", 48, true);
    MakeRun(kRoot + "/vtx_alpha/app/log.fresh", 2, true);
    MakeRun(kRoot + "/vtx_alpha/app/log.held", 48, true);
    MakeRun(kRoot + "/vtx_alpha/drv/log.nolock", 30, false);
    // Neither folder holds a log. The first is expected to go although it was just made, the
    // second to stay because it lies below a dot folder.
    Shell("mkdir -p /var/vantrel/vtx_beta/log.nolog && mkdir -p /var/vantrel/vtx_beta/.hidden/log.x");
    // Links planted in the walk: to a run folder outside, and to a whole tree outside.
    ::symlink("/var/outside/log.victim", (kRoot + "/vtx_alpha/app/log.link").c_str());
    ::symlink("/var/outside", (kRoot + "/vtx_beta/tree").c_str());
    // The holder lives to the end of the test, so the lock spans the clean-up. This folder is
    // otherwise built like log.old, which goes.
    vtxtest::FlockHolder holder(kRoot + "/vtx_alpha/app/log.held/log.lock");

    COsLog::DeleteLogFolders(kRoot.c_str(), 24);

    const std::set<std::string> expected = {
        "vtx_alpha",
        "vtx_alpha/app",
        "vtx_alpha/app/log.fresh",
        "vtx_alpha/app/log.fresh/app.log",
        "vtx_alpha/app/log.fresh/log.lock",
        "vtx_alpha/app/log.held",
        "vtx_alpha/app/log.held/app.log",
        "vtx_alpha/app/log.held/log.lock",
        "vtx_alpha/app/log.link",
        "vtx_alpha/drv",
        "vtx_beta",
        "vtx_beta/.hidden",
        "vtx_beta/.hidden/log.x",
        "vtx_beta/tree",
    };
    EXPECT_EQ(Tree(kRoot), expected);
    EXPECT_EQ(Tree("/var/outside"), (std::set<std::string>{"file.log", "log.victim", "log.victim/keep.log"}));
}

TEST(LogFolders, AnyAgeAndNoGuardWord)
{
    Shell("rm -rf /var/vantrel /var/other");
    MakeRun("/var/other/log.old", 48, false);
    // A limit of 0 spares no age, as log.fresh shows below, so only the root's path can keep this
    // run.
    COsLog::DeleteLogFolders("/var/other", 0);
    EXPECT_TRUE(Exists("/var/other/log.old/app.log"));
    // A null root and a missing one only have to return.
    COsLog::DeleteLogFolders(nullptr, 0);
    COsLog::DeleteLogFolders("/var/vantrel/missing", 0);

    MakeRun(kRoot + "/m/log.fresh", 0, true);
    COsLog::DeleteLogFolders(kRoot.c_str(), 0);
    EXPECT_FALSE(Exists(kRoot + "/m/log.fresh"));
    EXPECT_TRUE(Exists(kRoot + "/m"));
}

TEST(LogFolders, TheOwnRunFolderIsNeverDeleted)
{
    Shell("rm -rf /var/vantrel && mkdir -p /var/vantrel/vtx_alpha/app/log.own");
    MakeRun(kRoot + "/vtx_alpha/app/log.other", 48, false);
    // The tracker is made before the log and deleted after it, and only when none exists yet.
    COsMem* const mem = g_posmem == nullptr ? new COsMem(OS_MEMMETHOD_GLOBALALLOC, 1) : nullptr;
    COsLog* const log = new COsLog("test", (kRoot + "/vtx_alpha/app/log.own/app.log").c_str(), 4, nullptr, nullptr);
    g_poslog = log;
    log->Setup((kRoot + "/vtx_alpha/app/log.own/app.log").c_str(), 4, nullptr, nullptr);
    log->Message(__FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "a line");
    // With limit 0 the just-written log is not kept by its age; log.other shows that the same call
    // does delete.
    COsLog::DeleteLogFolders(kRoot.c_str(), 0);
    EXPECT_TRUE(Exists(kRoot + "/vtx_alpha/app/log.own/app.log"));
    EXPECT_FALSE(Exists(kRoot + "/vtx_alpha/app/log.other"));
    delete log;
    delete mem;
}

} // namespace
