// Zip archives come from anywhere: any bytes must extract or be refused, nothing may land outside the
// destination, and the comment search must stay inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "os_test_sandbox.h"

#include "fuzz_packages_common.h"

#include "os_cosmem.h"
#include "os_coszip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    new COsMem(OS_MEMMETHOD_MALLOC, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vtxfuzz::Stage("/tmp/fuzzzip", "in.zip", data, size);
    COsZip zip;
    char* comment = nullptr;
    if (zip.GetComment("/tmp/fuzzzip/in.zip", &comment) == OS_STS_SUCCESS)
        g_posmem->Free(comment, __FILE__, __LINE__);
    zip.Decompress("/tmp/fuzzzip/in.zip", nullptr, "/tmp/fuzzzip/out/deeper", nullptr, nullptr, true);
    zip.Decompress("/tmp/fuzzzip/in.zip", "pw", "/tmp/fuzzzip/out/deeper", nullptr, nullptr, false);
    vtxfuzz::CheckOnlyDestination("/tmp/fuzzzip", "in.zip");
    return 0;
}
