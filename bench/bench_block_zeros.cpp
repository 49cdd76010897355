// The block sort's worst input: 20 MB of zeros, against our own time for as much log text.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_packages_text.h"
#include "os_bench.h"
#include "os_cosmem.h"

int main()
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    const std::string folder = "/tmp/bench_block_zeros";
    mkdir(folder.c_str(), 0777);
    const std::string text = vtxbench::LogText();
    const std::string zeros(text.size(), '\0');
    vtxbench::WriteFileBytes(folder + "/zeros.log", zeros);
    vtxbench::WriteFileBytes(folder + "/text.log", text);
    const auto compress = [&](const char* name) {
        return vtxbench::BlockCompress(folder + "/" + name + ".log", folder + "/" + name + ".vtx",
                                       OS_FILECOMPRESSION_BWT);
    };
    const int result =
        vtxbench::Row("block-zeros", 3, {[&] { return compress("zeros"); }}, {[&] { return compress("text"); }});
    // The timed work was compression only; both results must still restore.
    const auto restores = [&](const char* name, const std::string& content) {
        const std::string restored = folder + "/" + name + ".out";
        return vtxbench::BlockRestore(folder + "/" + name + ".vtx", restored) &&
               vtxbench::ReadFileBytes(restored) == content;
    };
    if (result == 0 && (!restores("zeros", zeros) || !restores("text", text))) {
        std::printf("block-zeros: wrong result\n");
        return 1;
    }
    std::system(("rm -rf " + folder).c_str());
    return result;
}
