// Path identifiers resolved before any singleton exists: names, recipes, placeholders, creation and limits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "os_coscfg.h"

namespace {

std::string Path(EOSPATH id, const char* f1 = nullptr, const char* r1 = nullptr, const char* f2 = nullptr,
                 const char* r2 = nullptr)
{
    char buffer[512] = {};
    EXPECT_EQ(COsCfg::GetPath(buffer, sizeof buffer, id, f1, r1, f2, r2), OS_STS_SUCCESS) << int(id);
    return buffer;
}

bool IsFolder(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(CfgPaths, EveryNameLeadsBackToItsId)
{
    for (int id = OS_PATH_READABLE_FILE_APPLICATION; id < OS_PATH_LAST; ++id) {
        const char* name = COsCfg::GetNameFromEospath(EOSPATH(id));
        ASSERT_NE(name[0], '\0') << id;
        EXPECT_EQ(COsCfg::GetEospathFromName(name), EOSPATH(id)) << name;
    }
    EXPECT_EQ(COsCfg::GetEospathFromName("os_path_readable_folder_brand"), OS_PATH_READABLE_FOLDER_BRAND);
    EXPECT_EQ(COsCfg::GetEospathFromName("OS_PATH_UNDEFINED"), OS_PATH_UNDEFINED);
    EXPECT_EQ(COsCfg::GetEospathFromName("OS_PATH_LAST"), OS_PATH_UNDEFINED);
    EXPECT_EQ(COsCfg::GetEospathFromName(""), OS_PATH_UNDEFINED);
    EXPECT_EQ(COsCfg::GetEospathFromName(nullptr), OS_PATH_UNDEFINED);
    EXPECT_STREQ(COsCfg::GetNameFromEospath(OS_PATH_UNDEFINED), "");
    EXPECT_STREQ(COsCfg::GetNameFromEospath(OS_PATH_LAST), "");
    EXPECT_STREQ(COsCfg::GetNameFromEospath(EOSPATH(500)), "");
}

TEST(CfgPaths, BadArgumentsAndIdsFail)
{
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(COsCfg::GetPath(nullptr, 64, OS_PATH_READABLE_FOLDER_BRAND), OS_STS_FAIL);
    EXPECT_EQ(COsCfg::GetPath(buffer, 0, OS_PATH_READABLE_FOLDER_BRAND), OS_STS_FAIL);
    EXPECT_EQ(buffer[0], 'x') << "a zero size leaves the buffer alone";
    for (const EOSPATH id : {OS_PATH_UNDEFINED, OS_PATH_LAST, EOSPATH(-4)}) {
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(COsCfg::GetPath(buffer, sizeof buffer, id), OS_STS_FAIL);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    }
}

// The fixed parts of the layout; the brand's folder words are "vantrel".
TEST(CfgPaths, RecipesOfTheInstallationAndTheWriteableArea)
{
    struct Case
    {
        EOSPATH id;
        const char* f1;
        const char* r1;
        const char* expected;
    };
    const Case cases[] = {
        {OS_PATH_READABLE_FOLDER_BRAND, nullptr, nullptr, "/opt/vantrel"},
        {OS_PATH_READABLE_FILE_QECFGMGREXE, nullptr, nullptr, "/opt/vantrel/qecfgmgr/qecfgmgr.exe"},
        {OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE, nullptr, nullptr, "/opt/vantrel/qescannerservice/qescannerservice"},
        {OS_PATH_READABLE_FOLDER_QECFGMGRDRVLET, nullptr, nullptr, "/opt/vantrel/qecfgmgr/drvlet"},
        {OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, "XMODELDIRX", "vtx_beta",
         "/opt/vantrel/vtx_beta/lib/deviceevent.so"},
        {OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, nullptr, nullptr, "/opt/vantrel/XMODELDIRX/lib/device.so"},
        {OS_PATH_READABLE_FILE_XMODELDIRX_SETUPTXT, "XMODELDIRX", "vtx_beta", "/opt/vantrel/vtx_beta/lib/setup.txt"},
        {OS_PATH_READABLE_FOLDER_XMODELDIRX_LIB_DRVLET, "XMODELDIRX", "m", "/opt/vantrel/m/lib/drvlet"},
        {OS_PATH_WRITEABLE_FOLDER_ROOT, nullptr, nullptr, "/var"},
        {OS_PATH_WRITEABLE_FOLDER_ROAMING, nullptr, nullptr, "/var"},
        {OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, nullptr, nullptr, "/var/vantrel"},
        {OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING, nullptr, nullptr, "/var/vantrel"},
        {OS_PATH_WRITEABLE_FOLDER_BRAND_USER, nullptr, nullptr, "/var/vantrel"},
        {OS_PATH_WRITEABLE_FILE_PNPLIST, nullptr, nullptr, "/var/vantrel/common/pnp.list"},
        {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE, nullptr, nullptr,
         "/var/vantrel/common/qescannerservice/lists/online"},
        {OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PISTATUS, "XMODELDIRX", "vtx_alpha",
         "/var/vantrel/common/qescannerservice/filters/vtx_alpha.pistatus"},
        {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, "XMODELDIRX", "vtx_alpha",
         "/var/vantrel/common/qescannerservice/filters/vtx_alpha.buttons"},
        {OS_PATH_WRITEABLE_FILE_LOGCOLLECTORFLUSH, nullptr, nullptr, "/var/vantrel/common/logcollector/flush"},
        {OS_PATH_WRITEABLE_FILE_DRVLET_DRVLETSTXT, nullptr, nullptr, "/var/vantrel/common/drvlet/drvlets.txt"},
        {OS_PATH_SPECIALFOLDER_CURRENTUSER_APPDATA, nullptr, nullptr, "/var"},
        {OS_PATH_SPECIALFOLDER_SYSTEMDIR, nullptr, nullptr, "/opt"},
        {OS_PATH_SPECIALFOLDER_PROGRAMFILES, nullptr, nullptr, "/tmp"},
        {OS_PATH_SPECIALFOLDER_CURRENTUSER_PROFILE, nullptr, nullptr, "/home/vtxtest"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Path(c.id, c.f1, c.r1), c.expected) << COsCfg::GetNameFromEospath(c.id);
    EXPECT_TRUE(IsFolder("/var/vantrel/common/qescannerservice/lists"));
    EXPECT_TRUE(IsFolder("/var/vantrel/common/logcollector"));
}

TEST(CfgPaths, PlaceholdersWithoutAPairStayAndAreNotCreated)
{
    EXPECT_EQ(Path(OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA), "/var/vantrel/XMODELDIRX/data");
    EXPECT_EQ(Path(OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX),
              "/var/vantrel/XMODELDIRX/data/XSERIALNUMBERX");
    // A pair whose replacement is null counts as no pair.
    EXPECT_EQ(Path(OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA, "XMODELDIRX", nullptr), "/var/vantrel/XMODELDIRX/data");
    EXPECT_FALSE(IsFolder("/var/vantrel/XMODELDIRX"));
}

TEST(CfgPaths, BothPairsCreateTheSerialNumberFolderAndNoPlaceholder)
{
    EXPECT_EQ(Path(OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX, "XMODELDIRX", "vtx_alpha", "XSERIALNUMBERX",
                   "SN123"),
              "/var/vantrel/vtx_alpha/data/SN123");
    EXPECT_TRUE(IsFolder("/var/vantrel/vtx_alpha/data/SN123"));
    EXPECT_FALSE(IsFolder("/var/vantrel/XMODELDIRX"));
    EXPECT_FALSE(IsFolder("/var/vantrel/vtx_alpha/data/XSERIALNUMBERX"));
}

TEST(CfgPaths, ReplacementsNameNoOtherFolder)
{
    const struct
    {
        const char* serial;
        const char* expected;
    } cases[] = {
        {"..", "/var/vantrel/m/data/__"},
        {"../../../etc", "/var/vantrel/m/data/.._.._.._etc"},
        {"a\\b", "/var/vantrel/m/data/a_b"},
        {"...", "/var/vantrel/m/data/..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path(OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX, "XMODELDIRX", "m", "XSERIALNUMBERX",
                       c.serial),
                  c.expected);
        EXPECT_TRUE(IsFolder(c.expected)) << c.expected;
    }
    EXPECT_FALSE(IsFolder("/etc/data"));
    EXPECT_EQ(Path(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PI, "XMODELDIRX", "../x"),
              "/var/vantrel/common/qescannerservice/filters/.._x.pi");
}

TEST(CfgPaths, APathThatDoesNotFitFailsAndCreatesNothing)
{
    char small[24] = {};
    EXPECT_EQ(COsCfg::GetPath(small, sizeof small, OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX,
                              "XMODELDIRX", "cut", "XSERIALNUMBERX", "S1"),
              OS_STS_FAIL);
    EXPECT_FALSE(IsFolder("/var/vantrel/cut"));
    EXPECT_EQ(std::strlen(small), sizeof small - 1) << "the cut text is still there to log";
}

TEST(CfgPaths, WithoutAStoreTheLogRootIsEmpty)
{
    ASSERT_EQ(g_poscfg, nullptr);
    char buffer[64];
    std::strcpy(buffer, "old content");
    EXPECT_EQ(COsCfg::GetPath(buffer, sizeof buffer, OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT), OS_STS_SUCCESS);
    EXPECT_STREQ(buffer, "");
}

TEST(CfgPaths, ConstIniTextFileIsMovedToItsIniName)
{
    ::mkdir("/var/ini", 0777);
    std::ofstream("/var/ini/const.ini.txt") << "[dsidentity]\n";
    char buffer[128] = {};
    COsCfg::SetConstIniPath(buffer, sizeof buffer, "/var/ini");
    EXPECT_STREQ(buffer, "/var/ini/const.ini");
    EXPECT_EQ(::access("/var/ini/const.ini", F_OK), 0);
    EXPECT_NE(::access("/var/ini/const.ini.txt", F_OK), 0);
    // An empty folder works on the buffer's own text.
    std::strcpy(buffer, "/var/ini/other.ini");
    COsCfg::SetConstIniPath(buffer, sizeof buffer, "");
    EXPECT_STREQ(buffer, "/var/ini/other.ini");
}

TEST(CfgPaths, RootsHomeIsTheLoggedInUsersOnlyAsALeadingComponent)
{
    ::setenv("HOME", "/root", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    char desktop[256] = {};
    ASSERT_EQ(COsCfg::GetSpecialFolder(desktop, sizeof desktop, OS_SPECIALFOLDER_CURRENTUSER_DESKTOP), OS_STS_SUCCESS);
    EXPECT_STREQ(desktop, "/home/vtxtest/Desktop");
    char profile[256] = {};
    COsCfg::GetSpecialFolder(profile, sizeof profile, OS_SPECIALFOLDER_CURRENTUSER_PROFILE);
    EXPECT_STREQ(profile, "/home/vtxtest");
    ::setenv("HOME", "/rootes", 1);
    COsCfg::GetSpecialFolder(profile, sizeof profile, OS_SPECIALFOLDER_CURRENTUSER_PROFILE);
    EXPECT_STREQ(profile, "/rootes");
}

TEST(CfgPaths, UnknownSpecialFolderGivesTheEmptyText)
{
    char buffer[16] = "x";
    EXPECT_EQ(COsCfg::GetSpecialFolder(buffer, sizeof buffer, EOSSPECIALFOLDER(77)), OS_STS_FAIL);
    EXPECT_STREQ(buffer, "");
    wchar_t wide[16] = L"x";
    EXPECT_EQ(COsCfg::GetSpecialFolder(wide, 16, OS_SPECIALFOLDER_SYSTEMDIR), OS_STS_SUCCESS);
    EXPECT_STREQ(wide, L"/opt");
}

// The model's settings files; a file of the user's own, or a ".txt" one, is taken when it exists.
TEST(CfgPaths, ProtectedAndDebugIniOfTheModel)
{
    // "<i><modeldir>vtx_alpha</modeldir></i>"
    ::setenv("VTX_DRVLETINFOB64", "PGk+PG1vZGVsZGlyPnZ0eF9hbHBoYTwvbW9kZWxkaXI+PC9pPg==", 1);
    OsServicesProcessDrvlets(false);
    ASSERT_STREQ(COsCfg::GetDrvletModeldir(), "vtx_alpha");
    std::system("mkdir -p /opt/vantrel/common/const /var/vantrel/common/debug");
    std::ofstream("/opt/vantrel/common/const/vtxtest_vtx_alpha_const.ini") << "";
    std::ofstream("/var/vantrel/common/debug/vtx_alpha_debug.ini.txt") << "";
    EXPECT_EQ(Path(OS_PATH_READABLE_FILE_PROTECTED_CONSTINI), "/opt/vantrel/common/const/vtxtest_vtx_alpha_const.ini");
    EXPECT_EQ(Path(OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI), "/var/vantrel/common/debug/vtx_alpha_debug.ini.txt");
    // Computed once: a later file changes nothing.
    std::ofstream("/var/vantrel/common/debug/vtx_alpha_debug.ini") << "";
    EXPECT_EQ(Path(OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI), "/var/vantrel/common/debug/vtx_alpha_debug.ini.txt");
}

TEST(CfgPaths, ScannerFileDecidesLegacyButtons)
{
    EXPECT_FALSE(COsCfg::UseLegacyButtons(nullptr));
    EXPECT_FALSE(COsCfg::UseLegacyButtons(""));
    // Without the configuration manager every model uses the older buttons.
    EXPECT_TRUE(COsCfg::UseLegacyButtons("vtx_alpha"));
    ::mkdir("/opt/vantrel", 0755);
    ::mkdir("/opt/vantrel/qecfgmgr", 0755);
    std::ofstream("/opt/vantrel/qecfgmgr/qecfgmgr.exe") << "";
    EXPECT_TRUE(COsCfg::UseLegacyButtons("vtx_alpha")) << "no scanner file";
    std::ofstream("/var/vantrel/vtx_alpha/drvlet/qecfgmgr/scanner.txt") << "<scanner><button>true</button></scanner>";
    EXPECT_FALSE(COsCfg::UseLegacyButtons("vtx_alpha"));
    std::ofstream("/var/vantrel/vtx_alpha/drvlet/qecfgmgr/scanner.txt") << "<scanner><button>false</button></scanner>";
    EXPECT_TRUE(COsCfg::UseLegacyButtons("vtx_alpha"));
}

} // namespace
