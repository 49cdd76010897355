// Files under the shared root: widened rights, and links planted there to make a privileged process write,
// give away or widen a file elsewhere.
#include <fcntl.h>

#include <string>

#include "os_coscfg.h"
#include "os_cosfile_fixture.h"
#include "os_services.h"

namespace {

using vtxfiletest::ModeOf;
using vtxfiletest::ReadAll;
using vtxfiletest::WriteAll;

// Checks how COsFile treats files inside and outside the configured root path. SetUp points that
// setting at a new folder and puts a secret file with mode 0600 beside it, in a folder with mode
// 0700. The tests then write, copy and open through COsFile and look at the status, the resulting
// mode and whether the secret is untouched. TearDown clears the setting before the test folder and
// the services go, in the reverse order of SetUp.
class FileRoot : public vtxfiletest::FileTest
{
protected:
    void SetUp() override
    {
        // Started first, so that the services own the memory object, and stopped again in TearDown: services
        // left up at exit keep the log-folder manager's thread unjoined.
        OsServicesStart(nullptr, false, nullptr);
        FileTest::SetUp();
        ASSERT_NE(g_poscfg, nullptr);
        m_root = Path("root");
        ASSERT_EQ(mkdir(m_root.c_str(), 0777), 0);
        // m_root is a member, so the text behind this pointer lasts until TearDown has replaced
        // the setting.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH, m_root.c_str(), false);
        ASSERT_EQ(mkdir(Path("private").c_str(), 0700), 0);
        m_secret = Path("private/secret");
        WriteAll(m_secret, "secret");
        chmod(m_secret.c_str(), 0600);
        // With this mask a file created with 0666 ends as 0644, so a mode of 0666 in the tests
        // proves that the rights were widened explicitly.
        umask(022);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, so the configuration may be
        // null here.
        if (g_poscfg != nullptr)
            g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH, "", false);
        FileTest::TearDown();
        OsServicesStop();
    }
    std::string m_root;
    std::string m_secret;
};

TEST_F(FileRoot, FilesInsideTheRootAreOpenToAll)
{
    const std::string inside = m_root + "/list";
    ASSERT_EQ(COsFile::WriteFile(inside.c_str(), "x", true, false, 100), OS_STS_SUCCESS);
    EXPECT_EQ(ModeOf(inside), 0666u);
    // Only the text begins with the root: the file lies outside and keeps its rights.
    const std::string sibling = m_root + "-other";
    ASSERT_EQ(mkdir(sibling.c_str(), 0777), 0);
    ASSERT_EQ(COsFile::WriteFile((sibling + "/list").c_str(), "x", true, false, 100), OS_STS_SUCCESS);
    EXPECT_EQ(ModeOf(sibling + "/list"), 0644u);
    // This text does begin with the root and a slash, yet the ".." leads out of it. The mode 0644
    // shows that the real location decides.
    ASSERT_EQ(COsFile::WriteFile((m_root + "/../outside").c_str(), "x", true, false, 100), OS_STS_SUCCESS);
    EXPECT_EQ(ModeOf(Path("outside")), 0644u);
}

TEST_F(FileRoot, PlantedLinksAreNeverWrittenThrough)
{
    const std::string planted = m_root + "/planted";
    ASSERT_EQ(symlink(m_secret.c_str(), planted.c_str()), 0);
    COsFile file;
    // Create mode would empty the secret if the link were followed, so the refusal has to come
    // before any truncation.
    EXPECT_EQ(file.Open(planted.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE),
              OS_STS_FILE_ACCESSDENIED);
    EXPECT_EQ(COsFile::WriteFile(planted.c_str(), "overwritten", true, false, 100), OS_STS_FAIL);
    const std::string source = Path("source");
    WriteAll(source, "copied");
    EXPECT_EQ(COsFile::Copy(source.c_str(), planted.c_str(), false), OS_STS_FILE_ACCESSDENIED);
    // Nor read through, and nothing is widened.
    EXPECT_EQ(file.Open(planted.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
              OS_STS_FILE_ACCESSDENIED);
    EXPECT_EQ(ReadAll(m_secret), "secret");
    EXPECT_EQ(ModeOf(m_secret), 0600u);
    // A linked folder inside the root leads nowhere.
    ASSERT_EQ(symlink(Path("private").c_str(), (m_root + "/door").c_str()), 0);
    EXPECT_NE(COsFile::WriteFile((m_root + "/door/new").c_str(), "x", true, false, 100), OS_STS_SUCCESS);
    EXPECT_FALSE(vtxfiletest::PathExists(Path("private/new")));
}

TEST_F(FileRoot, TemporaryAndLogNamesAndFolderPlaceholders)
{
    const std::string logs = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY);
    char name[512];
    ASSERT_EQ(COsFile::GetLogTempName("run.txt", name, sizeof name, true, true), OS_STS_SUCCESS);
    const std::string text = name;
    // The folder, one slash, ten digits and the seven characters of "run.txt". Asserted, since
    // substr below throws when the text is too short.
    ASSERT_EQ(text.size(), logs.size() + 1 + 10 + 7) << text;
    EXPECT_EQ(text.substr(logs.size() + 11), "run.txt");
    EXPECT_EQ(text.find_first_not_of("0123456789", logs.size() + 1), logs.size() + 11);
    ASSERT_EQ(COsFile::GetLogTempName("run.txt", name, sizeof name, false, false), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(name), logs + "/run.txt");

    // Static, so the text outlives the test body: TearDown resets only the root path, not this
    // setting.
    static std::string s_temp;
    s_temp = Path("tmp\\made");
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_TMPDIRECTORY, s_temp.c_str(), false);
    char temp[512];
    ASSERT_EQ(COsFile::GetTempDir(temp, sizeof temp), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(temp), Path("tmp/made"));
    EXPECT_TRUE(vtxfiletest::PathExists(Path("tmp/made")));

    char folders[256] = "@@@SYSTEMROOT@@@|@@@APPDATA@@@";
    // With false, a placeholder that has no value here stays as it is; the second call, with true,
    // leaves none behind.
    COsFile::LoadFoldersFillIn(folders, sizeof folders, false);
    EXPECT_EQ(std::string(folders), "C:\\Windows|@@@APPDATA@@@");
    COsFile::LoadFoldersFillIn(folders, sizeof folders, true);
    EXPECT_EQ(std::string(folders).find("@@@"), std::string::npos);
}

} // namespace
