// User, profile and program folders, and the drvlet identity a process hands on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_services.h"

namespace {

// Each call replaces the whole constants file, so only the switches in the latest text apply.
void WriteConstants(const std::string& text)
{
    std::system("mkdir -p /opt/vantrel/common");
    std::ofstream("/opt/vantrel/common/const.ini") << text;
}

TEST(CfgUsers, WithoutConstantsOnlyTheServiceBitIsSet)
{
    EXPECT_EQ(COsCfg::UseUsersFolder(true), 0);
    EXPECT_EQ(COsCfg::UseUsersFolder(false), 0);
    // Starts at the opposite value, so the check below proves that the call wrote the default.
    EOSCFGUSELOCALORROAMING where = OS_CFGUSELOCALORROAMING_ROAMING;
    COsCfg::UseUsersFolder(true, &where);
    EXPECT_EQ(where, OS_CFGUSELOCALORROAMING_LOCAL);
}

// UseUsersFolder keeps its answer for the life of the process, and these tests expect different
// answers for the same argument (false gives 0 here and 1 in the next test), so each needs a
// process of its own.
TEST(CfgUsers, AServiceNeverUsesTheUsersFolder)
{
    ::unsetenv("TERM");
    WriteConstants("UseUsersFolder=yes\nUseLocalOrRoaming=Roaming\n");
    // With TERM unset the result depends on the argument: true gives 3, both low bits, where the
    // interactive test gets 1, and false gives 0 although the file says yes.
    EXPECT_EQ(COsCfg::UseUsersFolder(true), 3);
    EXPECT_EQ(COsCfg::UseUsersFolder(false), 0);
    EOSCFGUSELOCALORROAMING where = OS_CFGUSELOCALORROAMING_LOCAL;
    COsCfg::UseUsersFolder(false, &where);
    EXPECT_EQ(where, OS_CFGUSELOCALORROAMING_ROAMING);
}

TEST(CfgUsers, AnInteractiveProcessWithTheSwitchUsesIt)
{
    WriteConstants("UseUsersFolder=YES\n");
    EXPECT_EQ(COsCfg::UseUsersFolder(true), 1);
    EXPECT_EQ(COsCfg::UseUsersFolder(false), 1);
    // The answer is kept for the life of the process.
    WriteConstants("UseUsersFolder=no\n");
    EXPECT_EQ(COsCfg::UseUsersFolder(false), 1);
}

TEST(CfgUsers, ModelFoldersDecideByTheirInstalledLibraries)
{
    EXPECT_EQ(COsCfg::UseUsersFolderForModeldir(nullptr), 1);
    EXPECT_EQ(COsCfg::UseUsersFolderForModeldir("/opt/vantrel/missing/lib/driver.so"), 1);
    std::system("mkdir -p /opt/vantrel/m0/lib /opt/vantrel/m1/lib && touch /opt/vantrel/m0/lib/driver.so "
                "/opt/vantrel/m1/lib/driver.so /opt/vantrel/m1/lib/deviceevent.so");
    EXPECT_EQ(COsCfg::UseUsersFolderForModeldir("/opt/vantrel/m0/lib/driver.so"), 0);
    // A bare model name is accepted as well as a path. m1 has deviceevent.so beside driver.so and
    // gives 1; m0 has only driver.so and gives 0.
    EXPECT_EQ(COsCfg::UseUsersFolderForModeldir("m1"), 1);
    // The setup creates only the lower-case path, yet the answer is that of m0 and not the 1 given
    // above for a missing model.
    EXPECT_EQ(COsCfg::UseUsersFolderForModeldir("/opt/Vantrel/m0/lib"), 0);
}

TEST(CfgUsers, AUsersFolderLiesInAHome)
{
    char folder[256] = {};
    // A false result does not mean an empty buffer: the path is filled in here too.
    EXPECT_FALSE(COsCfg::GetUsersFolder(nullptr, folder, sizeof folder, false, true));
    EXPECT_STREQ(folder, "/home/vtxtest/.vantrel");
    ::mkdir("/home/bob", 0755);
    ::mkdir("/home/bob/bob", 0755);
    EXPECT_TRUE(COsCfg::GetUsersFolder("bob", folder, sizeof folder, false, false));
    EXPECT_STREQ(folder, "/home/bob/bob");
}

TEST(CfgUsers, ProfilesFromTheEnvironmentWinOverTheXml)
{
    ::setenv("VTX_PROFILESDIR", "/var/profiles/mine", 1);
    COsCfg::SetVtxProfilesDir("<x><profilesdir>/var/other</profilesdir></x>");
    EXPECT_STREQ(COsCfg::GetVtxProfilesDir(), "/var/profiles/mine");
    char path[256] = {};
    // GetPath adds the stamps folder to the profiles folder, and the stat below shows that the
    // directory then exists on disk.
    ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSTAMPS_USER),
              OS_STS_SUCCESS);
    EXPECT_STREQ(path, "/var/profiles/mine/stamps");
    struct stat info
    {
    };
    EXPECT_EQ(::stat(path, &info), 0);
    EXPECT_TRUE(COsCfg::AreProfilesShared());
}

TEST(CfgUsers, AnUnexpandedProfilesTokenIsNeverCreated)
{
    COsCfg::SetVtxProfilesDir(nullptr);
    COsCfg::SetVtxProfilesDir("<x><profilesdir>/var/p/{MODELDIR}/x</profilesdir></x>");
    // Without a store the token stays.
    EXPECT_STREQ(COsCfg::GetVtxProfilesDir(), "/var/p/{MODELDIR}/x");
    char path[256] = {};
    ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER), OS_STS_SUCCESS);
    EXPECT_STREQ(path, "/var/p/{MODELDIR}/x");
    struct stat info
    {
    };
    // Looks at the part of the path before the token: GetPath returned success and the full text,
    // but not even that parent was made.
    EXPECT_NE(::stat("/var/p", &info), 0);
}

TEST(CfgUsers, NoDataSourceManagerInstalled)
{
    char path[256] = "stale";
    EXPECT_FALSE(COsCfg::GetTwainDsm(path, sizeof path, false));
    EXPECT_STREQ(path, "");
    std::system("mkdir -p /opt/vantrel/tw/lib/twaindsm && touch /opt/vantrel/tw/lib/twaindsm/libtwaindsm.so");
    EXPECT_TRUE(COsCfg::GetTwainDsm(path, sizeof path, false));
    EXPECT_STREQ(path, "/opt/vantrel/tw/lib/twaindsm/libtwaindsm.so");
}

std::string Decoded(const char* argument)
{
    const std::string text = argument;
    EXPECT_TRUE(text.starts_with("--identityb64="));
    // 14 is the length of the prefix checked above. A shorter argument would make substr throw,
    // since a failed EXPECT does not end the function.
    const std::string encoded = text.substr(14);
    // Base64 turns four characters into at most three bytes, so a buffer as long as the encoded
    // text is ample; count then cuts it to the real length.
    std::string decoded(encoded.size(), '\0');
    int count = 0;
    EXPECT_EQ(
        COsMem::ConvertFromBase64(decoded.data(), int(decoded.size()), &count, encoded.data(), int(encoded.size())),
        OS_STS_SUCCESS);
    decoded.resize(size_t(count));
    return decoded;
}

TEST(CfgUsers, DrvletIdentityAroundOneElement)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_posmem, nullptr);
    char* const identity = COsCfg::BuildDrvletIdentity("  <mode>scan</mode> ", "vtx_alpha", nullptr, nullptr, 11, 22,
                                                       "127.0.0.1", "9000", nullptr, nullptr, true, false);
    ASSERT_NE(identity, nullptr);
    const std::string xml = Decoded(identity);
    // The caller owns the returned text and must free it before OsServicesStop takes g_posmem
    // away.
    g_posmem->Free(identity, __FILE__, __LINE__);
    EXPECT_TRUE(xml.starts_with("<identity><devsave>false</devsave><appsave>true</appsave><debug>")) << xml;
    EXPECT_NE(xml.find("<modeldir>vtx_alpha</modeldir><mode>scan</mode><pidapp>11</pidapp>"
                       "<piddriverext>22</piddriverext><addr>127.0.0.1</addr><port>9000</port><brand>"),
              std::string::npos)
        << xml;
    EXPECT_TRUE(xml.ends_with("</brand></identity>")) << xml;
    EXPECT_EQ(xml.find('\t'), std::string::npos);

    char* const fresh =
        COsCfg::BuildDrvletIdentity(nullptr, "m", "key", nullptr, 1, 2, "10.0.0.1", nullptr, "81", "80", false, false);
    ASSERT_NE(fresh, nullptr);
    const std::string built = Decoded(fresh);
    g_posmem->Free(fresh, __FILE__, __LINE__);
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(built.starts_with("<identity><modeldir>m</modeldir><langid>")) << built;
    EXPECT_NE(built.find("<configkey>key</configkey><simmodel></simmodel><debug>"), std::string::npos) << built;
    // Without an element the ids 1 and 2 are ignored and this process's own id fills both tags.
    // The separate ports, 81 for reading and 80 for writing, replace the single port tag.
    EXPECT_NE(built.find("<pidapp>" + pid + "</pidapp><piddriverext>" + pid +
                         "</piddriverext><addr>10.0.0.1</addr>"
                         "<portwrite>80</portwrite><portread>81</portread><brand>"),
              std::string::npos)
        << built;
    OsServicesStop();
}

} // namespace
