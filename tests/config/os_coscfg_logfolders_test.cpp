// Pruning of old run folders: groups of runs, living runs held with flock, links, empty runs and the own lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "os_test_process.h"

namespace {

const std::string kParent = "/var/vantrel/vtx_alpha/app";
// The run of the object under test, and four older runs of one day.
const std::string kOwn = kParent + "/log.20260105120500000000";
const std::string k1200 = kParent + "/log.20260105120000000000";
const std::string k1045 = kParent + "/log.20260105104500000000";
const std::string k1020 = kParent + "/log.20260105102000000000";
const std::string k1000 = kParent + "/log.20260105100000000000";

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

void MakeRun(const std::string& folder, bool withLock = true)
{
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::ofstream(folder + "/app.log") << "a line\n";
    if (withLock)
        std::ofstream(folder + "/log.lock") << "";
}

std::unique_ptr<COsCfgImpl> Manager(const char* backup)
{
    auto impl = std::make_unique<COsCfgImpl>("app", OS_CFG_ENTITY_APPLICATION);
    impl->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGBACKUP, backup, false);
    return impl;
}

// Exit status of "flock -n file true": 0 when the lock is free.
int TryLock(const std::string& file)
{
    return std::system(("flock -n '" + file + "' true").c_str());
}

TEST(CfgLogFolders, GroupsOfRunsAreKeptAndOlderRunsGo)
{
    const struct
    {
        const char* backup;
        std::vector<std::string> kept;
        std::vector<std::string> gone;
    } cases[] = {
        {"0", {k1200}, {k1045, k1020, k1000}},
        {"1", {k1200}, {k1045, k1020, k1000}},
        {"2", {k1200, k1045, k1020}, {k1000}},
        {"6", {k1200, k1045, k1020, k1000}, {}},
    };
    for (const auto& c : cases) {
        std::system(("rm -rf '" + kParent + "'").c_str());
        for (const std::string& run : {kOwn, k1200, k1045, k1020, k1000})
            MakeRun(run);
        auto impl = Manager(c.backup);
        impl->ManageLogDirectories(nullptr, kOwn.c_str());
        EXPECT_TRUE(Exists(kOwn)) << c.backup;
        for (const std::string& run : c.kept)
            EXPECT_TRUE(Exists(run)) << c.backup << " " << run;
        for (const std::string& run : c.gone)
            EXPECT_FALSE(Exists(run)) << c.backup << " " << run;
    }
}

TEST(CfgLogFolders, ALivingRunIsSparedWhateverItsAge)
{
    for (const std::string& run : {kOwn, k1200, k1000})
        MakeRun(run);
    vtxtest::FlockHolder holder(k1000 + "/log.lock");
    auto impl = Manager("1");
    impl->ManageLogDirectories(nullptr, kOwn.c_str());
    EXPECT_TRUE(Exists(k1000 + "/app.log"));
}

TEST(CfgLogFolders, ALockThatCannotBeOpenedSparesTheRun)
{
    for (const std::string& run : {kOwn, k1000})
        MakeRun(run, false);
    // Opening a folder for writing fails with a status other than "not found".
    ::mkdir((k1000 + "/log.lock").c_str(), 0755);
    auto impl = Manager("1");
    impl->ManageLogDirectories(nullptr, kOwn.c_str());
    EXPECT_TRUE(Exists(k1000 + "/app.log"));
}

TEST(CfgLogFolders, LinksAreNoRuns)
{
    MakeRun(kOwn);
    std::system("mkdir -p /var/precious && echo keep > /var/precious/data");
    ::symlink("/var/precious", (kParent + "/log.20200101000000000000").c_str());
    auto impl = Manager("1");
    impl->ManageLogDirectories(nullptr, kOwn.c_str());
    EXPECT_TRUE(Exists("/var/precious/data"));
    EXPECT_TRUE(Exists(kParent + "/log.20200101000000000000"));
}

TEST(CfgLogFolders, EmptyRunWithoutLockGoesEvenWhenNewest)
{
    MakeRun(kOwn);
    const std::string empty = kParent + "/log.20991231235900000000";
    std::system(("mkdir -p '" + empty + "/tmp'").c_str());
    auto impl = Manager("6");
    impl->ManageLogDirectories(nullptr, kOwn.c_str());
    EXPECT_FALSE(Exists(empty));
    EXPECT_TRUE(Exists(kOwn + "/app.log"));
}

TEST(CfgLogFolders, NoPruningStillHoldsTheOwnLock)
{
    for (const std::string& run : {kOwn, k1000})
        MakeRun(run);
    auto impl = Manager("-1");
    impl->ManageLogDirectories(nullptr, kOwn.c_str());
    EXPECT_TRUE(Exists(k1000));
    EXPECT_NE(TryLock(kOwn + "/log.lock"), 0) << "the own run is held";
    // The lock goes with the object; a folder with a log in it stays.
    impl.reset();
    EXPECT_FALSE(Exists(kOwn + "/log.lock"));
    EXPECT_TRUE(Exists(kOwn + "/app.log"));
}

TEST(CfgLogFolders, EveryManagedRunIsHeldUntilTheObjectGoes)
{
    // The collector manages its clients' runs with its own object: each of them gets its lock, once.
    for (const std::string& run : {kOwn, k1200, k1045})
        MakeRun(run);
    auto impl = Manager("-1");
    for (const std::string& run : {kOwn, k1200, k1045, k1200})
        impl->ManageLogDirectories(nullptr, run.c_str());
    for (const std::string& run : {kOwn, k1200, k1045})
        EXPECT_NE(TryLock(run + "/log.lock"), 0) << run;
    impl.reset();
    for (const std::string& run : {kOwn, k1200, k1045}) {
        EXPECT_FALSE(Exists(run + "/log.lock")) << run;
        EXPECT_TRUE(Exists(run + "/app.log")) << run;
    }
}

TEST(CfgLogFolders, AFolderThatIsNoRunIsLeftAlone)
{
    const std::string plain = kParent + "/plain";
    MakeRun(plain, false);
    MakeRun(k1000, false);
    auto impl = Manager("0");
    impl->ManageLogDirectories(nullptr, plain.c_str());
    EXPECT_FALSE(Exists(plain + "/log.lock"));
    EXPECT_TRUE(Exists(k1000));
}

TEST(CfgLogFolders, LocalLogFlagsOfAnEmptyTable)
{
    COsCfg::SetLocalLogFlags();
    EXPECT_TRUE(COsCfg::GetLocalLogFlag(nullptr, -1, nullptr, 0, nullptr));
    EXPECT_FALSE(COsCfg::GetLocalLogFlag("vtx_alpha", -1, nullptr, 0, nullptr));
    bool flag = true;
    char name[32] = {};
    EXPECT_FALSE(COsCfg::GetLocalLogFlag(nullptr, 0, name, sizeof name, &flag));
    EXPECT_FALSE(COsCfg::GetLocalLogFlag(nullptr, 64, name, sizeof name, &flag));
    EXPECT_EQ(COsCfg::NeedLocalAndRoaming(), 0u);
    // Local and roaming are one folder here, so nothing moves.
    char path[64] = "/var/vantrel/vtx_alpha/x";
    EXPECT_FALSE(COsCfg::FixLocalLogPath(path, sizeof path, "vtx_alpha", true, false));
    EXPECT_STREQ(path, "/var/vantrel/vtx_alpha/x");
}

} // namespace

namespace {

// With a prefix the roaming folder differs from the local one; a moved path that would not fit stays as it was.
TEST(CfgLogFolders, APathMovesToRoamingOnlyWhenItFits)
{
    std::system("mkdir -p /opt/vantrel/common");
    std::ofstream("/opt/vantrel/common/const.ini") << "WriteableFolderPrefix=/roam\n";
    char tight[28] = "/var/vantrel/vtx_alpha/x";
    EXPECT_FALSE(COsCfg::FixLocalLogPath(tight, sizeof tight, "vtx_alpha", true, false));
    EXPECT_STREQ(tight, "/var/vantrel/vtx_alpha/x");
    char path[64] = "/var/vantrel/vtx_alpha/x";
    EXPECT_TRUE(COsCfg::FixLocalLogPath(path, sizeof path, "vtx_alpha", true, false));
    EXPECT_STREQ(path, "/roam/var/vantrel/vtx_alpha/x");
    EXPECT_TRUE(Exists("/roam/var"));
}

} // namespace
