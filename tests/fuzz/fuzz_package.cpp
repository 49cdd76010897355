// Packages come from other computers: any bytes must unpack or be refused, and nothing may land outside the
// destination folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#define VTX_TEST_BUILD_DIR ""
#define VTX_TEST_SOURCE_DIR ""
#include "os_test_sandbox.h"

#include "os_cosfile.h"
#include "os_cosmem.h"

namespace {
// Everything in /tmp/fuzzpkg other than the destination is an escape.
bool OnlyDestination()
{
    for (const auto& entry : std::filesystem::directory_iterator("/tmp/fuzzpkg")) {
        const std::string name = entry.path().filename().string();
        if (name != "out" && name != "in.pkg")
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    new COsMem(OS_MEMMETHOD_MALLOC, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::error_code ignored;
    std::filesystem::remove_all("/tmp/fuzzpkg", ignored);
    std::filesystem::create_directories("/tmp/fuzzpkg/out/deeper");
    FILE* const file = std::fopen("/tmp/fuzzpkg/in.pkg", "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    COsFile package;
    package.Unpackage("/tmp/fuzzpkg/out/deeper", "/tmp/fuzzpkg/in.pkg", false, nullptr, nullptr, false);
    if (!OnlyDestination() || !std::filesystem::exists("/tmp/fuzzpkg/out/deeper"))
        std::abort();
    return 0;
}
