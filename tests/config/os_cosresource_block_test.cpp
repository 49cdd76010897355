// The resource reader against blocks appended to a file, held in an ELF section (also after strip), and
// damaged in every field that comes from the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "os_cosmem.h"
#include "os_cosresource.h"
#include "os_cosusb.h"
#include "os_test_sandbox.h"
#include "../xml/os_cosjson_tracker.h"
#include "config/os_cosresource_static.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One directory entry: 32 bytes of name, then three 8-byte little-endian numbers at 32 (offset),
// 40 (size) and 48 (flags).
constexpr size_t kEntry = 56;
// 64 entries make 3584 bytes. The last one, entry 63, is the marker, which leaves 63 for
// resources.
constexpr size_t kDirectory = 64 * kEntry;

struct Resource
{
    std::string name;
    std::string data;
};

// Writes eight bytes whatever the field's real width, so at + 8 must lie within the buffer and the
// bytes after a narrower field are overwritten too.
void PutLe(Bytes& out, size_t at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[at + i] = uint8_t(value >> (8 * i));
}

// A block as the build writes it: data back to back, used entries packed at the high end.
Bytes MakeBlock(const std::vector<Resource>& resources, bool relative = true, uint64_t absoluteBase = 0)
{
    Bytes block;
    std::vector<uint64_t> offsets;
    for (const Resource& r : resources) {
        offsets.push_back(block.size());
        block.insert(block.end(), r.data.begin(), r.data.end());
    }
    const size_t directory = block.size();
    block.resize(directory + kDirectory, 0);
    // With four resources the entries are 59 to 62, directly below the marker; the lower ones stay
    // zero and count as unused.
    const size_t first = 63 - resources.size();
    for (size_t i = 0; i < resources.size(); ++i) {
        const size_t at = directory + (first + i) * kEntry;
        // Copies no terminator: the zeroed directory supplies it, so a name may have at most 31
        // characters.
        std::memcpy(&block[at], resources[i].name.data(), resources[i].name.size());
        // A relative offset counts from the start of the block, an absolute one from the start of
        // the file, so the absolute form is right only if the block really lands at absoluteBase.
        PutLe(block, at + 32, relative ? offsets[i] : absoluteBase + offsets[i]);
        PutLe(block, at + 40, resources[i].data.size());
    }
    const size_t marker = directory + 63 * kEntry;
    std::memcpy(&block[marker], "@!@vtx@!@", 9);
    // A relative block records its own full length here and sets the flag below, which lets a
    // reader go back from the marker to the first data byte. An absolute block has zero in both.
    PutLe(block, marker + 40, relative ? block.size() : 0);
    PutLe(block, marker + 48, relative ? 1 : 0);
    return block;
}

// In one read: the built library is large, and a byte-wise copy crawls under the thread sanitizer.
Bytes ReadAll(const std::string& path)
{
    // Opening at the end makes tellg give the file size. A file that cannot be opened yields an
    // empty vector, so callers that depend on the content check the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    Bytes bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Returns the tool's exit status, 127 if it could not be started and -1 if a signal ended it. The
// list must not be empty, since its first word names the program to run.
int RunTool(const std::vector<std::string>& words)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& w : words)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit ends the child without running the exit handlers
        // or flushing the stream buffers it inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ResourceBlock : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart, and the counter
        // separates the tests within one process.
        m_dir = "/tmp/resource-" + std::to_string(getpid()) + "-" + std::to_string(s_next++);
        ASSERT_EQ(mkdir(m_dir.c_str(), 0755), 0);
        m_elf = ReadAll("/bin/true");
        ASSERT_GT(m_elf.size(), 1000u);
    }
    // TearDown runs before the fixture's members are destroyed, so the reader's static data is
    // cleaned up while m_tracker still exists.
    void TearDown() override { OsResourceCleanupStatic(); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // The block starts exactly at m_elf.size(), a figure the offset checks rely on. Using a name
    // again replaces the earlier file.
    std::string Appended(const std::string& name, const Bytes& block)
    {
        Bytes file = m_elf;
        file.insert(file.end(), block.begin(), block.end());
        WriteAll(Path(name), file);
        return Path(name);
    }

    // Puts the block into a section of its own that is not marked for loading into memory. The
    // tool's result is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::string InSection(const std::string& name, const Bytes& block)
    {
        WriteAll(Path(name + ".block"), block);
        WriteAll(Path(name), m_elf);
        EXPECT_EQ(RunTool({"objcopy", "--add-section", ".vtxvtxvtx=" + Path(name + ".block"), "--set-section-flags",
                           ".vtxvtxvtx=contents,readonly", Path(name)}),
                  0);
        return Path(name);
    }

    // Every failure gives the same text, so tests that care which status came back call Open
    // themselves. The data is copied out before the local resource is destroyed.
    std::string Text(const std::string& file, const char* name)
    {
        COsResource resource;
        if (resource.Open(file.c_str(), name) != OS_STS_SUCCESS)
            return "<none>";
        return std::string(static_cast<const char*>(resource.GetPointer()), resource.GetSize());
    }

    static inline int s_next = 0;
    std::string m_dir;
    Bytes m_elf;
    // The order matters: tests use index 1 for DEVICECONFIG and 2 for VERSION, and expect BRAND in
    // the last entry, 62. VERSIONSIMPLE stands before VERSION, so a lookup that matched only the
    // beginning of a name would return the wrong data. The data takes 8 + 38 + 8 + 39 = 93 bytes,
    // and the whole block 3677.
    const std::vector<Resource> m_resources = {{"VERSIONSIMPLE", "17110000"},
                                               {"DEVICECONFIG", "<deviceconfig><common/></deviceconfig>"},
                                               {"VERSION", "09120000"},
                                               {"BRAND", "<brand><master>vantrel</master></brand>"}};
};

TEST_F(ResourceBlock, AppendedAndSectionBlocksReadAlike)
{
    const Bytes block = MakeBlock(m_resources);
    const std::string appended = Appended("appended.so", block);
    const std::string section = InSection("section.so", block);
    for (const std::string& file : {appended, section}) {
        EXPECT_EQ(Text(file, "DEVICECONFIG"), "<deviceconfig><common/></deviceconfig>") << file;
        // Names compare ignoring case.
        EXPECT_EQ(Text(file, "devIceConfig"), "<deviceconfig><common/></deviceconfig>") << file;
        EXPECT_EQ(Text(file, "VERSION"), "09120000") << file;
        EXPECT_EQ(Text(file, "BRAND"), "<brand><master>vantrel</master></brand>") << file;
        EXPECT_EQ(Text(file, "MISSING"), "<none>") << file;
    }
    // The offset is where the data lies in the file.
    COsResource resource;
    ASSERT_EQ(resource.Open(appended.c_str(), "VERSION"), OS_STS_SUCCESS);
    // Two resources lie in front of VERSION, with 8 and 38 bytes, so its data begins 46 bytes into
    // the block.
    EXPECT_EQ(resource.GetOffset(), m_elf.size() + 8 + m_resources[1].data.size());
    const Bytes bytes = ReadAll(appended);
    EXPECT_EQ(std::memcmp(&bytes[resource.GetOffset()], "09120000", 8), 0);
    // The object still holds VERSION, so a second Open is refused until Close is called.
    EXPECT_EQ(resource.Open(appended.c_str(), "BRAND"), OS_STS_FAIL) << "one resource at a time";
    resource.Close();
    EXPECT_EQ(resource.Open(appended.c_str(), nullptr), OS_STS_BADARG);
}

TEST_F(ResourceBlock, SectionSurvivesStrip)
{
    const std::string file = InSection("stripped.so", MakeBlock(m_resources));
    ASSERT_EQ(RunTool({"strip", file}), 0);
    EXPECT_EQ(Text(file, "VERSIONSIMPLE"), "17110000");
    EXPECT_EQ(Text(file, "DEVICECONFIG"), "<deviceconfig><common/></deviceconfig>");
    // Appended bytes do not survive strip: that is why the build uses the section.
    const std::string appended = Appended("appended.so", MakeBlock(m_resources));
    ASSERT_EQ(RunTool({"strip", appended}), 0);
    EXPECT_EQ(Text(appended, "VERSION"), "<none>");
}

TEST_F(ResourceBlock, RelativeAndAbsoluteOffsetsGiveTheSameResult)
{
    const std::string relative = Appended("relative.so", MakeBlock(m_resources, true));
    // The base is the size of the ELF file because Appended places the block directly behind it.
    const std::string absolute = Appended("absolute.so", MakeBlock(m_resources, false, m_elf.size()));
    for (const char* name : {"VERSIONSIMPLE", "DEVICECONFIG", "VERSION", "BRAND"}) {
        COsResource a;
        COsResource b;
        ASSERT_EQ(a.Open(relative.c_str(), name), OS_STS_SUCCESS);
        ASSERT_EQ(b.Open(absolute.c_str(), name), OS_STS_SUCCESS);
        // Both forms must resolve to the same position in the file: the relative offset has the
        // block's start added, the absolute one is already complete.
        EXPECT_EQ(a.GetOffset(), b.GetOffset()) << name;
        EXPECT_EQ(a.GetSize(), b.GetSize()) << name;
        EXPECT_EQ(std::memcmp(a.GetPointer(), b.GetPointer(), a.GetSize()), 0) << name;
    }
}

TEST_F(ResourceBlock, FilesWithoutABlockOrOfUnknownKind)
{
    WriteAll(Path("plain.so"), m_elf);
    COsResource resource;
    // A recognised module without a block gives NODATA, while a missing file or one of unknown
    // kind gives FAIL.
    EXPECT_EQ(resource.Open(Path("plain.so").c_str(), "VERSION"), OS_STS_NODATA);
    EXPECT_EQ(resource.Open(Path("missing.so").c_str(), "VERSION"), OS_STS_FAIL);
    // 63 bytes is one less than the header of a 64-bit ELF file.
    WriteAll(Path("short.bin"), Bytes(63, 0x7F));
    EXPECT_EQ(resource.Open(Path("short.bin").c_str(), "VERSION"), OS_STS_FAIL);
    WriteAll(Path("text.txt"), Bytes(4096, 'a'));
    EXPECT_EQ(resource.Open(Path("text.txt").c_str(), "VERSION"), OS_STS_FAIL);
    char architecture[16];
    EXPECT_EQ(COsResource::GetFileType(Path("plain.so").c_str(), architecture, sizeof architecture, false),
              OS_CFGOSPLATFORM_ELF);
    EXPECT_STREQ(architecture, "x64");
    // A named pipe is no module: it is refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo(Path("pipe.so").c_str(), 0600), 0);
    EXPECT_EQ(COsResource::GetFileType(Path("pipe.so").c_str(), architecture, sizeof architecture, true),
              OS_CFGOSPLATFORM_UNKNOWN);
    EXPECT_EQ(resource.Open(Path("pipe.so").c_str(), "VERSION"), OS_STS_FAIL);

    // A Windows executable opens with nothing in it; its header offset points far outside the file.
    Bytes windows(128, 0);
    windows[0] = 'M';
    windows[1] = 'Z';
    // Offset 60 of a Windows executable holds the position of its PE header. This one is far
    // beyond the 128 bytes present, so the platform is still recognised from the first two letters
    // but the architecture stays unknown.
    PutLe(windows, 60, 0xFFFFFFF0u);
    WriteAll(Path("tool.exe"), windows);
    EXPECT_EQ(COsResource::GetFileType(Path("tool.exe").c_str(), architecture, sizeof architecture, true),
              OS_CFGOSPLATFORM_WINDOWS);
    EXPECT_STREQ(architecture, "unknown");
    // Success does not guarantee data here: the size is 0 and the pointer is null, so callers must
    // check before they use it.
    ASSERT_EQ(resource.Open(Path("tool.exe").c_str(), "VERSION"), OS_STS_SUCCESS);
    EXPECT_EQ(resource.GetSize(), 0u);
    EXPECT_EQ(resource.GetPointer(), nullptr);
    char name[64];
    EXPECT_EQ(resource.FindFirst(Path("tool.exe").c_str(), name, sizeof name), OS_STS_ENDOFLIST);
    Bytes pe(128, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    // The PE header is placed at 64, which puts the machine field at 68, behind the four signature
    // bytes. The bytes 0x64 0x86 read as 0x8664, the number for x64. PutLe also clears 64 to 67,
    // so the field is set afterwards.
    PutLe(pe, 60, 64);
    pe[68] = 0x64;
    pe[69] = 0x86;
    WriteAll(Path("tool64.exe"), pe);
    EXPECT_EQ(COsResource::GetFileType(Path("tool64.exe").c_str(), architecture, sizeof architecture, true),
              OS_CFGOSPLATFORM_WINDOWS);
    EXPECT_STREQ(architecture, "x64");
}

TEST_F(ResourceBlock, DamagedBlocksFailWithoutReadingOutside)
{
    const Bytes good = MakeBlock(m_resources);
    const size_t directory = good.size() - kDirectory;
    const size_t marker = directory + 63 * kEntry;
    // BRAND is the last resource and therefore sits in entry 62, just below the marker.
    const size_t brand = directory + 62 * kEntry;
    struct Damage
    {
        const char* what;
        size_t at;
        uint64_t value;
    };
    // Each case overwrites one 8-byte number of a good block of 3677 bytes. In the last one BRAND
    // keeps its offset 54 and gets the size 2^64 - 5; their sum wraps around to 49, which would
    // pass a check that merely adds the two and compares with the block length.
    const Damage damages[] = {
        {"block longer than the file", marker + 40, uint64_t(1) << 40},
        {"block shorter than its directory", marker + 40, 100},
        {"offset outside the block", brand + 32, uint64_t(1) << 33},
        {"size outside the block", brand + 40, 1 << 20},
        {"offset and size wrapping around", brand + 40, ~uint64_t(0) - 4},
    };
    for (const Damage& damage : damages) {
        for (bool inSection : {false, true}) {
            Bytes bad = good;
            PutLe(bad, damage.at, damage.value);
            const std::string file = inSection ? InSection("bad.so", bad) : Appended("bad.so", bad);
            // Every round uses the same file name, so a directory remembered from the round before
            // must be dropped first.
            OsResourceCleanupStatic();
            COsResource resource;
            OsResourceFooter footer[64];
            EXPECT_EQ(resource.LoadFooter(file.c_str(), nullptr, footer, nullptr, nullptr, nullptr, nullptr, nullptr),
                      OS_STS_FAIL)
                << damage.what << (inSection ? " (section)" : " (appended)");
            // LoadFooter reports the damage as FAIL, but Open turns it into NODATA, the same
            // answer as for a module without a block.
            EXPECT_EQ(resource.Open(file.c_str(), "BRAND"), OS_STS_NODATA) << damage.what;
        }
    }
    // A name without its terminator.
    Bytes unterminated = good;
    // Fills all 32 name bytes so that no zero is left. The entry asked for below is VERSION, which
    // is intact: one bad entry makes the whole directory unusable.
    std::memset(&unterminated[brand], 'N', 32);
    COsResource resource;
    EXPECT_EQ(resource.Open(Appended("noname.so", unterminated).c_str(), "VERSION"), OS_STS_NODATA);
    // A section whose marker is missing.
    Bytes noMarker = good;
    // Clears just the nine marker characters. Finding the section by its name is not enough; the
    // marker must be in it.
    std::memset(&noMarker[marker], 0, 9);
    EXPECT_EQ(resource.LoadFooter(InSection("nomarker.so", noMarker).c_str(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
              OS_STS_FAIL);
    // A block cut off at the front: the marker claims more than the file holds.
    Bytes cut(good.begin() + long(directory), good.end());
    // The file holds the 3584 directory bytes alone, while the marker still says 3677, and there
    // is no ELF header in front.
    WriteAll(Path("cut.bin"), cut);
    EXPECT_EQ(resource.Open(Path("cut.bin").c_str(), "VERSION"), OS_STS_FAIL);
}

TEST_F(ResourceBlock, ListingNamesAndWhereTheBlockLies)
{
    const std::string appended = Appended("appended.so", MakeBlock(m_resources));
    const std::string section = InSection("section.so", MakeBlock(m_resources));
    COsResource resource;
    char name[64];
    char location[32];
    char architecture[16];
    EOSCFGOSPLATFORM platform = OS_CFGOSPLATFORM_UNKNOWN;
    uint64_t start = 0, end = 0, length = 0;
    uint8_t* copy = nullptr;
    // FindNext needs a listing begun by FindFirst; the last check of this test shows the same
    // after FindClose.
    EXPECT_EQ(resource.FindNext(name, sizeof name), OS_STS_FAIL);
    ASSERT_EQ(resource.FindFirst(appended.c_str(), name, sizeof name, &start, &end, &copy, &length, &platform,
                                 architecture, sizeof architecture, location, sizeof location),
              OS_STS_SUCCESS);
    std::vector<std::string> names{name};
    while (resource.FindNext(name, sizeof name) == OS_STS_SUCCESS)
        names.push_back(name);
    // Names come in entry order, lowest entry first, which is the order in which MakeBlock
    // received them.
    EXPECT_EQ(names, (std::vector<std::string>{"VERSIONSIMPLE", "DEVICECONFIG", "VERSION", "BRAND"}));
    EXPECT_STREQ(location, "appended");
    EXPECT_EQ(platform, OS_CFGOSPLATFORM_ELF);
    EXPECT_EQ(start, m_elf.size());
    // The end is exclusive: it is the position after the block's last byte, here the file size.
    EXPECT_EQ(end, m_elf.size() + MakeBlock(m_resources).size());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Bytes(copy, copy + length), MakeBlock(m_resources));
    // The copy belongs to the caller, who must free it before the next call overwrites the
    // pointer.
    g_posmem->Free(copy, __FILE__, __LINE__);

    ASSERT_EQ(resource.FindFirst(section.c_str(), name, sizeof name, &start, &end, &copy, &length, nullptr, nullptr, 0,
                                 location, sizeof location),
              OS_STS_SUCCESS);
    EXPECT_STREQ(name, "VERSIONSIMPLE");
    EXPECT_STREQ(location, "elf");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Bytes(copy, copy + length), MakeBlock(m_resources));
    // For a section, start is also a position in the file, so the bytes there equal the copy. The
    // temporary vector lives until the end of the whole expression, long enough for the
    // comparison.
    EXPECT_EQ(std::memcmp(&ReadAll(section)[start], copy, length), 0);
    g_posmem->Free(copy, __FILE__, __LINE__);
    // Without the block outputs the place is not known.
    ASSERT_EQ(resource.FindFirst(section.c_str(), name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0, location, sizeof location),
              OS_STS_SUCCESS);
    EXPECT_STREQ(location, "inaccessible");
    resource.FindClose();
    EXPECT_EQ(resource.FindNext(name, sizeof name), OS_STS_FAIL);
}

TEST_F(ResourceBlock, EditorModeMakesAbsoluteBlocksRelative)
{
    const Bytes relative = MakeBlock(m_resources, true);
    const std::string file = Appended("absolute.so", MakeBlock(m_resources, false, m_elf.size()));
    COsResource resource;
    uint64_t start = 0, end = 0, length = 0;
    uint8_t* copy = nullptr;
    ASSERT_EQ(resource.LoadFooter(file.c_str(), nullptr, nullptr, nullptr, &start, &end, &copy, &length),
              OS_STS_SUCCESS);
    EXPECT_EQ(start, m_elf.size());
    ASSERT_EQ(length, relative.size());
    // The copy equals a block built as relative from the start: the marker now has the length 3677
    // and the flag 1, and the offset of VERSION went from m_elf.size() + 46 to 46.
    EXPECT_EQ(Bytes(copy, copy + length), relative);
    g_posmem->Free(copy, __FILE__, __LINE__);
}

TEST_F(ResourceBlock, TouchedModuleIsReadAgain)
{
    const std::string file = Appended("module.so", MakeBlock(m_resources));
    EXPECT_EQ(Text(file, "VERSION"), "09120000");
    std::vector<Resource> changed = m_resources;
    // The new text has eight characters like the old one, which keeps all offsets and the file
    // size unchanged.
    changed[2].data = "10000000";
    // Same size: only the modification time tells.
    Appended("module.so", MakeBlock(changed));
    // Leaves the access time alone and sets a modification time far in the past, so it differs
    // from the first one even where the clock of the file system is coarse.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(Text(file, "VERSION"), "10000000");
}

TEST_F(ResourceBlock, TheWindowCoversTheLastFiveMegabytesFromAMegabyteBoundary)
{
    // 12 MiB: the window starts at 3 MiB (12 - 5 = 7 MiB, bit 22 cleared).
    const size_t mib = 1024 * 1024;
    const Bytes block = MakeBlock(m_resources);
    // The first position lies before the window and must not be found; the second lies inside it.
    for (const size_t sectionNameAt : {2 * mib, 4 * mib}) {
        // Leaves room for the zeros added below, which bring the file to exactly 12 MiB and keep
        // the marker out of its tail.
        Bytes file(12 * mib - block.size(), 0);
        // The 64 bytes of the ELF header are enough for the file to be taken as an ELF module.
        std::memcpy(file.data(), m_elf.data(), 64);
        std::memcpy(&file[sectionNameAt], ".vtxvtxvtx", 10);
        // The block lies in the file without being its tail.
        std::memcpy(&file[8 * mib], block.data(), block.size());
        file.insert(file.end(), block.size(), 0);
        WriteAll(Path("big.so"), file);
        OsResourceCleanupStatic();
        COsResource resource;
        const EOSSTS status = resource.Open(Path("big.so").c_str(), "VERSION");
        EXPECT_EQ(status, sectionNameAt < 3 * mib ? OS_STS_NODATA : OS_STS_SUCCESS) << sectionNameAt;
    }
}

TEST_F(ResourceBlock, BuiltBlockHoldsTheBuildData)
{
    const std::string file = Appended("built.so", ReadAll(vtxtest::BuildDir() + "/resources/resource.block"));
    EXPECT_EQ(Text(file, "VERSION"), "09120000");
    EXPECT_EQ(Text(file, "VERSIONSIMPLE"), "17110000");
    const std::string brand = Text(file, "BRAND");
    EXPECT_NE(brand.find("<master>vantrel</master>"), std::string::npos) << brand;
    EXPECT_NE(brand.find("$MODEL$"), std::string::npos);
    const std::string config = Text(file, "DEVICECONFIG");
    EXPECT_NE(config.find("<vid>0x1209</vid>"), std::string::npos);
    EXPECT_NE(config.find("\r\n"), std::string::npos);
    // Every usb entry comes before the network entries.
    EXPECT_LT(config.rfind("<usb>"), config.find("<ether>"));
    // This also catches a configuration without any ether entry: rfind then returns npos, the
    // largest value, and the comparison fails.
    EXPECT_LT(config.rfind("<ether>"), config.find("<staticip>"));
}

} // namespace

namespace {

// Moves on by one byte after each match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const Bytes& haystack, const char* needle)
{
    const size_t length = std::strlen(needle);
    size_t count = 0;
    for (auto at = haystack.begin(); (at = std::search(at, haystack.end(), needle, needle + length)) != haystack.end();
         ++at)
        ++count;
    return count;
}

TEST_F(ResourceBlock, TheBuiltLibraryCarriesItsBlockThroughStrip)
{
    const Bytes library = ReadAll(vtxtest::BuildDir() + "/device.so");
    ASSERT_GT(library.size(), 0u) << "device.so is built with the tests";
    // The marker stands only in the block: the reader takes its first occurrence.
    EXPECT_EQ(Occurrences(library, "@!@vtx@!@"), 1u);
    WriteAll(Path("device.so"), library);
    ASSERT_EQ(RunTool({"strip", Path("device.so")}), 0);
    // Shows that strip really removed something, so the checks below are not made on an unchanged
    // library.
    EXPECT_LT(ReadAll(Path("device.so")).size(), library.size());
    for (const std::string& file : {vtxtest::BuildDir() + "/device.so", Path("device.so")}) {
        EXPECT_EQ(Text(file, "VERSION"), "09120000") << file;
        const Bytes config = ReadAll(vtxtest::BuildDir() + "/resources/DEVICECONFIG");
        EXPECT_EQ(Text(file, "DEVICECONFIG"), std::string(config.begin(), config.end())) << file;
        char version[32];
        COsResource resource;
        EXPECT_EQ(resource.GetVersion(file.c_str(), version, sizeof version, "VERSION", true), OS_STS_SUCCESS);
        // The version text comes from the stored digits: 09120000 becomes 9.12 without the leading
        // zero, and 17110000 becomes 17.11.
        EXPECT_STREQ(version, "9.12");
        EXPECT_EQ(resource.GetVersion(file.c_str(), version, sizeof version, "VERSIONSIMPLE", true), OS_STS_SUCCESS);
        EXPECT_STREQ(version, "17.11");
    }
}

TEST_F(ResourceBlock, VersionOfFilesWithoutOne)
{
    COsResource resource;
    char version[32] = "x";
    // A null name is answered like a file that does not exist.
    EXPECT_EQ(resource.GetVersion(nullptr, version, sizeof version), OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(resource.GetVersion(Path("absent").c_str(), version, sizeof version), OS_STS_FILE_NOTFOUND);
    WriteAll(Path("plain.so"), m_elf);
    EXPECT_EQ(resource.GetVersion(Path("plain.so").c_str(), version, sizeof version, "VERSION", true), OS_STS_NODATA);
    // Not an assembly: the file tool says so and no version is made up.
    EXPECT_EQ(resource.GetVersion(Path("plain.so").c_str(), version, sizeof version, "VERSION", false), OS_STS_NODATA);
    // The buffer began as "x", so a failed call empties it instead of leaving the old text.
    EXPECT_STREQ(version, "");
}

} // namespace

#include "os_coscfg.h"
#include "os_services.h"

namespace {

TEST(ResourceLocal, TheTrackerOfAProbeBeforeStartIsTheOneTheServicesAdoptAndDelete)
{
    // With a tracker already in place the probe would not have to create one, and the test could
    // show nothing.
    if (g_posmem != nullptr)
        GTEST_SKIP() << "a tracker exists already";
    // A path of its own, which no earlier probe has cached.
    const std::string module = "/tmp/probe-" + std::to_string(getpid()) + ".so";
    WriteAll(module, ReadAll("/bin/true"));
    char architecture[32];
    EXPECT_EQ(COsResource::GetFileType(module.c_str(), architecture, sizeof architecture, true), OS_CFGOSPLATFORM_ELF);
    unlink(module.c_str());
    COsMem* const probe = g_posmem;
    // The probe alone, with no services running, has created the tracker. Starting the services
    // must keep this same pointer, and stopping them must delete it and clear g_posmem.
    ASSERT_NE(probe, nullptr);
    OsServicesStart(nullptr, false, nullptr);
    EXPECT_EQ(g_posmem, probe);
    OsServicesStop();
    EXPECT_EQ(g_posmem, nullptr);
}

TEST(ResourceLocal, TheLibrarysOwnFileIsTheDriverPathWhenSet)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    static const std::string library = vtxtest::BuildDir() + "/device.so";
    ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH, library.c_str(), false), OS_STS_SUCCESS);
    {
        // The inner block ends this object's life before OsServicesStop removes the tracker.
        COsResource resource;
        char full[512];
        // OS_RESOURCE_LOCAL stands in place of a file name and resolves to the driver path set
        // above; Open and GetVersion below accept it in the same way.
        ASSERT_EQ(COsResource::GetFullFilename(OS_RESOURCE_LOCAL, full, sizeof full), OS_STS_SUCCESS);
        EXPECT_EQ(std::string(full), library);
        ASSERT_EQ(resource.Open(OS_RESOURCE_LOCAL, "DeviceConfig"), OS_STS_SUCCESS);
        const Bytes config = ReadAll(vtxtest::BuildDir() + "/resources/DEVICECONFIG");
        EXPECT_EQ(resource.GetSize(), config.size());
        char version[32];
        EXPECT_EQ(resource.GetVersion(OS_RESOURCE_LOCAL, version, sizeof version, "VERSION", true), OS_STS_SUCCESS);
        EXPECT_STREQ(version, "9.12");
        // No path means the current model's library, which is not installed here: an empty text.
        char* text = COsUsb::DeviceConfig(nullptr, false, nullptr);
        ASSERT_NE(text, nullptr);
        // Even without a library the result is a text of its own and not null, so it still has to
        // be freed.
        EXPECT_EQ(text[0], '\0');
        g_posmem->Free(text, __FILE__, __LINE__);
    }
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH, "", false);
    OsServicesStop();
}

} // namespace
