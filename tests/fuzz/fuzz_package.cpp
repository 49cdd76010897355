// Packages come from other computers: any bytes must unpack or be refused, and nothing may land outside the
// destination folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "os_test_sandbox.h"

#include "fuzz_packages_common.h"

#include "os_cosfile.h"
#include "os_cosmem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    new COsMem(OS_MEMMETHOD_MALLOC, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vtxfuzz::Stage("/tmp/fuzzpkg", "in.pkg", data, size);
    COsFile package;
    package.Unpackage("/tmp/fuzzpkg/out/deeper", "/tmp/fuzzpkg/in.pkg", false, nullptr, nullptr, false);
    vtxfuzz::CheckOnlyDestination("/tmp/fuzzpkg", "in.pkg");
    return 0;
}
