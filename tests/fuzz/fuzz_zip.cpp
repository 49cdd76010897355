// Zip archives come from anywhere: any bytes must extract or be refused, nothing may land outside the
// destination, and the comment search must stay inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#define VTX_TEST_BUILD_DIR ""
#define VTX_TEST_SOURCE_DIR ""
#include "os_test_sandbox.h"

#include "os_cosmem.h"
#include "os_coszip.h"

namespace {
bool OnlyDestination()
{
    for (const auto& entry : std::filesystem::directory_iterator("/tmp/fuzzzip")) {
        const std::string name = entry.path().filename().string();
        if (name != "out" && name != "in.zip")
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
    std::filesystem::remove_all("/tmp/fuzzzip", ignored);
    std::filesystem::create_directories("/tmp/fuzzzip/out/deeper");
    FILE* const file = std::fopen("/tmp/fuzzzip/in.zip", "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    COsZip zip;
    char* comment = nullptr;
    if (zip.GetComment("/tmp/fuzzzip/in.zip", &comment) == OS_STS_SUCCESS)
        g_posmem->Free(comment, __FILE__, __LINE__);
    zip.Decompress("/tmp/fuzzzip/in.zip", nullptr, "/tmp/fuzzzip/out/deeper", nullptr, nullptr, true);
    zip.Decompress("/tmp/fuzzzip/in.zip", "pw", "/tmp/fuzzzip/out/deeper", nullptr, nullptr, false);
    if (!OnlyDestination())
        std::abort();
    return 0;
}
