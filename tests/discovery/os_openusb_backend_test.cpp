// The openusb back end against the stand-in: where it finds the library, and the default device and handle.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "discovery/os_openusb.h"
#include "os_coscfg.h"
#include "os_services.h"
#include "os_test_openusb.h"
#include "os_test_sandbox.h"

namespace {

namespace fs = std::filesystem;

class Openusb : public ::testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override { OsServicesStop(); }

    static void Cfg(uint32_t section, uint32_t tag, const char* value) { g_poscfg->Set(section, tag, value, false); }

    static std::string Brand()
    {
        char brand[1024] = "";
        COsCfg::GetPath(brand, sizeof brand, OS_PATH_READABLE_FOLDER_BRAND);
        return brand;
    }

    // A copy of the stand-in at folder/lib/openusb/libopenusb.so, a link to a file of that version.
    static std::string Place(const fs::path& folder, int version)
    {
        const fs::path lib = folder / "lib" / "openusb";
        fs::create_directories(lib);
        const fs::path target = lib / ("libopenusb.so.1.0." + std::to_string(version));
        fs::copy_file(vtxtest::BuildDir() + "/tests/openusb_standin.so", target, fs::copy_options::overwrite_existing);
        // create_symlink fails on a name that exists, so a link from an earlier call goes first;
        // removing a missing file is no error.
        fs::remove(lib / "libopenusb.so");
        // The link holds the bare file name, so it resolves inside its own folder.
        fs::create_symlink(target.filename(), lib / "libopenusb.so");
        return target.string();
    }
};

TEST_F(Openusb, OutsideTheServiceTheModelsOwnCopyComesFirst)
{
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEOPENUSBJUSTONEFETCHANDPARSE, "1");
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY, "vtx_alpha");
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, "driver");
    // A decoy: version 9 in another model's folder would win if the highest version decided here.
    Place(fs::path(Brand()) / "vtx_zeta", 9);
    // The expected path is the link itself, not the versioned file that Place returns.
    const fs::path own = fs::path(Brand()) / "vtx_alpha" / "lib" / "openusb" / "libopenusb.so";
    Place(fs::path(Brand()) / "vtx_alpha", 1);
    COpenUsb openusb;
    EXPECT_TRUE(openusb.HasLibrary());
    EXPECT_TRUE(openusb.IsOpen());
    EXPECT_EQ(openusb.LibraryPath(), own.string());
    // The setting made at the top must have reached the process environment by the time the object
    // exists.
    const char* const once = std::getenv("OPENUSB_FORCE_JUST_ONE_FETCH_AND_PARSE");
    ASSERT_NE(once, nullptr);
    EXPECT_STREQ(once, "1");
}

TEST_F(Openusb, TheServicePrefersALoadedCopyThenTheHighestVersion)
{
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, "qescannerservice");
    // No folder of this name is made here, so the choice falls to the other models' copies.
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY, "vtx_none");
    const std::string low = Place(fs::path(Brand()) / "vtx_low", 3);
    const std::string high = Place(fs::path(Brand()) / "vtx_high", 7);
    // A loaded library stays mapped: each case runs in a process of its own.
    auto chosen = [](const std::string& preloaded) {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return std::string("pipe");
        // The child inherits the settings made above and reports its choice through the pipe. It
        // leaves by _exit, so neither destructors nor exit handlers of the test program run in it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A failed preload exits without writing; the parent then gets an empty string, which
            // matches neither expected path.
            if (!preloaded.empty() && ::dlopen(preloaded.c_str(), RTLD_NOW) == nullptr)
                ::_exit(1);
            COpenUsb openusb;
            const std::string path = openusb.LibraryPath();
            (void)!::write(pipe[1], path.data(), path.size());
            ::_exit(0);
        }
        ::close(pipe[1]);
        char buffer[1024] = "";
        // The parent has closed its own write end, so a child that dies early ends this read with
        // 0 instead of blocking it.
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer - 1);
        ::close(pipe[0]);
        ::waitpid(pid, nullptr, 0);
        return std::string(buffer, got > 0 ? size_t(got) : 0);
    };
    // With nothing preloaded, 7 beats 3. Here the versioned file is expected, not the link.
    EXPECT_EQ(chosen(""), high);
    // Another module of the process already uses the lower one.
    EXPECT_EQ(chosen(low), low);
}

TEST_F(Openusb, TheCompanyFolderUnderOptKeepsItsCase)
{
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, "driver");
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY, "vtx_none");
    // Mixed case on purpose: on a case-sensitive file system a lowercased name would miss the
    // folder made below.
    Cfg(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAMESHORT, "AcmeScan");
    Place("/opt/AcmeScan/tool", 2);
    COpenUsb openusb;
    EXPECT_EQ(openusb.LibraryPath(), "/opt/AcmeScan/tool/lib/openusb/libopenusb.so");
    EXPECT_TRUE(openusb.IsOpen());
}

TEST_F(Openusb, ZeroMeansTheDefaultDeviceAndHandle)
{
    vtxtest::OpenusbStandin bus;
    ASSERT_TRUE(bus.Install());
    const uint64_t devid = bus.Add(0x1209, 0x0002, "D1", false);
    COpenUsb openusb;
    ASSERT_TRUE(openusb.IsOpen());
    usb_device_desc device{};
    // No default id has been set yet, so 0 has nothing to stand for.
    EXPECT_NE(openusb.OpenusbParseDeviceDesc(0, nullptr, 0, &device), OPENUSB_SUCCESS) << "no default device yet";
    openusb.SetOpenusbdevidtAdf(devid);
    ASSERT_EQ(openusb.OpenusbParseDeviceDesc(0, nullptr, 0, &device), OPENUSB_SUCCESS);
    EXPECT_EQ(device.idProduct, 0x0002);
    openusb_dev_handle_t handle = 0;
    // The first 0 now means devid. The opened handle becomes the default, which the calls below
    // reach by passing 0 as their handle.
    ASSERT_EQ(openusb.OpenusbOpenDevice(0, 0, &handle), OPENUSB_SUCCESS);
    EXPECT_EQ(openusb.DefaultHandle(), handle);
    EXPECT_EQ(openusb.OpenusbClaimInterface(0, 0, 0), OPENUSB_SUCCESS);
    EXPECT_EQ(openusb.OpenusbIsInterfaceClaimed(0, 0), 1);
    EXPECT_EQ(openusb.OpenusbClearHalt(0, 0x82), OPENUSB_SUCCESS);
    EXPECT_EQ(bus.Count("clearhalt"), 1);
    EXPECT_EQ(openusb.OpenusbCloseDevice(0), OPENUSB_SUCCESS);
    // Closing through 0 also resets the default, which is why the second close below must fail.
    EXPECT_EQ(openusb.DefaultHandle(), 0u);
    EXPECT_EQ(bus.OpenHandles(), 0);
    EXPECT_NE(openusb.OpenusbCloseDevice(0), OPENUSB_SUCCESS) << "nothing left to close, and no call";
}

// An older library without openusb_clear_halt: the halt is cleared through the library's internal device, found
// from the given handle or, for 0, from the default device id; a handle the library does not know makes no call.
TEST_F(Openusb, WithoutItsClearHaltCallAnOlderLibraryClearsTheHaltThroughItsInternals)
{
    Cfg(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY, "vtx_alpha");
    const fs::path lib = fs::path(Brand()) / "vtx_alpha" / "lib" / "openusb";
    fs::create_directories(lib);
    // Copied straight to the plain name, with no versioned file or link, so the reported path is
    // this file.
    fs::copy_file(vtxtest::BuildDir() + "/tests/openusb_oldhalt_standin.so", lib / "libopenusb.so",
                  fs::copy_options::overwrite_existing);
    COpenUsb openusb;
    ASSERT_TRUE(openusb.IsOpen());
    ASSERT_EQ(openusb.LibraryPath(), (lib / "libopenusb.so").string());
    // RTLD_NOLOAD gives a handle only if the library is already mapped, so the log read below
    // belongs to the copy that COpenUsb uses.
    void* const module = ::dlopen(openusb.LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto* const halts = reinterpret_cast<const char* (*)()>(::dlsym(module, "standin_halts"));
    ASSERT_NE(halts, nullptr);

    EXPECT_EQ(openusb.OpenusbClearHalt(2, 0x82), OPENUSB_SUCCESS);
    // The log grows by one device:endpoint entry per cleared halt, so later checks repeat the
    // earlier entries.
    EXPECT_STREQ(halts(), "1002:82 ");
    openusb.SetOpenusbdevidtAdf(3);
    EXPECT_EQ(openusb.OpenusbClearHalt(0, 0x02), OPENUSB_SUCCESS);
    EXPECT_STREQ(halts(), "1002:82 1003:02 ");
    EXPECT_NE(openusb.OpenusbClearHalt(9, 0x82), OPENUSB_SUCCESS) << "no internal device";
    EXPECT_STREQ(halts(), "1002:82 1003:02 ");
    ::dlclose(module);
}

} // namespace
