// Collecting items and writing log packages in both forms: names, skips, counts, the image folders' inner
// archives, delete-after, and what a cancel or an existing file leaves behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_coszip.h"
#include "os_packages_fixture.h"
#include "os_services.h"
#include "packages/os_cosfile_package.h"
#include "runtime/os_base_bytes.h"

namespace {

using vtxpackagetest::PathExists;
using vtxpackagetest::ReadAll;
using vtxpackagetest::Shell;
using vtxpackagetest::WriteAll;

// Collects files into an OsFilePackageDetails handle and writes them as a container or a zip, then
// checks the names, totals and files left on disk. The order of calls is PackageBegin, PackageAdd,
// PackageCreate, PackageEnd; the collected items hang on the handle, where ItemNames reads them.
// SetUp prepares the handle's size and points the log directory at a folder of the test, in which
// the dump and the inner archives appear. The form comes from shared configuration, so tests that
// depend on it choose it with ZipForm.
class LogPackage : public vtxpackagetest::PackageTest
{
protected:
    void SetUp() override
    {
        PackageTest::SetUp();
        // TearDown does not stop the services, so later tests in the same process find them
        // running and keep the same configuration.
        if (g_poscfg == nullptr)
            OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        m_logs = MakeFolder("logdir");
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY, m_logs.c_str(), false);
        details = OsFilePackageDetails{};
        // Must be set before PackageBegin, which turns down a handle with a wrong size.
        details.u64Size = OS_FILEPACKAGE_DETAILSSIZE;
    }
    void TearDown() override
    {
        // Runs after failed tests too, so a collection left open is freed before the fixture takes
        // its folders away.
        file.PackageEnd(&details);
        PackageTest::TearDown();
    }
    // "1" makes PackageCreate write a .zrlog.zip, "0" the container with the plain .zrlog ending.
    void ZipForm(bool zip)
    {
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEPACKAGEZRLOGZIP, zip ? "1" : "0", false);
    }

    // Needs a collection opened by PackageBegin. The names are copied, so the result stays valid
    // when a second begin frees the blocks.
    std::vector<std::string> ItemNames()
    {
        std::vector<std::string> names;
        for (auto& block : details.posfilepackagedata->blocks) {
            // Only the first u32Used entries of a block are filled.
            for (uint32_t i = 0; i < block->u32Used; ++i)
                names.emplace_back(block->aItems[i].szName);
        }
        return names;
    }
    // Two folders with one file each. Collected, they give five names, because the subfolder is
    // listed again after its content.
    std::string MakeLogs()
    {
        const std::string logs = MakeFolder("src/logs");
        MakeFolder("src/logs/sub");
        WriteAll(logs + "/a.txt", "a");
        WriteAll(logs + "/sub/b.log", "bb");
        return logs;
    }

    COsFile file;
    OsFilePackageDetails details{};
    std::string m_logs;
};

TEST_F(LogPackage, HandlesMustHoldTheirSize)
{
    OsFilePackageDetails bad{};
    // Any size other than OS_FILEPACKAGE_DETAILSSIZE is refused by each of the three calls.
    bad.u64Size = 300;
    EXPECT_EQ(file.PackageBegin(&bad, false, nullptr, nullptr), OS_STS_BADARG);
    EXPECT_EQ(file.PackageAdd(&bad, "/tmp", nullptr, true, false), OS_STS_BADARG);
    EXPECT_EQ(file.PackageCreate(&bad, Path("x.zrlog").c_str(), false), OS_STS_BADARG);
    EXPECT_EQ(file.PackageBegin(nullptr, false, nullptr, nullptr), OS_STS_BADARG);
    file.PackageEnd(nullptr);
    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(file.PackageAdd(&details, "", nullptr, true, false), OS_STS_BADARG);
    // A second begin frees the first collection; a handle that holds garbage is never trusted.
    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    OsFilePackageDetails forged{};
    forged.u64Size = OS_FILEPACKAGE_DETAILSSIZE;
    // The size is right here, so only the pointer can give the handle away. 0x1000 is not the
    // address of a collection, and the calls must refuse it without following it. PackageEnd does
    // not free it either, but sets it to null.
    forged.posfilepackagedata = reinterpret_cast<OsFilePackageData*>(uintptr_t(0x1000));
    EXPECT_EQ(file.PackageAdd(&forged, "/tmp", nullptr, true, false), OS_STS_BADARG);
    EXPECT_EQ(file.PackageCreate(&forged, Path("f.zrlog").c_str(), false), OS_STS_BADARG);
    file.PackageEnd(&forged);
    EXPECT_EQ(forged.posfilepackagedata, nullptr);
}

TEST_F(LogPackage, CollectedNames)
{
    const std::string logs = MakeLogs();
    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageAdd(&details, logs.c_str(), nullptr, true, false), OS_STS_SUCCESS);
    auto names = ItemNames();
    // logs, logs/a.txt, logs/sub, logs/sub/b.log and logs/sub again.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "logs");
    // Looked up by name, because the order of a.txt and sub depends on how the folder is read. The
    // search finds the opening entry; the file and the closing entry follow it directly.
    const auto sub = std::find(names.begin(), names.end(), "logs/sub");
    ASSERT_NE(sub, names.end());
    EXPECT_EQ(*(sub + 1), "logs/sub/b.log");
    EXPECT_EQ(*(sub + 2), "logs/sub");

    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageAdd(&details, logs.c_str(), "pkg", true, false), OS_STS_SUCCESS);
    names = ItemNames();
    EXPECT_EQ(names[0], "pkg");
    EXPECT_EQ(names[1], "pkg/logs");
    // The prefix folder exists only in the package, so its item has no source path on disk.
    EXPECT_EQ(details.posfilepackagedata->blocks[0]->aItems[0].szSource[0], '\0');
    file.PackageEnd(&details);

    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageAdd(&details, (logs + "/a.txt").c_str(), nullptr, false, false), OS_STS_SUCCESS);
    // A single file added without a prefix is placed under "./".
    EXPECT_EQ(ItemNames(), (std::vector<std::string>{"./a.txt"}));
    EXPECT_NE(file.PackageAdd(&details, Path("missing").c_str(), nullptr, false, false), OS_STS_SUCCESS);
}

TEST_F(LogPackage, SkipsAndCounts)
{
    const std::string top = MakeFolder("src/top");
    MakeFolder("src/top/Profiles/inner");
    MakeFolder("src/top/keep/profiles");
    MakeFolder("src/top/images");
    WriteAll(top + "/thumbs.db", "t");
    WriteAll(top + "/DESKTOP.INI", "d");
    WriteAll(top + "/photo.jpg", "j");
    WriteAll(top + "/keep/profiles/stamp.png", "s");
    WriteAll(top + "/Profiles/inner/x.txt", "x");
    WriteAll(top + "/images/p.tif", "1234");
    // Any depth: every "profiles" folder stays out.
    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    // PackageAdd reads the skip list, so it has to be filled before that call. Case does not
    // matter: "Profiles" also keeps out keep/profiles.
    details.aSkip[0].u32Depth = OS_FILEPACKAGE_ANYDEPTH;
    std::strcpy(details.aSkip[0].szName, "Profiles");
    ASSERT_EQ(file.PackageAdd(&details, top.c_str(), nullptr, true, false), OS_STS_SUCCESS);
    auto names = ItemNames();
    // Holds names by reference, so it also answers for the second list once names is assigned
    // again.
    const auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_FALSE(has("top/thumbs.db"));
    EXPECT_FALSE(has("top/DESKTOP.INI"));
    EXPECT_FALSE(has("top/photo.jpg"));
    EXPECT_FALSE(has("top/Profiles"));
    EXPECT_FALSE(has("top/keep/profiles/stamp.png"));
    // Depth 0: only the folders listed directly inside the added one.
    ASSERT_EQ(file.PackageBegin(&details, true, nullptr, nullptr), OS_STS_SUCCESS);
    // The folder "Profiles" lies directly in the added one and is dropped, while keep/profiles is
    // one level deeper and stays.
    details.aSkip[0].u32Depth = 0;
    std::strcpy(details.aSkip[0].szName, "profiles");
    ASSERT_EQ(file.PackageAdd(&details, top.c_str(), nullptr, true, false), OS_STS_SUCCESS);
    names = ItemNames();
    EXPECT_FALSE(has("top/Profiles/inner/x.txt"));
    EXPECT_TRUE(has("top/keep/profiles/stamp.png"));
    EXPECT_TRUE(has("top/photo.jpg")) << "taken with the images flag";
    // A file under .../images/... counts twice.
    const OsFilePackageProgress& progress = details.posfilepackagedata->progress;
    uint32_t items = 0;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < details.posfilepackagedata->blocks[0]->u32Used; ++i) {
        const OsFilePackageItem& item = details.posfilepackagedata->blocks[0]->aItems[i];
        // The slashes on both sides match only what lies inside a folder of exactly that name, so
        // the entry for the images folder itself counts once.
        const int weight = std::string(item.szSource).find("/images/") != std::string::npos ? 2 : 1;
        items += uint32_t(weight);
        bytes += item.u64Size * uint64_t(weight);
    }
    // The totals are worked out again from the items, so they must agree with what PackageAdd
    // summed up while collecting.
    EXPECT_EQ(progress.u32TotalItems, items);
    EXPECT_EQ(progress.u64TotalBytes, bytes);
    EXPECT_EQ(bytes, 1u + 1u + 4u * 2u) << "photo, stamp, and the image twice";
}

TEST_F(LogPackage, LinksToFoldersAreNotEntered)
{
    const std::string logs = MakeLogs();
    const std::string outside = MakeFolder("outside");
    WriteAll(outside + "/keep.txt", "must survive");
    // Delete-after is on in this test. If the link were entered, keep.txt would be collected and
    // then removed from a folder that was never added.
    ASSERT_EQ(symlink(outside.c_str(), (logs + "/link").c_str()), 0);
    ZipForm(false);
    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageAdd(&details, logs.c_str(), nullptr, true, true), OS_STS_SUCCESS);
    // The marked files are removed here, after they have been stored; PackageAdd only marks them.
    ASSERT_EQ(file.PackageCreate(&details, Path("out.zrlog").c_str(), false), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(outside + "/keep.txt"), "must survive");
    EXPECT_FALSE(PathExists(logs + "/a.txt")) << "marked and stored, so deleted";
    EXPECT_TRUE(PathExists(logs + "/sub")) << "folders stay";
}

TEST_F(LogPackage, ContainerFormNamesAndOverwrite)
{
    const std::string logs = MakeLogs();
    ZipForm(false);
    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageAdd(&details, logs.c_str(), nullptr, true, false), OS_STS_SUCCESS);
    // The form decides the ending, not the name asked for: ".zrlog.zip" becomes ".zrlog" for a
    // container.
    ASSERT_EQ(file.PackageCreate(&details, Path("x.zrlog.zip").c_str(), false), OS_STS_SUCCESS);
    EXPECT_TRUE(PathExists(Path("x.zrlog")));
    EXPECT_FALSE(PathExists(Path("x.zrlog.zip")));
    EXPECT_EQ(ReadAll(Path("x.zrlog")).substr(0, 8), "VTXPKG01");
    // The final name exists: without overwrite nothing is replaced.
    const std::string before = ReadAll(Path("x.zrlog"));
    // The same collection can be written again without a new PackageAdd. The check has to look at
    // the final name, since the name passed in does not exist.
    EXPECT_EQ(file.PackageCreate(&details, Path("x.zrlog.zip").c_str(), false), OS_STS_FILE_ALREADYEXISTS);
    EXPECT_TRUE(ReadAll(Path("x.zrlog")) == before);
    EXPECT_EQ(file.PackageCreate(&details, Path("x.zrlog.zip").c_str(), true), OS_STS_SUCCESS);
    // Its content restores.
    const std::string out = MakeFolder("out");
    ASSERT_EQ(file.Unpackage(out.c_str(), Path("x.zrlog").c_str(), false, nullptr, nullptr, true), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(out + "/logs/sub/b.log"), "bb");
    // The dump goes to the log directory configured in SetUp, and its lines end with CR LF.
    EXPECT_NE(ReadAll(m_logs + "/ospackagedump.txt").find(" szFilename...............logs/sub/b.log\r\n"),
              std::string::npos);
}

EOSSTS CancelAll(OsFilePackageProgress*)
{
    return OS_STS_CANCEL;
}

TEST_F(LogPackage, CancelLeavesNoPackageAndDeletesNothing)
{
    const std::string logs = MakeLogs();
    for (const bool zip : {false, true}) {
        ZipForm(zip);
        // The callback is given at the beginning but ends the work only in PackageCreate;
        // PackageAdd still succeeds.
        ASSERT_EQ(file.PackageBegin(&details, false, CancelAll, nullptr), OS_STS_SUCCESS);
        ASSERT_EQ(file.PackageAdd(&details, logs.c_str(), nullptr, true, true), OS_STS_SUCCESS);
        EXPECT_EQ(file.PackageCreate(&details, Path("c.zrlog").c_str(), false), OS_STS_CANCEL);
        EXPECT_FALSE(PathExists(Path("c.zrlog")));
        EXPECT_FALSE(PathExists(Path("c.zrlog.zip")));
        // The files were added with delete-after, yet they stay, because nothing was stored.
        EXPECT_TRUE(PathExists(logs + "/a.txt"));
    }
}

TEST_F(LogPackage, ZipFormWithAnImageFolder)
{
    VTX_REQUIRE_TOOL("unzip");
    const std::string logs = MakeFolder("src/logs");
    MakeFolder("src/logs/images");
    // A name that merely starts with "images" is not an image folder, so its file must appear in
    // the outer archive as it is.
    MakeFolder("src/logs/images2");
    WriteAll(logs + "/a.log", "a log");
    WriteAll(logs + "/images/p.jpg", "jpeg bytes");
    WriteAll(logs + "/images2/q.jpg", "not in images");
    ZipForm(true);
    ASSERT_EQ(file.PackageBegin(&details, true, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageAdd(&details, logs.c_str(), nullptr, true, true), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageCreate(&details, Path("x.zrlog").c_str(), false), OS_STS_SUCCESS);
    const std::string zip = Path("x.zrlog.zip");
    // Here the ending is added: x.zrlog was asked for and x.zrlog.zip is written. Its entries lie
    // in a folder named after the package, "x/".
    ASSERT_TRUE(PathExists(zip));
    std::string listing;
    ASSERT_EQ(Shell("unzip -Z1 " + zip, &listing), 0) << listing;
    EXPECT_NE(listing.find("x/logs/a.log"), std::string::npos) << listing;
    EXPECT_NE(listing.find("x/logs/images.zrlog.zip"), std::string::npos) << listing;
    EXPECT_NE(listing.find("x/logs/images2/q.jpg"), std::string::npos) << listing;
    // The picture may appear only inside images.zrlog.zip, which takes the place of the whole
    // folder.
    EXPECT_EQ(listing.find("p.jpg"), std::string::npos) << listing;
    EXPECT_FALSE(PathExists(m_logs + "/images.zrlog.zip")) << "the inner archive is removed once stored";
    EXPECT_FALSE(PathExists(logs + "/images/p.jpg")) << "delete-after, once stored";
    // The inner archive holds p.jpg, and stays packed off the maker's network.
    const std::string out = MakeFolder("out");
    ASSERT_EQ(file.Unpackage(out.c_str(), zip.c_str(), false, nullptr, nullptr, false), OS_STS_SUCCESS);
    ASSERT_TRUE(PathExists(out + "/x/logs/images.zrlog.zip"));
    ASSERT_EQ(Shell("unzip -Z1 " + out + "/x/logs/images.zrlog.zip", &listing), 0) << listing;
    EXPECT_NE(listing.find("images/p.jpg"), std::string::npos) << listing;
    EXPECT_EQ(ReadAll(out + "/x/logs/a.log"), "a log");
}

TEST_F(LogPackage, ItemTypesGiveEntryComments)
{
    const std::string logs = MakeFolder("src/logs");
    MakeFolder("src/logs/logviewer");
    // None of these three files is a real archive, so the types can come only from their names and
    // folders.
    WriteAll(logs + "/scannertrace.zrlog.zip", "trace");
    WriteAll(logs + "/x.zrlog.zip", "service");
    WriteAll(logs + "/logviewer/v.zrlog.zip", "viewer");
    ZipForm(true);
    ASSERT_EQ(file.PackageBegin(&details, false, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageAdd(&details, logs.c_str(), nullptr, true, false), OS_STS_SUCCESS);
    ASSERT_EQ(file.PackageCreate(&details, Path("t.zrlog").c_str(), false), OS_STS_SUCCESS);
    const std::string bytes = ReadAll(Path("t.zrlog.zip"));
    // In a zip's central directory the comment follows the entry name when no extra field lies
    // between them, so one search for both texts proves that they belong together.
    EXPECT_NE(bytes.find("scannertrace.zrlog.zip{'type':'7','brand':'Vantrel'"), std::string::npos);
    EXPECT_NE(bytes.find("x.zrlog.zip{'type':'5','brand':'Vantrel'"), std::string::npos);
    // The same ending inside the logviewer folder gets no type comment.
    EXPECT_EQ(bytes.find("v.zrlog.zip{'type'"), std::string::npos);
    EXPECT_NE(bytes.find("viewer"), std::string::npos) << "stored, not deflated";
}

TEST_F(LogPackage, ScrambledSingleFiles)
{
    const std::string path = Path("scrambled.bin");
    const std::string text = "settings that should not be read at a glance\n";
    ASSERT_EQ(COsFile::WriteFileEncrypted(path.c_str(), text.c_str(), false, true, -1, text.size()), OS_STS_SUCCESS);
    const std::string stored = ReadAll(path);
    EXPECT_EQ(stored.find("settings"), std::string::npos);
    // A zip begins with the bytes "PK", so when the whole file is reversed they come last and read
    // "KP".
    EXPECT_EQ(stored.substr(stored.size() - 2), "KP") << "a zip archive, reversed";
    char* content = nullptr;
    size_t count = 0;
    // The buffer is allocated by the call and belongs to the caller, who returns it through
    // g_posmem. The count gives its length for building the string.
    ASSERT_EQ(COsFile::ReadFileEncrypted(path.c_str(), &content, false, 0, &count, -1), OS_STS_SUCCESS);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(std::string(content, count), text);
    g_posmem->Free(content, __FILE__, __LINE__);
    // grep succeeds only when the count line is exactly 0, so any entry left in the log directory,
    // hidden ones included, fails the check.
    EXPECT_EQ(Shell("ls -A '" + m_logs + "' | wc -l | grep -qx 0"), 0) << "temporary files are gone";
    WriteAll(path, "garbage");
    EXPECT_NE(COsFile::ReadFileEncrypted(path.c_str(), &content, true, 0, &count, -1), OS_STS_SUCCESS);
}

} // namespace
