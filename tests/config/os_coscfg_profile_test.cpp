// Ini profiles through the cache: reading, writing in place, the written form, freshness and the limits.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "os_coscfg.h"
#include "os_services.h"

namespace {

// Every test starts the services afresh and stops them again, so no cached entry is meant to
// outlast a test. The files in /tmp/profiles do stay behind, which is why each test uses file
// names that no other test uses.
class CfgProfile : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // A fatal failure here keeps the test body from running, so the bodies may use g_poscfg
        // without checking it.
        ASSERT_NE(g_poscfg, nullptr);
        // The result is ignored because the folder already exists from the second test on.
        mkdir("/tmp/profiles", 0777);
    }
    void TearDown() override { OsServicesStop(); }

    static std::string Path(const std::string& name) { return "/tmp/profiles/" + name; }
    static void Write(const std::string& path, const std::string& text)
    {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the next cache call looks at the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Goes round the cache and shows what is really on disk. A missing file gives an empty string
    // just as an empty file does, so checks that a file was not created use access instead.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Reads one key through the cache and checks the status. The buffer starts as "untouched", so
    // a caller that expects "" on failure also proves that ProfileGet cleared the buffer.
    std::string Get(const std::string& path, const char* section, const char* key, EOSSTS expected = OS_STS_SUCCESS)
    {
        char value[256] = "untouched";
        EXPECT_EQ(g_poscfg->ProfileGet(path.c_str(), section, key, value, sizeof value, true, false), expected)
            << section << "/" << key;
        return value;
    }
};

TEST_F(CfgProfile, ByteOrderMarkCarriageReturnsAndBlankLinesReadAsThePlainFile)
{
    Write(Path("plain.ini"), "[Main]\nKey=1\n;Key=2\nOther = 3\n[Next]\nKey=4\n");
    // The UTF-8 byte order mark stands alone on the first line, so the header comes only on the
    // second. Apart from that, the carriage returns and the blank lines, the text equals
    // plain.ini.
    Write(Path("dressed.ini"), "\xEF\xBB\xBF\r\n[Main]\r\n\r\nKey=1\r\n;Key=2\r\nOther = 3\r\n\r\n[Next]\r\nKey=4\r\n");
    EXPECT_EQ(OsCfgProfileLines(Read(Path("plain.ini"))), OsCfgProfileLines(Read(Path("dressed.ini"))));
    for (const char* name : {"plain.ini", "dressed.ini"}) {
        EXPECT_EQ(Get(Path(name), "main", "KEY"), "1") << name;
        // @N counts the lines after the section header from zero: @0 is Key=1, @1 is ;Key=2 and @2
        // is Other = 3. @3 would be the [Next] header and must fail.
        EXPECT_EQ(Get(Path(name), "MAIN", "@0"), "1") << name;
        EXPECT_EQ(Get(Path(name), "Main", "@1"), "2") << name; // comments count for @N
        // Names match without regard to case, but spaces around the equals sign count. The key is
        // "Other " with its trailing space, and its value keeps the leading one.
        EXPECT_EQ(Get(Path(name), "Main", "Other", OS_STS_FAIL), "") << name;
        EXPECT_EQ(Get(Path(name), "Main", "Other ", OS_STS_SUCCESS), " 3") << name;
        EXPECT_EQ(Get(Path(name), "Main", "@3", OS_STS_FAIL), "") << name;
        // A line number so large that it wraps round names no line, not the header or one before it.
        EXPECT_EQ(Get(Path(name), "Next", "@18446744073709551615", OS_STS_FAIL), "") << name;
        // The first line after [Next] has index 5 in the parsed lines. Adding 2^64-1 in 64 bits
        // wraps to 4, the header itself; adding 2^64-4 wraps to 1, which is Key=1 of [Main].
        // Without a range check the second would return a value from another section.
        EXPECT_EQ(Get(Path(name), "Next", "@18446744073709551612", OS_STS_FAIL), "") << name;
        EXPECT_EQ(Get(Path(name), "Next", "Key"), "4") << name;
        EXPECT_EQ(Get(Path(name), "None", "Key", OS_STS_FAIL), "") << name;
        EXPECT_EQ(Get(Path(name), "Main", "", OS_STS_FAIL), "") << name;
    }
    // A missing file has its own status, distinct from the plain failure for a missing section or
    // key.
    EXPECT_EQ(Get(Path("missing.ini"), "Main", "Key", OS_STS_FILE_NOTFOUND), "");
}

TEST_F(CfgProfile, WritesLandInPlaceAndTheWrittenFormSpacesSections)
{
    const std::string path = Path("write.ini");
    Write(path, "[A]\nOne=1\n;note\n[B]\nTwo=2\n");
    // The new key goes after the last key of its section, ahead of ;note, and "a" finds [A] rather
    // than adding a second section.
    EXPECT_EQ(g_poscfg->ProfileSet(path.c_str(), "a", "Three", "3", false), OS_STS_SUCCESS);
    EXPECT_EQ(g_poscfg->ProfileSet(path.c_str(), "B", "two", "22", false), OS_STS_SUCCESS);
    EXPECT_EQ(g_poscfg->ProfileSet(path.c_str(), "C", "Four", "4", false), OS_STS_SUCCESS);
    EXPECT_EQ(g_poscfg->ProfileFlush(path.c_str(), true, false), OS_STS_SUCCESS);
    // An existing key keeps the spelling it has in the file, so setting "two" leaves Two=22. The
    // blank line goes before ;note, not before [B], so the note stays attached to the section it
    // precedes.
    EXPECT_EQ(Read(path), "[A]\nOne=1\nThree=3\n\n;note\n[B]\nTwo=22\n\n[C]\nFour=4\n");
    EXPECT_EQ(g_poscfg->ProfileDelete(path.c_str(), "a", "ONE"), OS_STS_SUCCESS);
    // Deleting from a section that does not exist counts as success and leaves the file as it is.
    EXPECT_EQ(g_poscfg->ProfileDelete(path.c_str(), "Z", "One"), OS_STS_SUCCESS);
    // A null name flushes every cached file.
    EXPECT_EQ(g_poscfg->ProfileFlush(nullptr, true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Read(path), "[A]\nThree=3\n\n;note\n[B]\nTwo=22\n\n[C]\nFour=4\n");

    // An empty key is refused before a new section is added.
    EXPECT_EQ(g_poscfg->ProfileSet(path.c_str(), "D", "", "x", false), OS_STS_FAIL);
    EXPECT_EQ(g_poscfg->ProfileFlush(path.c_str(), true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Read(path).find("[D]"), std::string::npos);

    // A new file is created, written and then clean; other users of the machine may write it too.
    const std::string fresh = Path("fresh.ini");
    // With this mask a plain create would cut 0666 to 0644, so the check below holds only if the
    // rights are set regardless of the mask. The old mask is put back at once so that later files
    // are not affected.
    const mode_t mask = umask(022);
    EXPECT_EQ(g_poscfg->ProfileSet(fresh.c_str(), "S", "K", "V", false), OS_STS_SUCCESS);
    umask(mask);
    struct stat info
    {
    };
    // The file must exist before any flush: the set itself creates it, and the flush only fills
    // it.
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    EXPECT_EQ(g_poscfg->ProfileFlush(fresh.c_str(), true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Read(fresh), "[S]\nK=V\n");
    // Flushing a name that is not in the cache fails.
    EXPECT_EQ(g_poscfg->ProfileFlush(Path("never.ini").c_str(), true, false), OS_STS_FAIL);

    // A refused empty key creates no file.
    for (const char* key : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(g_poscfg->ProfileSet(Path("refused.ini").c_str(), "S", key, "V", false), OS_STS_FAIL);
        EXPECT_NE(access(Path("refused.ini").c_str(), F_OK), 0);
    }
}

TEST_F(CfgProfile, AnEqualValueLeavesTheEntryCleanAndAFlushRecordsTheNewTime)
{
    const std::string path = Path("clean.ini");
    Write(path, "[A]\nK=1\n");
    EXPECT_EQ(Get(path, "A", "K"), "1");
    // Set the same value, then change the file behind the cache: a clean entry reloads without complaint.
    EXPECT_EQ(g_poscfg->ProfileSet(path.c_str(), "A", "K", "1", false), OS_STS_SUCCESS);
    // The cache still holds K=1 here. Had the equal set marked the entry as changed, this outside
    // edit would collide with a pending write.
    Write(path, "[A]\nK=22\n");
    EXPECT_EQ(Get(path, "A", "K"), "22");

    // Set, flush, set, get: the second set survives, the flush having recorded the file's new time.
    EXPECT_EQ(g_poscfg->ProfileSet(path.c_str(), "A", "K", "3", false), OS_STS_SUCCESS);
    EXPECT_EQ(g_poscfg->ProfileFlush(path.c_str(), true, false), OS_STS_SUCCESS);
    EXPECT_EQ(g_poscfg->ProfileSet(path.c_str(), "A", "K", "4", false), OS_STS_SUCCESS);
    // If the flush had kept the old file time, the cache would take its own write for an outside
    // change, reload the file and return 3.
    EXPECT_EQ(Get(path, "A", "K"), "4");

    // A change on disk within the same second is seen, and unwritten changes go.
    Write(path, "[A]\nK=5\nL=6\n");
    EXPECT_EQ(Get(path, "A", "K"), "5");
    // The pending K=4 was dropped by the reload, so this flush succeeds with nothing to write and
    // must not bring it back.
    EXPECT_EQ(g_poscfg->ProfileFlush(path.c_str(), true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Read(path), "[A]\nK=5\nL=6\n");
}

TEST_F(CfgProfile, ASeventeenthFileWritesAndDropsTheSixteen)
{
    for (int i = 0; i < 16; ++i) {
        const std::string path = Path("many" + std::to_string(i) + ".ini");
        Write(path, "[A]\n");
        ASSERT_EQ(g_poscfg->ProfileSet(path.c_str(), "A", "N", std::to_string(i).c_str(), false), OS_STS_SUCCESS);
        // A set changes only the cache; the file on disk still has the bare header.
        EXPECT_EQ(Read(path), "[A]\n");
    }
    Write(Path("many16.ini"), "[A]\nN=16\n");
    // A mere read of a seventeenth file needs room too, and it must not cost the other sixteen
    // their unwritten changes.
    EXPECT_EQ(Get(Path("many16.ini"), "A", "N"), "16");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Read(Path("many" + std::to_string(i) + ".ini")), "[A]\nN=" + std::to_string(i) + "\n") << i;
}

TEST_F(CfgProfile, TheConstantIniIsCopiedOnlyForAKeyThatIsSet)
{
    const std::string user = Path("user_const.ini");
    const std::string shared = Path("shared_const.ini");
    Write(shared, "[S]\nA=1\n");
    COsCfgImpl* const store = COsCfg::StoreImpl();
    ASSERT_NE(store, nullptr);
    // Both settings point at files of this test, so the constant ini calls below work on them.
    store->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI, user.c_str(), false);
    store->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI_SHARED, shared.c_str(), false);
    EXPECT_EQ(g_poscfg->ConstIniSet("S", "", "2"), OS_STS_FAIL);
    EXPECT_NE(access(user.c_str(), F_OK), 0);
    // Nor does a value that the set refuses.
    EXPECT_EQ(g_poscfg->ConstIniSet("S", "B", std::string(9000, 'v').c_str()), OS_STS_FAIL);
    EXPECT_NE(access(user.c_str(), F_OK), 0);
    EXPECT_EQ(g_poscfg->ConstIniSet("S", "B", "2"), OS_STS_SUCCESS);
    EXPECT_EQ(g_poscfg->ConstIniFlush(false), OS_STS_SUCCESS);
    // The per-user file starts as a copy of the shared one, so A stays visible beside the new B.
    // The shared file is only read.
    EXPECT_EQ(Read(user), "[S]\nA=1\nB=2\n");
    EXPECT_EQ(Read(shared), "[S]\nA=1\n");

    // A copy that fails for want of room sets nothing: an empty per-user file would hide the shared settings.
    const std::string small = Path("small");
    mkdir(small.c_str(), 0777);
    // Mounting needs privileges. The skip leaves the test here, after the checks above have run.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    // The filler takes 61440 of 65536 bytes and leaves 4096. The shared file below has 7010 bytes,
    // so its copy starts but cannot finish, although the text is still small enough for the cache.
    Write(small + "/filler", std::string(60 * 1024, 'f'));
    Write(shared, "[S]\nA=1\n;" + std::string(7000, 'c') + "\n");
    const std::string cramped = small + "/user_const.ini";
    store->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI, cramped.c_str(), false);
    EXPECT_EQ(g_poscfg->ConstIniSet("S", "B", "3"), OS_STS_FAIL);
    EXPECT_NE(access(cramped.c_str(), F_OK), 0);
    char value[16] = {};
    // With no per-user file left behind, the read falls back to the shared one.
    EXPECT_EQ(g_poscfg->ConstIniGet("S", "A", value, sizeof value), OS_STS_SUCCESS);
    EXPECT_STREQ(value, "1");
    umount(small.c_str());
}

TEST_F(CfgProfile, AnEntryWhoseWriteFailsStaysThroughAnEviction)
{
    // The first file's folder goes away, so its write fails when a seventeenth file needs room.
    mkdir("/tmp/profiles/away", 0777);
    const std::string lost = "/tmp/profiles/away/kept.ini";
    Write(lost, "[A]\n");
    ASSERT_EQ(g_poscfg->ProfileSet(lost.c_str(), "A", "K", "kept", false), OS_STS_SUCCESS);
    for (int i = 1; i < 16; ++i) {
        const std::string path = Path("evict" + std::to_string(i) + ".ini");
        Write(path, "[A]\n");
        ASSERT_EQ(g_poscfg->ProfileSet(path.c_str(), "A", "N", std::to_string(i).c_str(), false), OS_STS_SUCCESS);
    }
    // Removing the folder makes the write fail even for root, whom permission bits would not stop.
    unlink(lost.c_str());
    rmdir("/tmp/profiles/away");
    Write(Path("evict16.ini"), "[A]\n");
    // The set succeeds although one entry cannot be written: the other fifteen are written and
    // make room.
    EXPECT_EQ(g_poscfg->ProfileSet(Path("evict16.ini").c_str(), "A", "N", "16", false), OS_STS_SUCCESS);
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(Read(Path("evict" + std::to_string(i) + ".ini")), "[A]\nN=" + std::to_string(i) + "\n") << i;
    // The unwritten change is still held: once its folder is back, a flush writes it.
    EXPECT_EQ(g_poscfg->ProfileFlush(lost.c_str(), true, false), OS_STS_FAIL);
    mkdir("/tmp/profiles/away", 0777);
    // The file was unlinked, so the flush has to create it again from the held lines, header
    // included.
    EXPECT_EQ(g_poscfg->ProfileFlush(lost.c_str(), true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Read(lost), "[A]\nK=kept\n");
    EXPECT_EQ(g_poscfg->ProfileFlush(nullptr, true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Read(Path("evict16.ini")), "[A]\nN=16\n");
}

TEST_F(CfgProfile, LimitsOfTheTextAreaRefuseChangesInsteadOfCuttingFiles)
{
    // A file longer than the area is read in part, and is not rewritten from that part.
    const std::string big = Path("big.ini");
    std::string text = "[A]\nFirst=1\n";
    // The current length is part of each key, so no two filler keys are the same.
    while (text.size() <= 9000)
        text += "Filler" + std::to_string(text.size()) + "=xxxxxxxxxxxxxxxxxxxxxxxx\n";
    Write(big, text);
    EXPECT_EQ(Get(big, "A", "First"), "1");
    EXPECT_EQ(g_poscfg->ProfileSet(big.c_str(), "A", "First", "2", false), OS_STS_FAIL);
    EXPECT_EQ(g_poscfg->ProfileDelete(big.c_str(), "A", "First"), OS_STS_FAIL);
    // The refused changes left nothing pending for big.ini, so flushing everything succeeds and
    // the file keeps its full length.
    EXPECT_EQ(g_poscfg->ProfileFlush(nullptr, true, false), OS_STS_SUCCESS);
    EXPECT_EQ(Read(big), text);

    // Growing a file past the area gives 1 and changes nothing.
    const std::string full = Path("full.ini");
    Write(full, "[A]\nK=" + std::string(8000, 'v') + "\n");
    EXPECT_EQ(g_poscfg->ProfileSet(full.c_str(), "A", "L", std::string(400, 'w').c_str(), false), OS_STS_FAIL);
    // full.ini has 8007 bytes. The refused line would add 403, this one adds 8, so its success
    // shows that the refusal used up no room.
    EXPECT_EQ(g_poscfg->ProfileSet(full.c_str(), "A", "M", "small", false), OS_STS_SUCCESS);
    EXPECT_EQ(Get(full, "A", "L", OS_STS_FAIL), "");
    // A refused value creates no file, as a refused key does not.
    EXPECT_EQ(g_poscfg->ProfileSet(Path("new.ini").c_str(), "A", "K", std::string(9000, 'v').c_str(), false),
              OS_STS_FAIL);
    EXPECT_NE(access(Path("new.ini").c_str(), F_OK), 0);
    EXPECT_EQ(g_poscfg->ProfileSet(Path("new.ini").c_str(), "A", "K", "fits", false), OS_STS_SUCCESS);
    EXPECT_EQ(Get(Path("new.ini"), "A", "K"), "fits");

    // A write that fails leaves the entry dirty and says so.
    mkdir("/tmp/profiles/gone", 0777);
    const std::string lost = "/tmp/profiles/gone/lost.ini";
    Write(lost, "[A]\n");
    EXPECT_EQ(g_poscfg->ProfileSet(lost.c_str(), "A", "K", "1", false), OS_STS_SUCCESS);
    unlink(lost.c_str());
    rmdir("/tmp/profiles/gone");
    EXPECT_EQ(g_poscfg->ProfileFlush(lost.c_str(), true, false), OS_STS_FAIL);
    // The entry is still dirty after the first failure, so flushing everything tries it again and
    // reports the failure as well.
    EXPECT_EQ(g_poscfg->ProfileFlush(nullptr, true, false), OS_STS_FAIL);
}

TEST_F(CfgProfile, AFlushFindsKeysCachedUnderTheGivenAndTheConvertedName)
{
    char root[512] = {};
    ASSERT_EQ(COsCfg::GetPath(root, sizeof root, OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY), OS_STS_SUCCESS);
    const std::string given = std::string(root) + "/vtx_alpha/settings.ini";
    mkdir((std::string(root) + "/vtx_alpha").c_str(), 0777);
    Write(given, "[Main]\n");
    char converted[512] = {};
    // The result is named after the folder below the brand root, not after the file: settings.ini
    // in vtx_alpha becomes vtx_alpha_const.ini, or the debug name when the last argument is true.
    ASSERT_EQ(g_poscfg->ProfileConvertFilename(converted, sizeof converted, given.c_str(), false), OS_STS_SUCCESS);
    EXPECT_TRUE(std::string(converted).ends_with("/vtx_alpha_const.ini")) << converted;
    char debugName[512] = {};
    ASSERT_EQ(g_poscfg->ProfileConvertFilename(debugName, sizeof debugName, given.c_str(), true), OS_STS_SUCCESS);
    EXPECT_TRUE(std::string(debugName).ends_with("/common/debug/vtx_alpha_debug.ini")) << debugName;
    char unchanged[512] = {};
    // A path outside the brand folder comes back as it is, even when the debug name is asked for.
    ASSERT_EQ(g_poscfg->ProfileConvertFilename(unchanged, sizeof unchanged, "/tmp/x.ini", true), OS_STS_SUCCESS);
    EXPECT_STREQ(unchanged, "/tmp/x.ini");
    EXPECT_EQ(g_poscfg->ProfileConvertFilename(unchanged, sizeof unchanged, "", true), OS_STS_FAIL);

    // The key is cached under the given name; the flush by that name writes it.
    EXPECT_EQ(g_poscfg->ProfileSet(given.c_str(), "Main", "Key", "1", false), OS_STS_SUCCESS);
    EXPECT_EQ(g_poscfg->ProfileFlush(given.c_str(), true, false), OS_STS_SUCCESS);
    // The text lands in the given file, not in the one with the converted name.
    EXPECT_EQ(Read(given), "[Main]\nKey=1\n");
}

TEST(CfgProfileText, TheWrittenFormRule)
{
    // Before each later header, one blank line goes after the last preceding header or line with
    // an equals sign. In the third row ;c=1 therefore stays with [a], while "plain" has no equals
    // sign and moves next to [b]. In the last row nothing of that kind precedes [a], so no blank
    // line is added.
    const struct
    {
        std::vector<std::string> lines;
        const char* written;
    } rows[] = {
        {{"[a]", "k=1", "[b]", "k=2"}, "[a]\nk=1\n\n[b]\nk=2\n"},
        {{"[a]", "[b]", "k=1"}, "[a]\n\n[b]\nk=1\n"},
        {{"[a]", "k=1", ";c=1", "plain", "[b]"}, "[a]\nk=1\n;c=1\n\nplain\n[b]\n"},
        {{"lead", "[a]", "k"}, "lead\n[a]\nk\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OsCfgProfileWrittenForm(row.lines), row.written);
        // Reading the written text back gives the same lines, so the added blank lines do not pile
        // up over repeated writes.
        EXPECT_EQ(OsCfgProfileLines(row.written), row.lines);
    }
}

} // namespace
