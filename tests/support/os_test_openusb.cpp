// The openusb stand-in seen from a test.
#include "os_test_openusb.h"

#include <dlfcn.h>

#include <filesystem>

#include "os_coscfg.h"
#include "os_test_sandbox.h"

namespace vtxtest {

// dlclose drops only the reference that Install took. A module that has loaded the same file
// itself keeps it mapped.
OpenusbStandin::~OpenusbStandin()
{
    if (m_pvHandle != nullptr)
        ::dlclose(m_pvHandle);
}

bool OpenusbStandin::Install()
{
    char brand[1024] = "";
    COsCfg::GetPath(brand, sizeof brand, OS_PATH_READABLE_FOLDER_BRAND);
    const char* model = g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY) : "";
    if (model == nullptr || *model == '\0') {
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY, "vtx_alpha", false);
        model = "vtx_alpha";
    }
    // With the model "vtx_alpha" the copy lands in <brand>/vtx_alpha/lib/openusb/libopenusb.so.
    const std::filesystem::path folder = std::filesystem::path(brand) / model / "lib" / "openusb";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    m_path = (folder / "libopenusb.so").string();
    // The copy sets or clears error anew, so the check below judges the copy alone. A folder that
    // could not be made shows up here too, as a copy that fails.
    std::filesystem::copy_file(BuildDir() + "/tests/openusb_standin.so", m_path,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return false;
    // The back end's own load finds this copy already in the process: one bus for both.
    m_pvHandle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    // RTLD_NOW resolves the functions the library needs while it loads, so a missing one gives a
    // null handle and false here, not a crash in the middle of a test.
    return m_pvHandle != nullptr;
}

// Looks the function up by name on every call and casts it to F. Nothing compares F with the real
// signature, so each caller must spell out exactly the type that the library defines. Needs an
// Install that returned true.
template <class F> F OpenusbStandin::Symbol(const char* name) const
{
    return reinterpret_cast<F>(::dlsym(m_pvHandle, name));
}

uint64_t OpenusbStandin::Add(uint16_t vid, uint16_t pid, const char* serial, bool lockPipes) const
{
    return Symbol<uint64_t (*)(uint16_t, uint16_t, const char*, int)>("standin_add")(vid, pid, serial,
                                                                                     lockPipes ? 1 : 0);
}

void OpenusbStandin::Queue(uint64_t devid, uint8_t endpoint, const std::vector<uint8_t>& data) const
{
    Symbol<void (*)(uint64_t, uint8_t, const void*, size_t)>("standin_queue")(devid, endpoint, data.data(),
                                                                              data.size());
}

std::vector<uint8_t> OpenusbStandin::Received(uint64_t devid, uint8_t endpoint) const
{
    // Asked twice: a null buffer of size 0 yields the byte count, which sizes the vector, and the
    // second call fills it. The second result is ignored, so the vector keeps the length from the
    // first call.
    auto received = Symbol<size_t (*)(uint64_t, uint8_t, void*, size_t)>("standin_received");
    std::vector<uint8_t> bytes(received(devid, endpoint, nullptr, 0));
    received(devid, endpoint, bytes.data(), bytes.size());
    return bytes;
}

void OpenusbStandin::Stall(long long after, int times) const
{
    Symbol<void (*)(long long, int)>("standin_stall")(after, times);
}

void OpenusbStandin::AnswerLock(bool answer) const
{
    Symbol<void (*)(int)>("standin_answer_lock")(answer ? 1 : 0);
}

void OpenusbStandin::BulkMax(uint32_t bytes) const
{
    Symbol<void (*)(uint32_t)>("standin_bulk_max")(bytes);
}

void OpenusbStandin::FailClaims(int times) const
{
    Symbol<void (*)(int)>("standin_fail_claims")(times);
}

int OpenusbStandin::Count(const char* what) const
{
    return Symbol<int (*)(const char*)>("standin_count")(what);
}

int OpenusbStandin::Claimed() const
{
    return Symbol<int (*)()>("standin_claimed")();
}

int OpenusbStandin::OpenHandles() const
{
    return Symbol<int (*)()>("standin_open_handles")();
}

std::string OpenusbStandin::LastControl() const
{
    // Starts out empty, so the result is an empty string when nothing is written into it. The size
    // passed along tells the callee that 64 bytes, the terminator included, are all there is.
    char line[64] = "";
    Symbol<void (*)(char*, size_t)>("standin_last_control")(line, sizeof line);
    return line;
}

void OpenusbStandin::Plug(uint64_t devid, bool present) const
{
    Symbol<void (*)(uint64_t, int)>("standin_plug")(devid, present ? 1 : 0);
}

} // namespace vtxtest
