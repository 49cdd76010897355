// The run-time loader: a library opened and its table filled in one step, or nothing kept at all.
#include <gtest/gtest.h>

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
