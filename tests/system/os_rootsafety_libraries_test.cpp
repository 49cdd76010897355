// As real root beside the user nobody: a library is loaded only from a file and folders that root or this user
// owns and no one else may write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/os_cosfile_loader.h"

namespace {

constexpr const char* kLibrary = "/usr/lib/x86_64-linux-gnu/libz.so.1";

bool Sh(const std::string& line)
{
    return std::system(line.c_str()) == 0;
}

TEST(RootSafetyLibraries, OnlyFilesAndFoldersNoOneElseMayWriteAreLoaded)
{
    if (::access(kLibrary, R_OK) != 0)
        GTEST_SKIP() << "no library to copy";
    const std::string dir = "/tmp/rootlibs" + std::to_string(::getpid());
    ASSERT_TRUE(Sh("mkdir -p " + dir + "/guarded " + dir + "/open && chmod 755 " + dir + " " + dir +
                   "/guarded && chmod 777 " + dir + "/open"));
    for (const char* folder : {"guarded", "open"})
        ASSERT_TRUE(Sh("cp " + std::string(kLibrary) + " " + dir + "/" + folder + "/libz.so"));
    ASSERT_TRUE(Sh("cp " + std::string(kLibrary) + " " + dir + "/guarded/theirs.so && cp " + kLibrary + " " + dir +
                   "/guarded/shared.so && chmod 666 " + dir + "/guarded/shared.so && ln -s " + dir + "/open/libz.so " +
                   dir + "/guarded/link.so"));
    if (!Sh("chown 65534:65534 " + dir + "/guarded/theirs.so 2>/dev/null"))
        GTEST_SKIP() << "needs real root";
    const struct
    {
        const char* file;
        bool loads;
    } cases[] = {
        {"guarded/libz.so", true},    {"open/libz.so", false},    {"guarded/theirs.so", false},
        {"guarded/shared.so", false}, {"guarded/link.so", false},
    };
    for (const auto& c : cases) {
        OsLibrary library;
        EXPECT_EQ(library.Open((dir + "/" + c.file).c_str()), c.loads) << c.file;
    }
}

} // namespace
