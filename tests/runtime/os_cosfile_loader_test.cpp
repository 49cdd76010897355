// The run-time loader: a library opened and its table filled in one step, or nothing kept at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "os_test_otheruser.h"
#include "runtime/os_cosfile_loader.h"

namespace {

// zlib is linked into every test program, so its file is there to load.
constexpr const char* kZlib = "libz.so.1";

using PfnVersion = const char* (*)();
using PfnCrc = unsigned long (*)(unsigned long, const unsigned char*, unsigned int);

// What a slot holds before the load, so that clearing it shows.
const char* Stale()
{
    return "stale";
}

TEST(Loader, LoadOpensTheLibraryAndFillsEverySlot)
{
    OsLibrary library;
    PfnVersion version = nullptr;
    PfnCrc crc = nullptr;
    const char* missing = "stale";
    ASSERT_TRUE(
        library.Load(kZlib, false, missing, {OsLibrary::Slot("zlibVersion", version), OsLibrary::Slot("crc32", crc)}));
    EXPECT_EQ(missing, nullptr);
    EXPECT_TRUE(library.IsOpen());
    ASSERT_NE(version, nullptr);
    ASSERT_NE(crc, nullptr);
    EXPECT_EQ(crc(0, reinterpret_cast<const unsigned char*>("abc"), 3), 0x352441C2ul);
}

TEST(Loader, AFailedLoadKeepsNeitherTheLibraryNorAnySlot)
{
    struct Case
    {
        const char* path;
        const char* absent;
        const char* expectedMissing;
    };
    for (const Case& c : {Case{kZlib, "no_such_entry", "no_such_entry"},
                          Case{"/nonexistent/libnothing.so", nullptr, nullptr}, Case{"", nullptr, nullptr}}) {
        OsLibrary library;
        PfnVersion version = &Stale;
        PfnVersion absent = &Stale;
        const char* missing = "stale";
        EXPECT_FALSE(library.Load(c.path, false, missing,
                                  {OsLibrary::Slot("zlibVersion", version),
                                   OsLibrary::Slot(c.absent != nullptr ? c.absent : "zlibVersion", absent)}))
            << c.path;
        if (c.expectedMissing == nullptr)
            EXPECT_EQ(missing, nullptr) << c.path;
        else
            EXPECT_STREQ(missing, c.expectedMissing) << c.path;
        EXPECT_FALSE(library.IsOpen()) << c.path;
        EXPECT_EQ(version, nullptr) << c.path;
        EXPECT_EQ(absent, nullptr) << c.path;
    }
}

} // namespace

namespace {

// Which owner stands for the host's root inside a user namespace: only an id that no user of the namespace has.
TEST(Loader, TheOverflowIdIsRootsOnlyWhereNoUserHasIt)
{
    const struct
    {
        const char* map;
        uid_t trusted;
    } cases[] = {
        {"         0          0 4294967295\n", uid_t(-1)}, // the initial namespace
        {"         0       1000          1\n", 65534},     // a sandbox that maps one id
        {"         0     100000      65536\n", uid_t(-1)}, // a container: 65534 is its nobody
        {"0 1000 1\n1 100000 65536\n", uid_t(-1)},         // a second range holds it
        {"", uid_t(-1)},                                   // unknown: nobody stands for root
    };
    for (const auto& c : cases)
        EXPECT_EQ(OsLibraryUnmappedOwner(c.map, 65534), c.trusted) << c.map;
}

// As real root, inside a user namespace that maps every usual id (as a container's does): a library in a folder of
// the user nobody is refused, though nobody's id is also the one unmapped owners show.
TEST(Loader, AContainersNobodyIsNoRoot)
{
    const std::string folder = "/tmp/loaderns" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string library = folder + "/libevil.so";
    FILE* const file = std::fopen(library.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(::chmod(library.c_str(), 0755), 0);
    if (::chown(library.c_str(), vtxtest::kNobody, vtxtest::kNobody) != 0 ||
        ::chown(folder.c_str(), vtxtest::kNobody, vtxtest::kNobody) != 0)
        GTEST_SKIP() << "needs real root";
    int ready[2];
    int mapped[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(mapped), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 0;
        const bool entered = ::unshare(CLONE_NEWUSER) == 0;
        (void)!::write(ready[1], entered ? "y" : "n", 1);
        if (!entered || ::read(mapped[0], &byte, 1) != 1 || byte != 'y' || ::geteuid() != 0)
            vtxtest::ExitChild(2);
        vtxtest::ExitChild(OsLibraryGuardedPath(library.c_str()).empty() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    bool done = false;
    if (byte == 'y') {
        const std::string map = "/proc/" + std::to_string(child) + "/uid_map";
        const int fd = ::open(map.c_str(), O_WRONLY);
        done = fd >= 0 && ::write(fd, "0 0 65536\n", 10) == 10;
        if (fd >= 0)
            ::close(fd);
    }
    (void)!::write(mapped[1], done ? "y" : "n", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {ready[0], ready[1], mapped[0], mapped[1]})
        ::close(fd);
    if (!done)
        GTEST_SKIP() << "no user namespace to map";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
