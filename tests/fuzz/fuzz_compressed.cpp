// Compressed files arrive inside packages that anyone can hand over: any bytes must restore or be refused, and a
// refused file leaves no restored file behind.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "os_test_sandbox.h"

#include "os_cosmem.h"
#include "runtime/os_cosfile_impl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    new COsMem(OS_MEMMETHOD_MALLOC, 1); // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* const input = "/tmp/fuzz_compressed.in";
    const char* const output = "/tmp/fuzz_compressed.out";
    FILE* const file = std::fopen(input, "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    COsFile in;
    if (in.Open(input, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE) != OS_STS_SUCCESS)
        std::abort();
    COsFileImpl impl(nullptr);
    unsigned long restored = 0;
    const EOSSTS status = impl.Decompress(output, &restored, &in, 0, nullptr, nullptr);
    struct stat result
    {
    };
    const bool exists = stat(output, &result) == 0;
    if (status != OS_STS_SUCCESS && exists)
        std::abort(); // a refused file must not survive
    if (status == OS_STS_SUCCESS && (!exists || uint64_t(result.st_size) != restored))
        std::abort();
    std::remove(output);
    return 0;
}
