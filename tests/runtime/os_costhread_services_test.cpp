// Sync objects and child processes inside a started services layer: the configured folders, the dumps, the
// id file of a detached start, and detached starts while other threads write the program log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_services.h"
#include "runtime/os_base_log.h"

namespace {

// Runs sync objects and detached child starts with the services layer up, and checks the files
// they leave in the configured folders. ServicesTest starts the layer before each test and stops
// it afterwards. Tag reads a folder from g_poscfg, so it may be called only once the layer has
// started; Read returns a whole file, or an empty string if it cannot be opened.
std::string Tag(uint32_t tag)
{
    return g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, tag);
}

std::string Read(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ServicesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // Must come before the first use of Tag, which dereferences this pointer. A failed
        // assertion here makes gtest skip the test body but still run TearDown.
        ASSERT_NE(g_poscfg, nullptr);
        ASSERT_NE(g_poslog, nullptr);
        m_logFolder = Tag(OS_CFG_TAG_LOGDIRECTORY);
        ASSERT_FALSE(m_logFolder.empty());
        ::mkdir(m_logFolder.c_str(), 0777);
    }
    void TearDown() override { OsServicesStop(); }
    std::string m_logFolder;
};

TEST_F(ServicesTest, ObjectFilesLiveInTheCommonFolderAndDumpsInTheLogFolder)
{
    const std::string folder = Tag(OS_CFG_TAG_ROOTCOMMONDIRECTORY);
    ASSERT_FALSE(folder.empty());
    COsSync event;
    ASSERT_EQ(event.EventCreate("configured", nullptr, true, true), OS_STS_SUCCESS);
    struct stat info
    {
    };
    ASSERT_EQ(::stat((folder + "/event_configured").c_str(), &info), 0);
    // Under a umask of 022, a plain create with 0666 would end up as 0644, so this also fails if
    // the mask is left to cut the mode.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    // The same 5328 is expected for OsSyncGroup in the layout dump below: the file is exactly as
    // long as one such structure.
    EXPECT_EQ(info.st_size, 5328);

    ASSERT_EQ(COsSync::Dump(), OS_STS_SUCCESS);
    const std::string layout = Read(m_logFolder + "/ossync.txt");
    EXPECT_NE(layout.find("OsSyncGroup(5328)\r\n"), std::string::npos) << layout;
    EXPECT_NE(layout.find("OsSyncFlag(552)\r\n"), std::string::npos);
    EXPECT_NE(layout.find("[16][40]"), std::string::npos);

    // Set before the dump so that the condition is written as 1.
    event.EventSet();
    ASSERT_EQ(event.DumpShare("tag"), OS_STS_SUCCESS);
    const std::string share = Read(m_logFolder + "/ossync001_tag.txt");
    EXPECT_NE(share.find("u64OsSyncStruct...Named"), std::string::npos) << share;
    EXPECT_NE(share.find("szName..............configured"), std::string::npos);
    EXPECT_NE(share.find("vi64Condition.......1"), std::string::npos);
}

TEST_F(ServicesTest, DetachedStartsWhileThreadsLogAndRecordTheirId)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // The writers log without a pause so that starts are likely to fall in the middle of a
            // log call. In a forked copy only the forking thread goes on, so a lock held by a
            // writer at that moment would never be released there.
            for (int i = 0; !stop.load(); ++i)
                OS_LOG_ALWAYS("writer %d line %d", t, i);
        });
    uint64_t last = 0;
    for (int i = 0; i < 10; ++i) {
        COsThread child;
        ASSERT_EQ(child.Spawn(0x209, "/bin/sleep", "/bin/sleep", "30", nullptr), OS_STS_SUCCESS) << i;
        last = child.SpawnGetProcessId();
        EXPECT_TRUE(child.SpawnIsRunning());
        // Compared as a whole: each start must replace the previous id, with nothing appended and
        // no line feed.
        EXPECT_EQ(Read(m_logFolder + "/spawnpid"), std::to_string(last));
        EXPECT_EQ(child.SpawnStop(5000), OS_STS_SUCCESS);
    }
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
}

} // namespace
