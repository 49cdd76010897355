// Directory set-up: the tree a start creates, the tags it publishes, root mode and the environment switches.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace {

std::set<std::string>* s_pEntries = nullptr;

// Every file and folder below the sandbox's writeable roots, with the run's time stamp as "<run>".
std::set<std::string> Tree()
{
    std::set<std::string> entries;
    s_pEntries = &entries;
    for (const char* root : {"/opt", "/var", "/home", "/run"}) {
        ::nftw(
            root,
            [](const char* path, const struct stat*, int, FTW*) {
                std::string entry = path;
                if (const size_t run = entry.find("/log."); run != std::string::npos) {
                    const size_t end = entry.find('/', run + 1);
                    entry.replace(run + 5, (end == std::string::npos ? entry.size() : end) - run - 5, "<run>");
                }
                s_pEntries->insert(entry);
                return 0;
            },
            16, FTW_PHYS);
    }
    return entries;
}

std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::set<std::string> added;
    for (const std::string& entry : after)
        if (before.count(entry) == 0 && !entry.ends_with("/log.lock"))
            added.insert(entry);
    return added;
}

void SetDefaults(const char* xml)
{
    static std::string s_xml;
    s_xml = xml;
    g_szOsXml = s_xml.c_str();
}

std::string Tag(EOSCFGTAG tag)
{
    return g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, tag) : "";
}

TEST(CfgDirectories, AnApplicationStartCreatesExactlyItsTree)
{
    SetDefaults("<defaults><uniquename>app</uniquename><entity>application</entity><loglevel>0</loglevel>"
                "</defaults>");
    const std::set<std::string> before = Tree();
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    const std::set<std::string> expected = {
        "/var/vantrel",         "/var/vantrel/common",
        "/var/vantrel/app",     "/var/vantrel/app/common",
        "/var/vantrel/app/app", "/var/vantrel/app/app/log.<run>",
    };
    std::set<std::string> added = Added(before, Tree());
    // The run's own log may already be there.
    added.erase("/var/vantrel/app/app/log.<run>/app.log");
    EXPECT_EQ(added, expected);

    EXPECT_EQ(Tag(OS_CFG_TAG_ROOTPATH), "/var/vantrel");
    EXPECT_EQ(Tag(OS_CFG_TAG_ROOTPATHSHARED), "/var/vantrel") << "the shared root is the writeable root";
    EXPECT_EQ(Tag(OS_CFG_TAG_ROOTCOMMONDIRECTORYSHARED), "/var/vantrel/common");
    EXPECT_EQ(Tag(OS_CFG_TAG_COMMONDIRECTORY), "/var/vantrel/app/common");
    EXPECT_EQ(Tag(OS_CFG_TAG_USERDIRECTORY), "/var/vantrel/app/app");
    // Tags 9 and 23 are left to loading and to the published arguments (an application's model is empty).
    EXPECT_EQ(Tag(OS_CFG_TAG_USERNAME), "vtxtest");
    EXPECT_EQ(Tag(OS_CFG_TAG_SYSTEMDIRECTORY), "/opt/vantrel");
    EXPECT_EQ(Tag(OS_CFG_TAG_USERNAMEDIRECTORYLEGACY), "/var/vantrel/common/qescannerservice/users");
    const std::string log = Tag(OS_CFG_TAG_LOGDIRECTORY);
    EXPECT_TRUE(log.starts_with("/var/vantrel/app/app/log.")) << log;
    EXPECT_EQ(Tag(OS_CFG_TAG_TMPDIRECTORY), log + "/tmp");
    EXPECT_EQ(Tag(OS_CFG_TAG_CONST_INI), "/var/vantrel/app/app/const.ini");
    EXPECT_EQ(Tag(OS_CFG_TAG_VTX_LOG), log + "/app.log");
    char root[512] = {};
    EXPECT_EQ(COsCfg::GetPath(root, sizeof root, OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT), OS_STS_SUCCESS);
    EXPECT_EQ(std::string(root), log);
    OsServicesStop();
}

TEST(CfgDirectories, NoLoggingCreatesNoFolder)
{
    ::setenv("VTX_NOLOGGING", "1", 1);
    SetDefaults("<defaults><uniquename>quiet</uniquename><entity>application</entity></defaults>");
    const std::set<std::string> before = Tree();
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_EQ(Added(before, Tree()), std::set<std::string>{});
    OsServicesStop();
}

TEST(CfgDirectories, LogFolderFromTheEnvironmentIsLowerCaseWithTheBrand)
{
    ::setenv("VTX_LOGDIR", "/var/Logs/@@@BRAND@@@/Here", 1);
    SetDefaults("<defaults><uniquename>vtx</uniquename><entity>application</entity></defaults>");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    const std::string log = Tag(OS_CFG_TAG_LOGDIRECTORY);
    EXPECT_TRUE(log.starts_with("/var/logs/vantrel/here/log.")) << log;
    struct stat info
    {
    };
    EXPECT_EQ(::stat(log.c_str(), &info), 0);
    // The unique name "vtx" is the TWAIN source: its user folder is "twain".
    EXPECT_EQ(Tag(OS_CFG_TAG_USERDIRECTORY), "/var/vantrel/vtx/twain");
    OsServicesStop();
}

TEST(CfgDirectories, AUtilityNamedAfterALibraryNamesCommonIniFilesForItsInvalidUserFolders)
{
    SetDefaults("<defaults><uniquename>device</uniquename><entity>utility</entity></defaults>");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    const COsCfgImpl* const impl = COsCfg::StoreImpl();
    ASSERT_NE(impl, nullptr);
    const OsCfgFolders& f = impl->Folders();
    EXPECT_STREQ(f.m_szSharedUserDirectory, "(not valid)");
    const std::string shared = Tag(OS_CFG_TAG_CONST_INI_SHARED);
    EXPECT_EQ(shared, std::string(f.m_szSharedCommonDirectory) + "/const.ini");
    EXPECT_EQ(std::string(f.m_szLegacyConfigFilenameConstIni), std::string(f.m_szLegacyCommonDirectory) + "/const.ini");
    EXPECT_EQ(shared.find("(not valid)"), std::string::npos);
    EXPECT_EQ(Tag(OS_CFG_TAG_CONST_INI), std::string(f.m_szUserDirectory) + "/const.ini");
    OsServicesStop();
}

// Root mode on a bare object: the words of this program's place (outside any "lib" folder).
TEST(CfgDirectories, RootModeOutsideALibFolder)
{
    auto impl = std::make_unique<COsCfgImpl>("isis", OS_CFG_ENTITY_UTILITY);
    char root[512];
    char model[64];
    char brand[64];
    char rootVantrel[512];
    char cleared[64];
    char base[64];
    std::strcpy(cleared, "junk");
    ASSERT_EQ(impl->SetDirectories(root, sizeof root, model, sizeof model, brand, sizeof brand, rootVantrel,
                                   sizeof rootVantrel, cleared, sizeof cleared, base, sizeof base),
              OS_STS_SUCCESS);
    EXPECT_STREQ(model, "");
    EXPECT_STREQ(base, "test_config");
    EXPECT_STREQ(cleared, "");
    EXPECT_STREQ(root, "/var");
    EXPECT_STREQ(rootVantrel, "/var/vantrel");
    // The component above the program's folder stands for the brand: the build folder's name.
    const std::string build = vtxtest::BuildDir();
    EXPECT_EQ(std::string(brand), build.substr(build.rfind('/') + 1));
    EXPECT_EQ(g_poscfg, nullptr) << "root mode builds no singleton";
}

std::string PathOf(EOSPATH id, const char* f1 = nullptr, const char* r1 = nullptr, const char* f2 = nullptr,
                   const char* r2 = nullptr)
{
    char buffer[512] = {};
    EXPECT_EQ(COsCfg::GetPath(buffer, sizeof buffer, id, f1, r1, f2, r2), OS_STS_SUCCESS) << int(id);
    return buffer;
}

// The ids that are built on the folders of the store, checked against the tags a start publishes.
TEST(CfgDirectories, PathsBuiltOnTheStoreFollowItsFolders)
{
    SetDefaults("<defaults><uniquename>app</uniquename><entity>application</entity></defaults>");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    const std::string log = Tag(OS_CFG_TAG_LOGDIRECTORY);
    const std::string common = Tag(OS_CFG_TAG_COMMONDIRECTORY);
    const std::string model = Tag(OS_CFG_TAG_MODELDIRECTORY);
    const std::string real = Tag(OS_CFG_TAG_MODELDIRECTORYREAL);
    ASSERT_FALSE(real.empty());
    const std::string writeable = "/var/vantrel/";
    const std::string lists = writeable + "common/qescannerservice/lists/";
    const std::string filters = writeable + "common/qescannerservice/filters/";
    const auto joined = [](std::string path) {
        while (path.find("//") != std::string::npos)
            path.replace(path.find("//"), 2, "/");
        return path;
    };
    struct Case
    {
        EOSPATH id;
        std::string expected;
    };
    const Case cases[] = {
        {OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT, log},
        {OS_PATH_WRITEABLE_FILE_SHOWEXITMESSAGE, log + "/showexitmessage"},
        {OS_PATH_WRITEABLE_FOLDER_MODELDIR_CACHE, log + "/cache"},
        {OS_PATH_WRITEABLE_FILE_MODELDIR_SCANLLDCACHE, common + "/" + real + "_scanlld_cache"},
        {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS, lists + real + ".events"},
        {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST, lists + real + ".pnp.list"},
        {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER, filters + real + ".filter"},
        {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY, filters + real + ".inquiry"},
        {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_NET, filters + real + ".net"},
        {OS_PATH_READABLE_FILE_MODELDIR_WIADLL, "/opt/vantrel/" + real + "/wia.so"},
        {OS_PATH_WRITEABLE_FOLDER_MODELDIR_DATA, joined(writeable + model + "/data")},
        {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_LEGACY,
         joined(Tag(OS_CFG_TAG_ROOTPATHLEGACY) + "/" + model + "/profiles")},
        {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSOUNDS_SHARED, joined(writeable + model + "/profiles/sounds")},
        {OS_PATH_WRITEABLE_FOLDER_BRAND_SHARED, Tag(OS_CFG_TAG_ROOTPATHSHARED)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathOf(c.id), c.expected) << COsCfg::GetNameFromEospath(c.id);
    EXPECT_EQ(PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XBRANDX_XMODELDIRX_PNPLIST, "XBRANDX", "acme",
                     "XMODELDIRX", "vtx_beta"),
              "/var/acme/common/qescannerservice/lists/vtx_beta.pnp.list");
    struct stat info
    {
    };
    EXPECT_EQ(::stat((log + "/cache").c_str(), &info), 0) << "the cache folder is created";
    OsServicesStop();
}

// The log root ends after the first component that begins "log.", even with more components below it.
TEST(CfgDirectories, TheLogRootIsCutAfterItsFirstRunComponent)
{
    ::setenv("VTX_LOGDIR", "/var/keep/log.first/below", 1);
    SetDefaults("<defaults><uniquename>app</uniquename><entity>application</entity></defaults>");
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_EQ(PathOf(OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT), "/var/keep/log.first");
    EXPECT_EQ(PathOf(OS_PATH_WRITEABLE_FILE_SHOWEXITMESSAGE), "/var/keep/log.first/showexitmessage");
    OsServicesStop();
}

} // namespace
