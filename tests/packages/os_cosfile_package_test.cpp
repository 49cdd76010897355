// The package container: entries of trees, files and names, appends in every mode, round trips with times, and
// damaged or hostile packages.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_packages_fixture.h"
#include "os_test_sandbox.h"
#include "runtime/os_base_bytes.h"

namespace {

using vtxpackagetest::PathExists;
using vtxpackagetest::ReadAll;
using vtxpackagetest::Shell;
using vtxpackagetest::WriteAll;

// Packs trees and single files through COsFile into a temporary folder, inspects the package
// bytes, and unpacks them again to compare with the source. Entries() parses a package
// independently of COsFile, so a mistake shared by its writer and its reader still shows. The
// Container fixture supplies a standard tree and thin Pack and Unpack wrappers; packing in the
// create mode replaces an existing package, which lets a test reuse one path. Damaged input,
// planted links, unreadable files and a full disk are judged both by the returned status and by
// what is left on disk.
struct Entry
{
    std::string name;
    // 1 marks a folder and 2 a file. The opening and the closing entry of a folder both have type
    // 1, so only their order tells them apart.
    uint32_t type;
    // Bytes stored behind the 304-byte entry header, without the header itself. For a file this is
    // the stored form, not the original length.
    uint64_t size;
    // Start of the entry header in the package; the first one is at 24, right behind the package
    // header.
    uint64_t offset;
};

// The entries of a package, read with the layout of the format.
std::vector<Entry> Entries(const std::string& path)
{
    const std::string bytes = ReadAll(path);
    const auto view = OsBytes(bytes.data(), bytes.size());
    std::vector<Entry> entries;
    EXPECT_EQ(bytes.substr(0, 8), "VTXPKG01");
    // The package header takes 24 bytes: magic, two 32-bit sizes (24 and 304) and the 64-bit total
    // at 16. An entry header has its size at 0, a name field of 256 bytes at 8, the type at 264
    // and two times of 16 bytes from 272. A tail shorter than 304 bytes ends the loop without an
    // error, so tests also compare the number of entries.
    for (size_t at = 24; at + 304 <= bytes.size();) {
        Entry e;
        e.offset = at;
        OsReadLe(view, at, e.size);
        e.name = std::string(bytes.c_str() + at + 8);
        OsReadLe(view, at + 264, e.type);
        entries.push_back(e);
        // Skips header and stored data: an entry at 24 with 33 stored bytes is followed by one at
        // 24 + 304 + 33 = 361.
        at += 304 + e.size;
    }
    return entries;
}

std::vector<std::string> Names(const std::vector<Entry>& entries)
{
    std::vector<std::string> names;
    for (const Entry& e : entries)
        names.push_back(e.name);
    return names;
}

class Container : public vtxpackagetest::PackageTest
{
protected:
    // Packed, this tree gives 6 entries (logs, a.txt, sub, b.log and the closings of sub and logs)
    // and a total of 11 + 70000 original bytes. Several tests expect exactly these numbers, so a
    // change here changes them too.
    std::string MakeLogs()
    {
        const std::string logs = MakeFolder("src/logs");
        MakeFolder("src/logs/sub");
        WriteAll(logs + "/a.txt", "alpha text\n");
        WriteAll(logs + "/sub/b.log", std::string(70000, 'b'));
        return logs;
    }
    // With images false, picture files are left out of the entries, apart from those the skip
    // rules keep. A null name lets the entries take the source's own name.
    EOSSTS Pack(const std::string& package, const std::string& source, EOSFILEPACKAGE mode = OS_FILEPACKAGE_CREATE,
                const char* name = nullptr, bool images = false)
    {
        COsFile file;
        return file.Package(package.c_str(), source.c_str(), images, mode, true, OS_FILECOMPRESSION_AUTO, nullptr,
                            name);
    }
    EOSSTS Unpack(const std::string& destination, const std::string& package, bool keep = false)
    {
        COsFile file;
        return file.Unpackage(destination.c_str(), package.c_str(), keep, nullptr, nullptr, false);
    }
};

TEST_F(Container, TreeGivesOpeningAndClosingEntriesAndRoundTrips)
{
    const std::string logs = MakeLogs();
    const std::string package = Path("logs.pkg");
    ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
    const auto entries = Entries(package);
    std::vector<std::string> names = Names(entries);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names.front(), "logs");
    EXPECT_EQ(names.back(), "logs");
    // sub opens and closes around its file; the order of a.txt and sub follows the listing.
    const auto sub = std::find(names.begin(), names.end(), "logs/sub");
    // find returns the first match, which is the opening entry. The fatal check keeps the next
    // lines from reading past the end.
    ASSERT_NE(sub, names.end());
    EXPECT_EQ(*(sub + 1), "logs/sub/b.log");
    EXPECT_EQ(*(sub + 2), "logs/sub");
    EXPECT_NE(std::find(names.begin(), names.end(), "logs/a.txt"), names.end());
    // The total counts the files' original bytes.
    uint64_t total = 0;
    const std::string bytes = ReadAll(package);
    OsReadLe(OsBytes(bytes.data(), bytes.size()), 16, total);
    EXPECT_EQ(total, 11u + 70000u);

    // Folder times survive the files written into them.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // Set after the tree is built, because creating b.log changes the time of its folder.
    // Unpacking faces the same order: the time of sub has to be set after b.log is written, or the
    // check below would see the current time.
    ASSERT_EQ(utimensat(AT_FDCWD, (logs + "/sub").c_str(), times, 0), 0);
    ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
    const std::string out = MakeFolder("out");
    ASSERT_EQ(Unpack(out, package), OS_STS_SUCCESS);
    EXPECT_EQ(Shell("diff -r '" + logs + "' '" + out + "/logs'"), 0);
    struct stat status
    {
    };
    ASSERT_EQ(stat((out + "/logs/sub").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1000000000);
}

// A package made by hand: a folder, a file in the small form, an empty file, the closing folder.
TEST_F(Container, HandMadePackageRestores)
{
    // Writes the low byte first whatever the byte order of the host: 304 in width 4 becomes 30 01
    // 00 00 in hexadecimal.
    const auto put = [](std::string& out, uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            out.push_back(char(value >> (8 * i)));
    };
    const auto entry = [&](std::string& out, uint64_t size, const std::string& name, uint32_t type) {
        put(out, size, 8);
        std::string field = name;
        // Pads the name with zeros to its fixed width; otherwise the type would not land at offset
        // 264.
        field.resize(256, '\0');
        out += field;
        put(out, type, 4);
        put(out, 3, 4);
        for (int twice = 0; twice < 2; ++twice) {
            // Eight 16-bit values make 16 bytes, and the two copies complete the header: 8 + 256 +
            // 4 + 4 + 32 = 304. The first value is the year and the fifth the hour, as the checks
            // at the end show.
            for (const uint16_t v : {uint16_t(2021), uint16_t(6), uint16_t(2), uint16_t(15), uint16_t(10), uint16_t(20),
                                     uint16_t(30), uint16_t(0)})
                put(out, v, 2);
        }
    };
    // The stored form of a one-byte file: 32 bytes of header (8 + 4 + 4 + 8 + 4 + 4) and then the
    // content, so the size of its entry is 33.
    std::string small = "VTXSPL01";
    put(small, 28, 4);
    put(small, 4, 4);
    put(small, 1, 8);
    put(small, 0, 4);
    put(small, 1, 4);
    small += "Q";
    std::string package = "VTXPKG01";
    put(package, 24, 4);
    put(package, 304, 4);
    // The total counts original bytes: the single Q, not the 33 bytes that store it.
    put(package, 1, 8);
    entry(package, 0, "box", 1);
    entry(package, small.size(), "box/q.txt", 2);
    package += small;
    // With size 0 the next entry header follows at once, with no small-form header in between.
    entry(package, 0, "box/none.txt", 2);
    entry(package, 0, "box", 1);
    WriteAll(Path("hand.pkg"), package);
    const std::string out = MakeFolder("out");
    ASSERT_EQ(Unpack(out, Path("hand.pkg")), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(out + "/box/q.txt"), "Q");
    EXPECT_TRUE(PathExists(out + "/box/none.txt"));
    struct stat status
    {
    };
    ASSERT_EQ(stat((out + "/box/q.txt").c_str(), &status), 0);
    struct tm utc
    {
    };
    // Converted as UTC, so the expected hour does not depend on the time zone of the machine.
    gmtime_r(&status.st_mtime, &utc);
    EXPECT_EQ(utc.tm_year + 1900, 2021);
    EXPECT_EQ(utc.tm_hour, 10);
}

TEST_F(Container, SingleFilesAndNames)
{
    WriteAll(Path("x.log"), "x content");
    WriteAll(Path("zero.txt"), "");
    const std::string package = Path("one.pkg");
    ASSERT_EQ(Pack(package, Path("x.log")), OS_STS_SUCCESS);
    // A single file packed without a name gets the prefix ./ and no folder entries.
    EXPECT_EQ(Names(Entries(package)), (std::vector<std::string>{"./x.log"}));
    ASSERT_EQ(Pack(package, Path("x.log"), OS_FILEPACKAGE_CREATE, "n"), OS_STS_SUCCESS);
    const auto named = Entries(package);
    // A given name adds an opening folder entry but no closing one, unlike a packed tree.
    EXPECT_EQ(Names(named), (std::vector<std::string>{"n", "n/x.log"}));
    EXPECT_EQ(named[0].offset, 24u);
    EXPECT_EQ(named[0].type, 1u);
    ASSERT_EQ(Pack(package, Path("zero.txt")), OS_STS_SUCCESS);
    const auto zero = Entries(package);
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].size, 0u);
    const std::string out = MakeFolder("out");
    ASSERT_EQ(Unpack(out, package), OS_STS_SUCCESS);
    EXPECT_TRUE(PathExists(out + "/zero.txt"));
    EXPECT_EQ(ReadAll(out + "/zero.txt"), "");
}

TEST_F(Container, AppendModesPlaceNewItems)
{
    const std::string logs = MakeLogs();
    const std::string tmp = MakeFolder("src/tmp");
    WriteAll(tmp + "/t.txt", "t");
    struct Case
    {
        EOSFILEPACKAGE mode;
        const char* expected;
    };
    const Case cases[] = {{OS_FILEPACKAGE_APPEND, "tmp"},
                          {OS_FILEPACKAGE_APPENDEXTRA, "logs/extra/tmp"},
                          {OS_FILEPACKAGE_APPENDLOCALLOW, "logs_locallow/tmp"},
                          {OS_FILEPACKAGE_APPENDNORMAL, "logs_normal/tmp"}};
    for (const Case& c : cases) {
        const std::string package = Path("append.pkg");
        ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
        ASSERT_EQ(Pack(package, tmp, c.mode), OS_STS_SUCCESS);
        const auto names = Names(Entries(package));
        // The whole name has to match, so logs/extra/tmp/t.txt cannot pass for the tmp/t.txt that
        // the plain append must place at the top level.
        EXPECT_NE(std::find(names.begin(), names.end(), std::string(c.expected) + "/t.txt"), names.end()) << c.expected;
        uint64_t total = 0;
        const std::string bytes = ReadAll(package);
        OsReadLe(OsBytes(bytes.data(), bytes.size()), 16, total);
        // An append adds to the total in the header: 70011 bytes from the first pack and 1 from
        // t.txt.
        EXPECT_EQ(total, 11u + 70000u + 1u);
    }
}

TEST_F(Container, ForeignAndDamagedPackagesAreLeftAlone)
{
    const std::string logs = MakeLogs();
    const std::string other = Path("notes.txt");
    WriteAll(other, "not a package at all, just some words");
    EXPECT_EQ(Pack(other, logs, OS_FILEPACKAGE_APPEND), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(other), "not a package at all, just some words");
    EXPECT_EQ(Unpack(MakeFolder("o1"), other), OS_STS_FAIL);

    const std::string package = Path("good.pkg");
    ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
    const std::string good = ReadAll(package);
    // Other header sizes, a cut entry, an entry size past the end.
    std::string sizes = good;
    // Offset 12 holds the low byte of the entry header size: 304 is 30 01 in hexadecimal, and 200
    // turns it into C8 01, which is 456.
    sizes[12] = char(200);
    // The last entry is the closing folder, a bare header of 304 bytes, of which 299 remain.
    std::string cut = good.substr(0, good.size() - 5);
    std::string huge = good;
    // Makes the first entry's size 0x7f7f7f7f7f7f7f7f, far past the end and yet positive even as a
    // signed number.
    std::memset(huge.data() + 24, 0x7f, 8);
    std::string climbing = good;
    // 13 characters and the ending zero, laid over the start of the first entry's name field.
    std::memcpy(climbing.data() + 24 + 8, "../../escaped", 14);
    for (const std::string* bad : {&sizes, &cut, &huge}) {
        WriteAll(package, *bad);
        EXPECT_EQ(Pack(package, logs, OS_FILEPACKAGE_APPEND), OS_STS_FAIL);
        EXPECT_TRUE(ReadAll(package) == *bad) << "left as it was";
    }
    for (const std::string* bad : {&cut, &huge, &climbing, &sizes}) {
        WriteAll(package, *bad);
        // From dest/inner, the name ../../escaped leads to the test folder itself, and a path that
        // climbs only one level would end in dest/escaped. Both places are checked below.
        const std::string out = MakeFolder("dest/inner");
        EXPECT_EQ(Unpack(out, package), OS_STS_FAIL);
        EXPECT_FALSE(PathExists(Path("escaped")));
        EXPECT_FALSE(PathExists(Path("dest/escaped")));
    }
    // A destination that is a file.
    WriteAll(package, good);
    WriteAll(Path("plainfile"), "f");
    EXPECT_EQ(Unpack(Path("plainfile"), package), OS_STS_FAIL);
}

TEST_F(Container, UnpackNeverDeletesTheDestinationOrFollowsALink)
{
    // A package whose first folder entry is "." would clear the destination itself.
    WriteAll(Path("x.log"), "x");
    const std::string package = Path("dot.pkg");
    // The entries become . and ./x.log, so the first folder is the destination itself.
    ASSERT_EQ(Pack(package, Path("x.log"), OS_FILEPACKAGE_CREATE, "."), OS_STS_SUCCESS);
    const std::string out = MakeFolder("keep");
    WriteAll(out + "/precious.txt", "keep me");
    ASSERT_EQ(Unpack(out, package), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(out + "/precious.txt"), "keep me");
    EXPECT_EQ(ReadAll(out + "/x.log"), "x");
    // A link planted where the first folder goes.
    const std::string logs = MakeLogs();
    ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
    const std::string victim = MakeFolder("victim");
    WriteAll(victim + "/v.txt", "v");
    const std::string linked = MakeFolder("linked");
    ASSERT_EQ(symlink(victim.c_str(), (linked + "/logs").c_str()), 0);
    EXPECT_EQ(Unpack(linked, package), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(victim + "/v.txt"), "v");
    // A link further up the first folder's way.
    ASSERT_EQ(Pack(package, logs, OS_FILEPACKAGE_CREATE, "sub/victim"), OS_STS_SUCCESS);
    const std::string above = MakeFolder("above");
    // above/sub now leads to the test folder, so above/sub/victim is the real victim folder,
    // although victim itself is no link. A check of the last path component alone would miss this.
    ASSERT_EQ(symlink(Path("").c_str(), (above + "/sub").c_str()), 0);
    EXPECT_EQ(Unpack(above, package), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(victim + "/v.txt"), "v");
}

TEST_F(Container, SkipRulesAndStandIns)
{
    const std::string logs = MakeFolder("src/logs");
    WriteAll(logs + "/photo.jpg", std::string(100, 'j'));
    WriteAll(logs + "/Thumbs.db", "t");
    WriteAll(logs + "/quiet.nolog", "q");
    WriteAll(logs + "/locked.txt", "secret");
    MakeFolder("src/logs/profiles");
    WriteAll(logs + "/profiles/stamp.png", "p");
    // Without any permission bits a normal user cannot open the file, and a text that begins with
    // the failure is stored in its place.
    chmod((logs + "/locked.txt").c_str(), 0);
    const std::string package = Path("skip.pkg");
    ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
    const auto names = Names(Entries(package));
    const auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_FALSE(has("logs/photo.jpg"));
    EXPECT_FALSE(has("logs/Thumbs.db"));
    EXPECT_FALSE(has("logs/quiet.nolog"));
    // A png is an image as well, yet under profiles it is kept.
    EXPECT_TRUE(has("logs/profiles/stamp.png"));
    ASSERT_TRUE(has("logs/locked.txt"));
    const std::string out = MakeFolder("out");
    ASSERT_EQ(Unpack(out, package), OS_STS_SUCCESS);
    if (geteuid() != 0) { // root reads the file anyway
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the status code behind it open.
        EXPECT_EQ(ReadAll(out + "/logs/locked.txt").rfind("Unable to package file: eossts=0x", 0), 0u);
    }
    // The image is left out of the entries, but not out of the total.
    uint64_t total = 0;
    const std::string bytes = ReadAll(package);
    OsReadLe(OsBytes(bytes.data(), bytes.size()), 16, total);
    // photo.jpg alone brings 100 bytes. This is a lower bound because the share of locked.txt
    // depends on whether it could be read.
    EXPECT_GE(total, 100u);
}

TEST_F(Container, AStandInIsNeverWrittenThroughAPlantedLink)
{
    // A write-only kernel setting that not even root may open for reading: it is stored as the stand-in text.
    const char* const unreadable = "/proc/sys/vm/compact_memory";
    if (access(unreadable, F_OK) != 0 || access(unreadable, R_OK) == 0)
        GTEST_SKIP() << "needs a file that cannot be read here";
    // The stand-in goes to the log folder, or to the system's temporary folder without a configuration.
    const std::string logs = MakeFolder("logs");
    char temp[512] = {};
    COsFile::GetTempDirFromOs(temp, sizeof temp);
    if (g_poscfg != nullptr)
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY, strdup(logs.c_str()), true);
    const std::string proxy = (g_poscfg != nullptr ? logs : std::string(temp)) + "/package.proxy";
    const std::string victim = Path("victim.txt");
    WriteAll(victim, "untouched");
    // symlink fails if the name already exists, and the temporary folder may still hold a file
    // from elsewhere.
    unlink(proxy.c_str());
    ASSERT_EQ(symlink(victim.c_str(), proxy.c_str()), 0);
    const std::string package = Path("proxy.pkg");
    ASSERT_EQ(Pack(package, unreadable), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(victim), "untouched");
    const std::string out = MakeFolder("out");
    ASSERT_EQ(Unpack(out, package), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(out + "/compact_memory").rfind("Unable to package file: eossts=0x", 0), 0u);
    struct stat left
    {
    };
    // lstat looks at the link itself; stat would follow it to victim.txt, which still exists.
    EXPECT_NE(lstat(proxy.c_str(), &left), 0); // the stand-in is gone afterwards
}

TEST_F(Container, DepthLimitKeepsWhatWasWritten)
{
    // Thirty nested folders fit; the thirty-first would open level 32 below the source and is refused.
    std::string deep = "src/top";
    for (int i = 0; i < 30; ++i)
        deep += "/d";
    MakeFolder(deep);
    const std::string package = Path("deep.pkg");
    ASSERT_EQ(Pack(package, Path("src/top")), OS_STS_SUCCESS);
    // The source and the 30 folders below it each have an opening and a closing entry, 62 in all.
    EXPECT_EQ(Entries(package).size(), 2u + 2u * 30u);
    MakeFolder(deep + "/d");
    EXPECT_EQ(Pack(package, Path("src/top")), OS_STS_FAIL);
    ASSERT_TRUE(PathExists(package));
    // The 31 opening entries remain and no folder is closed. The limit leaves the partial package
    // in place, whereas a folder that cannot be listed leaves no package at all.
    EXPECT_EQ(Entries(package).size(), 1u + 30u);
}

TEST_F(Container, LinksToFoldersArePassedOver)
{
    const std::string logs = MakeLogs();
    const std::string outside = MakeFolder("outside");
    WriteAll(outside + "/secret.txt", "not for the package");
    ASSERT_EQ(symlink(outside.c_str(), (logs + "/out").c_str()), 0);
    // This link leads to its own folder, so following it would go round until the depth limit.
    ASSERT_EQ(symlink(".", (logs + "/sub/loop").c_str()), 0);
    const std::string package = Path("links.pkg");
    ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
    const std::vector<std::string> names = Names(Entries(package));
    EXPECT_EQ(names.size(), 6u);
    for (const std::string& name : names)
        EXPECT_TRUE(name.find("out") == std::string::npos && name.find("loop") == std::string::npos) << name;
}

TEST_F(Container, AFolderThatCannotBeListedFailsThePackage)
{
    if (!vtxtest::RealRoot())
        GTEST_SKIP() << "needs another user's rights";
    // Another user packs a tree holding a folder only root may list; an empty folder beside it is fine.
    const std::string logs = MakeLogs();
    MakeFolder("src/logs/empty");
    MakeFolder("src/logs/closed/inner");
    WriteAll(logs + "/closed/inner/c.txt", "hidden");
    // The order counts: the recursive chown hands the whole tree to the other user, and only then
    // does closed go back to root with mode 0700.
    ASSERT_EQ(Shell("chown -R 65534:65534 '" + m_folder + "' && chmod 0777 '" + m_folder + "' && chown 0:0 '" + logs +
                    "/closed' && chmod 0700 '" + logs + "/closed'"),
              0);
    const auto packAsOther = [&](const std::string& package) {
        // Rights are dropped in a child, because the process cannot take them back and later tests
        // still need them.
        const pid_t child = fork();
        if (child == 0) {
            // The group goes first: once the user id is dropped, the process may no longer change
            // its group.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(100);
            // _exit skips the exit handlers and the buffered output that the child inherited from
            // the test process.
            _exit(int(Pack(package, logs)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_NE(packAsOther(Path("closed.pkg")), OS_STS_SUCCESS);
    EXPECT_FALSE(PathExists(Path("closed.pkg")));
    ASSERT_EQ(Shell("rm -rf '" + logs + "/closed'"), 0);
    // This success also shows that dropping the rights works; with exit status 100 the check on
    // closed.pkg would have passed just the same.
    EXPECT_EQ(packAsOther(Path("open.pkg")), OS_STS_SUCCESS);
    // The 6 entries of the standard tree and the opening and closing of empty.
    EXPECT_EQ(Entries(Path("open.pkg")).size(), 8u);
}

TEST_F(Container, FailedAppendOnAFullDiskLeavesTheOldPackage)
{
    const std::string small = MakeFolder("small");
    // The package alone lies on this 256 KiB file system. The sources and the unpacked copy stay
    // outside, so it is the writing of the package that runs out of space.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    const std::string logs = MakeLogs();
    const std::string package = small + "/logs.pkg";
    ASSERT_EQ(Pack(package, logs), OS_STS_SUCCESS);
    const std::string before = ReadAll(package);
    // Noise does not compress: 1 MiB cannot fit.
    const std::string big = MakeFolder("src/big");
    std::string noise(1 << 20, '\0');
    uint32_t seed = 1;
    for (char& c : noise) {
        // The fixed seed gives the same bytes in each run. They are taken from bits 16 to 23, as
        // the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245 + 12345;
        c = char(seed >> 16);
    }
    WriteAll(big + "/noise.bin", noise);
    EXPECT_NE(Pack(package, big, OS_FILEPACKAGE_APPEND), OS_STS_SUCCESS);
    // Compared inside EXPECT_TRUE, so that a failure does not print the binary content.
    EXPECT_TRUE(ReadAll(package) == before) << "the old package stays whole";
    const std::string out = MakeFolder("out");
    EXPECT_EQ(Unpack(out, package), OS_STS_SUCCESS);
    // A folder cannot be removed while a file system is mounted on it.
    umount(small.c_str());
}

} // namespace
