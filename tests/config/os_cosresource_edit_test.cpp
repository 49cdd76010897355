// Editing resource blocks: the layout a script written from the format reads back, refused names and a full
// directory, a failed append that loses nothing, no stale cached directory, and the built library edited, moved
// into its section with the real objcopy, and still loaded by a foreign program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosresource.h"
#include "os_test_process.h"
#include "os_test_sanitizer.h"
#include "os_test_sandbox.h"
#include "../xml/os_cosjson_tracker.h"

namespace {

using vtxtest::Output;

const std::string kFolder = "/var/vantrel/edit";
// The section script edits only installed modules, in root's own folders.
const std::string kLibFolder = "/opt/vantrel/vtx_alpha/lib";

// Reads a block with nothing of the library: the appended tail, or the section that objcopy extracts.
// Prints "relative|absolute", then "entry name offset size data" for each used entry.
const char* const kReader = R"PY(
import struct, subprocess, sys, tempfile
path = sys.argv[1]
data = open(path, 'rb').read()
def entries(block, base):
    d = block[-3584:]
    rows = [struct.unpack_from('<32sQQQ', d, i * 56) for i in range(64)]
    name, off, size, flags = rows[63]
    if not name.startswith(b'@!@vtx@!@'):
        return None
    rel = flags & 1
    out = ['relative %d' % size if rel else 'absolute %d' % size]
    start = len(block) - size if rel else base
    for i, (n, o, s, f) in enumerate(rows[:63]):
        if n[0] == 0:
            continue
        at = (len(block) - size) + o if rel else o
        out.append('%d %s %d %d %s' % (i, n.rstrip(b'\0').decode(), o, s, block[at:at + s].decode('latin-1')))
    return out
rows = entries(data, 0)
where = 'tail'
if rows is None:
    with tempfile.NamedTemporaryFile() as t, tempfile.NamedTemporaryFile() as o:
        if subprocess.call(['objcopy', '--dump-section', '.vtxvtxvtx=' + t.name, path, o.name],
                           stderr=subprocess.DEVNULL) != 0:
            print('none'); sys.exit(0)
        section = open(t.name, 'rb').read()
        rows = entries(section, 0) if len(section) >= 3584 else None
        where = 'section'
if rows is None:
    print('none')
else:
    print(where)
    print('\n'.join(rows))
)PY";

// In one read: the built library is large, and a byte-wise copy crawls under the thread sanitizer.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ResourceEdit : public testing::Test
{
protected:
    void SetUp() override
    {
        std::system(("rm -rf " + kFolder + " && mkdir -p " + kFolder).c_str());
        std::ofstream(kFolder + "/reader.py") << kReader;
        m_module = kFolder + "/true";
        std::system(("cp /bin/true " + m_module).c_str());
        m_original = ReadAll(m_module);
    }

    std::string Block(const std::string& file) { return Output("python3 " + kFolder + "/reader.py '" + file + "'"); }

    EOSSTS Put(const std::string& name, const std::string& data, const std::string& file = {})
    {
        COsResource resource;
        return resource.Update((file.empty() ? m_module : file).c_str(), name.c_str(), OS_RESOURCETYPE_DATA,
                               data.size(), data.data(), false);
    }

    std::string Get(const std::string& name, const std::string& file = {})
    {
        COsResource resource;
        if (resource.Open((file.empty() ? m_module : file).c_str(), name.c_str()) != OS_STS_SUCCESS)
            return "(missing)";
        std::string text(static_cast<const char*>(resource.GetPointer()), size_t(resource.GetSize()));
        resource.Close();
        return text;
    }

    OsTestTracker m_tracker;
    std::string m_module;
    std::string m_original;
};

TEST_F(ResourceEdit, AddReplaceAndDeleteAsTheFormatSays)
{
    ASSERT_EQ(Block(m_module), "none\n");
    ASSERT_EQ(Put("ALPHA", "0123456789"), OS_STS_SUCCESS);
    EXPECT_EQ(Block(m_module), "tail\nrelative 3594\n62 ALPHA 0 10 0123456789\n");
    EXPECT_EQ(ReadAll(m_module).size(), m_original.size() + 10 + 3584);

    ASSERT_EQ(Put("beta", "abcde"), OS_STS_SUCCESS);
    EXPECT_EQ(Block(m_module), "tail\nrelative 3599\n61 beta 0 5 abcde\n62 ALPHA 5 10 0123456789\n");
    // Replacing by a larger one moves what follows; the name matches ignoring case.
    ASSERT_EQ(Put("BETA", "abcdefghijklmnopqrst"), OS_STS_SUCCESS);
    EXPECT_EQ(Block(m_module), "tail\nrelative 3614\n61 beta 0 20 abcdefghijklmnopqrst\n62 ALPHA 20 10 0123456789\n");
    EXPECT_EQ(Get("alpha"), "0123456789");
    // The edited program still runs.
    EXPECT_EQ(std::system(m_module.c_str()), 0);

    // Reading through Update: the size, and a buffer too small.
    COsResource resource;
    char buffer[32] = {};
    uint64_t size = 0;
    EXPECT_EQ(resource.Update(m_module.c_str(), "BETA", OS_RESOURCETYPE_DATA, 4, buffer, false, &size),
              OS_STS_LOWMEMORY);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(resource.Update(m_module.c_str(), "BETA", OS_RESOURCETYPE_DATA, sizeof buffer, buffer, false, &size),
              OS_STS_SUCCESS);
    EXPECT_EQ(std::string(buffer, size_t(size)), "abcdefghijklmnopqrst");
    EXPECT_EQ(resource.Dump(m_module.c_str(), "ALPHA", (kFolder + "/alpha.out").c_str(), false), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(kFolder + "/alpha.out"), "0123456789");

    // Absolute offsets on request: file size before the append added, marker size 0.
    ASSERT_EQ(resource.Update(m_module.c_str(), "GAMMA", OS_RESOURCETYPE_DATA, 3, "xyz", false, nullptr, false, true),
              OS_STS_SUCCESS);
    const uint64_t base = m_original.size();
    // The new name takes the highest free entry; the data follow in entry order.
    EXPECT_EQ(Block(m_module), "tail\nabsolute 0\n60 GAMMA " + std::to_string(base) + " 3 xyz\n61 beta " +
                                   std::to_string(base + 3) + " 20 abcdefghijklmnopqrst\n62 ALPHA " +
                                   std::to_string(base + 23) + " 10 0123456789\n");
    EXPECT_EQ(Get("GAMMA"), "xyz");

    // Deleting every resource leaves the file as it was.
    for (const char* name : {"ALPHA", "BETA", "GAMMA"})
        ASSERT_EQ(Put(name, ""), OS_STS_SUCCESS) << name;
    EXPECT_EQ(ReadAll(m_module), m_original);
}

TEST_F(ResourceEdit, RefusedNamesAndAFullDirectoryChangeNothing)
{
    EXPECT_EQ(Put("", "x"), OS_STS_BADARG);
    EXPECT_EQ(Put(std::string(32, 'N'), "x"), OS_STS_BADARG);
    EXPECT_EQ(ReadAll(m_module), m_original);
    ASSERT_EQ(Put(std::string(31, 'N'), "x"), OS_STS_SUCCESS);
    for (int i = 1; i < 62; ++i)
        ASSERT_EQ(Put("R" + std::to_string(i), std::to_string(i)), OS_STS_SUCCESS) << i;
    const std::string full = ReadAll(m_module);
    EXPECT_EQ(Put("R62", "too many"), OS_STS_LOWMEMORY);
    EXPECT_EQ(ReadAll(m_module), full);
    EXPECT_EQ(Get(std::string(31, 'N')), "x");
    EXPECT_EQ(Get("R61"), "61");
    COsResource resource;
    EXPECT_EQ(resource.Update((kFolder + "/absent").c_str(), "A", OS_RESOURCETYPE_DATA, 1, "x", false), OS_STS_FAIL);
}

TEST_F(ResourceEdit, AFailedAppendPutsTheOldBlockBack)
{
    ASSERT_EQ(Put("ALPHA", "0123456789"), OS_STS_SUCCESS);
    ASSERT_EQ(Put("BETA", "abcde"), OS_STS_SUCCESS);
    const std::string before = ReadAll(m_module);
    const pid_t child = ::fork();
    if (child == 0) {
        // The file may not grow beyond its present size: the larger block cannot be written, the old one can.
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit
        {
            rlim_t(before.size()), rlim_t(before.size())
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        COsResource resource;
        const std::string big(5000, 'B');
        ::_exit(resource.Update(m_module.c_str(), "BETA", OS_RESOURCETYPE_DATA, big.size(), big.data(), false));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(m_module), before);
    EXPECT_EQ(Get("BETA"), "abcde");
}

TEST_F(ResourceEdit, AnEditThatKeepsTheFileTimeLeavesNoStaleDirectory)
{
    ASSERT_EQ(Put("ALPHA", "0123456789"), OS_STS_SUCCESS);
    ASSERT_EQ(Put("BETA", "abcde"), OS_STS_SUCCESS);
    struct stat before
    {
    };
    ::stat(m_module.c_str(), &before);
    EXPECT_EQ(Get("ALPHA"), "0123456789"); // now cached
    // Same total size, moved offsets, and the old time put back.
    ASSERT_EQ(Put("BETA", "ABCDEFGHIJ"), OS_STS_SUCCESS);
    ASSERT_EQ(Put("ALPHA", "56789"), OS_STS_SUCCESS);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, m_module.c_str(), times, 0);
    struct stat after
    {
    };
    ::stat(m_module.c_str(), &after);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(Get("ALPHA"), "56789");
    EXPECT_EQ(Get("BETA"), "ABCDEFGHIJ");
}

TEST_F(ResourceEdit, IconsAreCheckedAndDescribedButNeverWritten)
{
    // Header (reserved 0, type 1, two images), then two 24-byte entries.
    std::string icon = std::string("\0\0\1\0\2\0", 6);
    for (uint8_t i = 0; i < 2; ++i) {
        std::string entry(24, '\0');
        entry[0] = char(16 << i);
        entry[1] = char(16 << i);
        entry[4] = 1;
        entry[6] = 32;
        entry[8] = char(40 + i);
        icon += entry;
    }
    icon += "pixels";
    OsResourceIconInfo records[4] = {};
    COsResource resource;
    EXPECT_EQ(resource.UpdateIcon(nullptr, 40, std::span(records, 4), m_module.c_str(), 100), OS_STS_FAIL);
    EXPECT_EQ(resource.UpdateIcon(icon.data(), 5, std::span(records, 4), m_module.c_str(), 100), OS_STS_FAIL);
    EXPECT_EQ(resource.UpdateIcon(icon.data(), icon.size(), {}, m_module.c_str(), 100), OS_STS_FAIL);
    // No block: the names cannot be listed.
    EXPECT_EQ(resource.UpdateIcon(icon.data(), icon.size(), std::span(records, 4), m_module.c_str(), 100), OS_STS_FAIL);
    ASSERT_EQ(Put("100", "icon"), OS_STS_SUCCESS);
    EXPECT_EQ(resource.UpdateIconGetIds(m_module.c_str(), 100), OS_STS_SUCCESS);
    EXPECT_EQ(resource.UpdateIconGetIds(m_module.c_str(), 101), OS_STS_FAIL);
    EXPECT_EQ(resource.UpdateIcon(icon.data(), icon.size(), std::span(records, 4), m_module.c_str(), 100), OS_STS_FAIL);
    EXPECT_EQ(records[1].u8Width, 32);
    EXPECT_EQ(records[1].u16Planes, 1);
    EXPECT_EQ(records[1].u16BitCount, 32);
    EXPECT_EQ(records[1].u64Size, 41u);
    EXPECT_EQ(records[1].u32Id, 101u);
    // Too short for its own count, not an icon, or more images than records.
    EXPECT_EQ(resource.UpdateIconOne(icon.data(), 6 + 48, std::span(records, 4), 100), OS_STS_FAIL);
    std::string cursor = icon;
    cursor[2] = 2;
    EXPECT_EQ(resource.UpdateIconOne(cursor.data(), cursor.size(), std::span(records, 4), 100), OS_STS_FAIL);
    EXPECT_EQ(resource.UpdateIconOne(icon.data(), icon.size(), std::span(records, 1), 100), OS_STS_FAIL);
    EXPECT_EQ(resource.UpdateIconOne(icon.data(), icon.size(), std::span(records, 2), 100), OS_STS_SUCCESS);
}

// The built library with the real objcopy behind the section script.
class ResourceEditLibrary : public ResourceEdit
{
protected:
    void SetUp() override
    {
        ResourceEdit::SetUp();
        std::system(("rm -rf /opt/vantrel && mkdir -p " + kLibFolder + " && chmod -R 0755 /opt/vantrel").c_str());
        m_library = kLibFolder + "/device.so";
        std::system(("cp " + vtxtest::BuildDir() + "/device.so " + m_library).c_str());
        UseScript(Script());
    }

    static std::string Script() { return vtxtest::BuildDir() + "/vtxresourcesection"; }

    // The installed script is a link to the one wanted; a missing one leaves the place empty.
    static void UseScript(const std::string& script)
    {
        const std::string installed = OS_BUILD_RESOURCE_SECTION_SCRIPT;
        std::system(("mkdir -p \"$(dirname '" + installed + "')\"").c_str());
        ::unlink(installed.c_str());
        ASSERT_EQ(::symlink(script.c_str(), installed.c_str()), 0) << installed;
    }

    // A fresh, foreign process loads the module and finds an export.
    bool Loads(const std::string& file)
    {
        // A sanitizer build needs its run time loaded first, and the interpreter's own leaks are not ours.
        std::string environment = "/usr/bin/env ";
        for (const std::string& word : vtxtest::SanitizerEnvironment(file))
            environment += "'" + word + "' ";
        return Output(environment + "/usr/bin/python3 -c \"import ctypes; l = ctypes.CDLL('" + file +
                      "'); print(hasattr(l, 'OsServicesStart'))\"") == "True\n";
    }

    std::string m_library;
};

TEST_F(ResourceEditLibrary, AnEditedLibraryLoadsAndItsBlockMovesIntoTheSection)
{
    const std::string built = Block(m_library);
    ASSERT_EQ(built.rfind("section\nrelative ", 0), 0u) << built;
    ASSERT_EQ(Put("EXTRA", "added by the editor", m_library), OS_STS_SUCCESS);
    // The section is gone and the block, with the new resource, is at the tail.
    const std::string edited = Block(m_library);
    EXPECT_EQ(edited.rfind("tail\nrelative ", 0), 0u) << edited;
    EXPECT_NE(edited.find(" EXTRA 0 19 added by the editor\n"), std::string::npos) << edited;
    for (const char* name : {" VERSION ", " VERSIONSIMPLE ", " DEVICECONFIG ", " BRAND "})
        EXPECT_NE(edited.find(name), std::string::npos) << name;
    EXPECT_EQ(Get("VERSION", m_library), "09120000");
    EXPECT_TRUE(Loads(m_library));

    COsResource resource;
    ASSERT_EQ(resource.UpdateSwitchToElf(m_library.c_str()), OS_STS_SUCCESS);
    const std::string moved = Block(m_library);
    EXPECT_EQ(moved.rfind("section\nrelative ", 0), 0u) << moved;
    EXPECT_EQ(moved.substr(moved.find('\n')), edited.substr(edited.find('\n')));
    EXPECT_FALSE(std::ifstream(kLibFolder + "/resource.txt").good());
    EXPECT_EQ(Output("ls " + kLibFolder + " | grep -c objcopy_status_"), "0\n");
    EXPECT_EQ(Get("EXTRA", m_library), "added by the editor");
    EXPECT_TRUE(Loads(m_library));
    // Once in the section there is nothing to move.
    const std::string once = ReadAll(m_library);
    EXPECT_EQ(resource.UpdateSwitchToElf(m_library.c_str()), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(m_library), once);
}

TEST_F(ResourceEditLibrary, AMissingOrFailingScriptFailsAndKeepsTheBlock)
{
    ASSERT_EQ(Put("EXTRA", "kept", m_library), OS_STS_SUCCESS);
    const std::string edited = ReadAll(m_library);
    COsResource resource;
    for (const std::string& script : {kFolder + "/absent.sh", std::string("/bin/false")}) {
        UseScript(script);
        EXPECT_EQ(resource.UpdateObjCopy("x86_64", m_library.c_str(), true), OS_STS_FAIL) << script;
        EXPECT_EQ(resource.UpdateSwitchToElf(m_library.c_str()), OS_STS_FAIL) << script;
        EXPECT_EQ(ReadAll(m_library), edited) << script;
        EXPECT_EQ(Get("EXTRA", m_library), "kept");
    }
    // With its section in place and no script, an edit cannot remove the old block and changes nothing.
    std::system(("cp " + vtxtest::BuildDir() + "/device.so " + m_library).c_str());
    const std::string original = ReadAll(m_library);
    EXPECT_EQ(Put("EXTRA", "x", m_library), OS_STS_FAIL);
    EXPECT_EQ(ReadAll(m_library), original);
}

// Run as root for anyone through sudo, the script writes its status only as a new file beside the module.
TEST_F(ResourceEditLibrary, TheScriptWritesNoStatusThroughALinkOrOverAFile)
{
    const std::string victim = kFolder + "/victim.txt";
    std::ofstream(victim) << "precious";
    const std::string link = kLibFolder + "/objcopy_status_link.txt";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string beside = kLibFolder + "/objcopy_status_existing.txt";
    std::ofstream(beside) << "precious";
    const std::string elsewhere = vtxtest::BuildDir() + "/objcopy_status_elsewhere.txt";
    ::unlink(elsewhere.c_str());
    // Only the editor's own status name: a status named as resource text or a module would be root's file there.
    const std::string text = kLibFolder + "/resource.txt";
    const std::string module = kLibFolder + "/planted.so";
    for (const std::string& status : {link, beside, elsewhere, text, module}) {
        EXPECT_NE(std::system(("'" + Script() + "' '" + m_library + "' '" + status + "' 2>/dev/null").c_str()), 0)
            << status;
    }
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(ReadAll(beside), "precious");
    EXPECT_FALSE(std::ifstream(elsewhere).good());
    EXPECT_FALSE(std::ifstream(text).good());
    EXPECT_FALSE(std::ifstream(module).good());
    const std::string fresh = kLibFolder + "/objcopy_status_fresh.txt";
    EXPECT_EQ(std::system(("'" + Script() + "' '" + m_library + "' '" + fresh + "'").c_str()), 0);
    EXPECT_NE(ReadAll(fresh).find("result 0"), std::string::npos) << ReadAll(fresh);
}

// Through sudo it would edit any ELF file as root: it takes only an installed module, reached through root's own
// folders without a link, and only root's own resource text.
TEST_F(ResourceEditLibrary, TheScriptEditsOnlyInstalledModules)
{
    const std::string original = ReadAll(m_library);
    const auto refused = [&](const std::string& module, const std::string& setUp, bool add) {
        if (!setUp.empty()) {
            EXPECT_EQ(std::system(setUp.c_str()), 0) << setUp;
        }
        const std::string folder = module.substr(0, module.rfind('/'));
        const std::string status = folder + "/objcopy_status_refused.txt";
        const int result = std::system(
            ("'" + Script() + "' '" + module + "' '" + status + "'" + (add ? " add" : "") + " 2>/dev/null").c_str());
        ::unlink(status.c_str());
        return result != 0;
    };
    std::system(("cp " + m_library + " " + kFolder + "/device.so").c_str());
    EXPECT_TRUE(refused(kFolder + "/device.so", "", false)) << "outside the installation";
    EXPECT_TRUE(refused("device.so", "", false)) << "relative";
    EXPECT_TRUE(refused(kLibFolder + "/../lib/device.so", "", false)) << "a parent step";
    EXPECT_TRUE(refused("/opt/vantrel/vtx_alpha/device.so", "cp " + m_library + " /opt/vantrel/vtx_alpha/", false));
    EXPECT_TRUE(
        refused(kLibFolder + "/linked.so", "ln -sf " + kFolder + "/device.so " + kLibFolder + "/linked.so", false))
        << "a module that is a link";
    EXPECT_TRUE(refused("/opt/vantrel/vtx_link/lib/device.so", "ln -sfn " + kFolder + " /opt/vantrel/vtx_link", false))
        << "a folder on the way that is a link";
    EXPECT_TRUE(refused(m_library, "chmod 0777 " + kLibFolder, false)) << "a folder others may write";
    ASSERT_EQ(std::system(("chmod 0755 " + kLibFolder).c_str()), 0);
    EXPECT_TRUE(refused(m_library, "ln -sf /etc/passwd " + kLibFolder + "/resource.txt", true))
        << "a resource text that is a link";
    EXPECT_EQ(ReadAll(m_library), original);
    EXPECT_EQ(ReadAll(kFolder + "/device.so"), original);
}

// A caller's PATH that sudo keeps names no tool the script runs as root.
TEST_F(ResourceEditLibrary, TheScriptRunsNoToolFromTheCallersPath)
{
    const std::string tools = kFolder + "/tools";
    const std::string marker = kFolder + "/ran";
    ASSERT_EQ(std::system(("mkdir -p " + tools).c_str()), 0);
    for (const char* tool : {"objcopy", "stat", "find", "dirname"}) {
        std::ofstream(tools + "/" + tool) << "#!/bin/sh\necho " << tool << " >>" << marker << "\nexit 0\n";
        ASSERT_EQ(::chmod((tools + "/" + tool).c_str(), 0755), 0);
    }
    const std::string status = kLibFolder + "/objcopy_status_path.txt";
    EXPECT_EQ(
        std::system(
            ("PATH='" + tools + ":/usr/bin:/bin' '" + Script() + "' '" + m_library + "' '" + status + "'").c_str()),
        0);
    EXPECT_FALSE(std::ifstream(marker).good()) << ReadAll(marker);
    EXPECT_NE(ReadAll(status).find("result 0"), std::string::npos) << ReadAll(status);
}

} // namespace
