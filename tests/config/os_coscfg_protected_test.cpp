// Generated protected constant ini files: the merge with its section prefixes and protected values, what force
// and remove do, the rights of what is made, a value seen by a fresh process; and file access bits.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "os_services.h"
#include "os_test_process.h"
#include "os_test_sandbox.h"

namespace {

using vtxtest::Output;

std::string PathOf(EOSPATH id, const char* find = nullptr, const char* replace = nullptr)
{
    char path[512] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, id, find, replace), OS_STS_SUCCESS);
    std::string text = path;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t Mode(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class Protected : public testing::Test
{
protected:
    void SetUp() override
    {
        m_helper = vtxtest::BuildDir() + "/tests/cfg_protected_value";
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        // The fresh process's own protected file and section prefix name the model and the program folder.
        const std::string prefix = Output(m_helper + " prefix");
        ASSERT_GT(prefix.size(), 2u);
        m_program = prefix.substr(0, prefix.size() - 2);
        const std::string path = Output(m_helper + " path");
        ASSERT_FALSE(path.empty());
        m_protected = path.substr(0, path.size() - 1);
        const std::string file = m_protected.substr(m_protected.rfind('/') + 1);
        ASSERT_EQ(file.substr(file.size() - 10), "_const.ini") << file;
        m_model = file.substr(0, file.size() - 10);
        m_legacy = PathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY) + "/" + m_model;
        m_extension = PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DRIVEREXTDLL, "XMODELDIRX", m_model.c_str());
    }
    void TearDown() override { OsServicesStop(); }

    EOSSTS Generate(bool force, bool remove)
    {
        return g_poscfg->GenerateProtectedConstiniModeldir(m_model.c_str(), force, remove, nullptr);
    }

    std::string m_helper;
    std::string m_program;
    std::string m_protected;
    std::string m_model;
    std::string m_legacy;
    std::string m_extension;
};

TEST_F(Protected, MergedSectionsProtectedValuesAndAFreshProcess)
{
    // Without an extension library the model is left alone.
    WriteFile(m_legacy + "/" + m_program + "/const.ini", "[DSIdentity]\nForceProbe = 6\n");
    EXPECT_EQ(Generate(true, false), OS_STS_SUCCESS);
    EXPECT_FALSE(COsFile::Exists(m_protected.c_str()));

    WriteFile(m_extension, "");
    WriteFile(m_legacy + "/" + m_program + "/const.ini",
              "; a comment\n[DSIdentity]\r\n ForceProbe = 6 \r\nDebug=3\nSimulation=true\nno value here\n");
    WriteFile(m_legacy + "/qecfgmgr-drvlet-x/const.ini", "[dsidentity]\nA=1\n");
    WriteFile(m_legacy + "/qecfgmgr-drvlet-x/sub/const.ini", "[dsidentity]\nB=2\n");
    WriteFile(m_legacy + "/qecfgmgr-drvlet-x/log.1/const.ini", "[dsidentity]\nLogged=1\n");
    WriteFile(m_legacy + "/both/const.ini", "[s]\nFromIni=1\n");
    WriteFile(m_legacy + "/both/const.ini.txt", "[s]\nFromTxt=1\n");
    WriteFile(m_legacy + "/txtonly/const.ini.txt", "[s]\nAlone=1\n");
    WriteFile(m_legacy + "/.hidden/const.ini", "[s]\nHidden=1\n");
    // A link planted in a writeable folder to a file only root may read.
    const std::string secret = vtxtest::BuildDir() + "/protected_secret.ini";
    WriteFile(secret, "[s]\nSecret=1\n");
    ::chmod(secret.c_str(), 0600);
    std::system(("mkdir -p '" + m_legacy + "/linked'").c_str());
    ::unlink((m_legacy + "/linked/const.ini").c_str());
    ASSERT_EQ(::symlink(secret.c_str(), (m_legacy + "/linked/const.ini").c_str()), 0);
    ASSERT_EQ(Generate(false, false), OS_STS_SUCCESS);

    const std::string text = ReadAll(m_protected);
    const auto has = [&](const std::string& section, const std::string& line) {
        const size_t at = text.find("[" + section + "]");
        return at != std::string::npos && text.find(line, at) != std::string::npos;
    };
    EXPECT_TRUE(has(m_program + ".dsidentity", "ForceProbe=6")) << text;
    EXPECT_EQ(text.find("Debug=3"), std::string::npos) << text;
    EXPECT_TRUE(has(m_program + ".dsidentity", "Simulation=false")) << text;
    EXPECT_TRUE(has("qecfgmgr.qecfgmgr-drvlet-x.dsidentity", "A=1")) << text;
    EXPECT_TRUE(has("qecfgmgr.qecfgmgr-drvlet-x.sub.dsidentity", "B=2")) << text;
    EXPECT_TRUE(has("both.s", "FromIni=1")) << text;
    EXPECT_TRUE(has("txtonly.s", "Alone=1")) << text;
    for (const char* absent : {"Logged", "FromTxt", "Hidden", "no value", "Secret"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    // Only root may write the file and its folder, and they are not given away.
    EXPECT_EQ(Mode(m_protected), 0644u);
    EXPECT_EQ(Mode(m_protected.substr(0, m_protected.rfind('/'))), 0755u);

    // A fresh process reads the generated value.
    EXPECT_EQ(Output(m_helper), "6 \n");

    // Without force an existing file stays; with force it is made again.
    WriteFile(m_legacy + "/" + m_program + "/const.ini", "[dsidentity]\nForceProbe=7\nForceLibcurl=/x\n");
    ASSERT_EQ(Generate(false, false), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "6 \n");
    ASSERT_EQ(Generate(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "7 /x\n");

    // Removing deletes the per-program files of the program folders, not those below them.
    ASSERT_EQ(g_poscfg->GenerateProtectedConstiniModeldir(m_legacy.c_str(), false, true, nullptr), OS_STS_SUCCESS);
    EXPECT_FALSE(COsFile::Exists((m_legacy + "/" + m_program + "/const.ini").c_str()));
    EXPECT_FALSE(COsFile::Exists((m_legacy + "/both/const.ini.txt").c_str()));
    EXPECT_TRUE(COsFile::Exists((m_legacy + "/qecfgmgr-drvlet-x/sub/const.ini").c_str()));
}

TEST_F(Protected, ArgumentsAndTheBrandWalk)
{
    EXPECT_EQ(g_poscfg->GenerateProtectedConstiniModeldir(nullptr, false, false, nullptr), OS_STS_FAIL);
    EXPECT_EQ(g_poscfg->GenerateProtectedConstiniModeldir("", false, false, nullptr), OS_STS_FAIL);
    WriteFile(m_extension, "");
    WriteFile(m_legacy + "/" + m_program + "/const.ini", "[dsidentity]\nForceProbe=8\n");
    ASSERT_EQ(g_poscfg->GenerateProtectedConstiniBrand(false, false, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "8 \n");
    // The const folder exists now: without force the brand is skipped.
    WriteFile(m_legacy + "/" + m_program + "/const.ini", "[dsidentity]\nForceProbe=9\n");
    ASSERT_EQ(g_poscfg->GenerateProtectedConstiniBrand(false, false, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "8 \n");
    ASSERT_EQ(g_poscfg->GenerateProtectedConstiniBrand(true, false, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "9 \n");
    g_poscfg->FirstLogin(nullptr); // this layout has one brand folder: nothing happens
}

TEST_F(Protected, SettingsThatCannotBeStoredOrWrittenFail)
{
    WriteFile(m_extension, "");
    // More settings than the file's text area holds: some are refused, so the generation fails.
    std::string many = "[dsidentity]\n";
    for (int i = 0; i < 400; ++i)
        many += "Key" + std::to_string(i) + "=" + std::string(30, 'v') + "\n";
    WriteFile(m_legacy + "/" + m_program + "/const.ini", many);
    EXPECT_EQ(Generate(true, false), OS_STS_FAIL);
    EXPECT_EQ(g_poscfg->GenerateProtectedConstiniBrand(true, false, nullptr), OS_STS_FAIL);

    // A target that cannot be written.
    WriteFile(m_legacy + "/" + m_program + "/const.ini", "[dsidentity]\nForceProbe=5\n");
    ::unlink(m_protected.c_str());
    ASSERT_EQ(::mkdir(m_protected.c_str(), 0755), 0);
    EXPECT_EQ(Generate(true, false), OS_STS_FAIL);
    EXPECT_EQ(g_poscfg->GenerateProtectedConstiniModeldir(m_legacy.c_str(), true, false, nullptr), OS_STS_FAIL);
    ASSERT_EQ(::rmdir(m_protected.c_str()), 0);
    EXPECT_EQ(Generate(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "5 \n");
}

TEST_F(Protected, RemovingFailsWhenASourceStays)
{
    WriteFile(m_extension, "");
    const std::string program = m_legacy + "/" + m_program;
    WriteFile(program + "/const.ini", "[dsidentity]\nForceProbe=5\n");
    // A folder that cannot be changed keeps its source.
    ASSERT_EQ(::mount(program.c_str(), program.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, program.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(g_poscfg->GenerateProtectedConstiniModeldir(m_legacy.c_str(), false, true, nullptr), OS_STS_FAIL);
    EXPECT_TRUE(COsFile::Exists((program + "/const.ini").c_str()));
    ASSERT_EQ(::umount(program.c_str()), 0);
    EXPECT_EQ(g_poscfg->GenerateProtectedConstiniModeldir(m_legacy.c_str(), false, true, nullptr), OS_STS_SUCCESS);
    EXPECT_FALSE(COsFile::Exists((program + "/const.ini").c_str()));
}

TEST(FileAccess, BitsByTheAccessAsked)
{
    const std::string file = "/var/vantrel/access";
    const struct
    {
        mode_t before;
        EOSFILEACCESS access;
        mode_t after;
    } cases[] = {
        {0644, OS_FILEACCESS_EXECUTE, 0754},   {0600, OS_FILEACCESS_READ, 0440},      {0644, OS_FILEACCESS_WRITE, 0224},
        {0600, OS_FILEACCESS_READWRITE, 0660}, {0660, OS_FILEACCESS_READWRITE, 0660},
    };
    WriteFile(file, "x");
    for (const auto& c : cases) {
        ::chmod(file.c_str(), c.before);
        EXPECT_EQ(COsFile::SetAccess(file.c_str(), c.access), OS_STS_SUCCESS) << c.access;
        EXPECT_EQ(Mode(file), c.after) << std::oct << c.before << " " << c.access;
    }
    EXPECT_EQ(COsCfg::SetAccess(file.c_str(), static_cast<EOSFILEACCESS>(9)), OS_STS_FAIL);
    EXPECT_EQ(COsCfg::SetAccess("/var/vantrel/absent", OS_FILEACCESS_READ), OS_STS_FAIL);
}

} // namespace

namespace {

// In this folder layout local, roaming and legacy brand folders are one: moving data between them does nothing.
TEST(CopyRoamingToLocal, OneBrandFolderLeavesEverythingInPlace)
{
    WriteFile("/opt/vantrel/common/const.ini", "UseUsersFolder=yes\nUseLocalOrRoaming=local\n");
    COsCfg::SysConstGetAll(true);
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    const std::string roaming = PathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_ROAMING);
    WriteFile(roaming + "/vtx_alpha/app/data.txt", "kept");
    WriteFile(roaming + "/deviceinfo/info.txt", "kept");
    for (const bool remove : {false, true}) {
        COsLog::CopyRoamingToLocal("vtx_alpha", true, remove);
        COsLog::CopyRoamingToLocal(nullptr, false, remove);
    }
    EXPECT_EQ(ReadAll(roaming + "/vtx_alpha/app/data.txt"), "kept");
    EXPECT_EQ(ReadAll(roaming + "/deviceinfo/info.txt"), "kept");
    OsServicesStop();
}

} // namespace

namespace {

// As real root: another user's const.ini still tunes the installation, but a setting that names a library, a
// program or a folder is not copied from it into root's protected file.
TEST_F(Protected, AUsersConstIniNamesNoLibraryForRoot)
{
    WriteFile(m_extension, "");
    const std::string source = m_legacy + "/" + m_program + "/const.ini";
    WriteFile(source, "[dsidentity]\nForceProbe=8\nForceLibcurl=/var/vantrel/.u/evil.so\n");
    if (::chown(source.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs real root";
    ASSERT_EQ(Generate(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "8 \n");
    EXPECT_EQ(ReadAll(m_protected).find("evil"), std::string::npos);

    // Root's own file, that no one else may write, names it.
    ASSERT_EQ(::chown(source.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    ASSERT_EQ(Generate(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Output(m_helper), "8 /var/vantrel/.u/evil.so\n");
}

} // namespace
