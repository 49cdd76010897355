// The block compressor (block sort, move-to-front, runs) on 20 MB of log text, against bzip2 -9.
#include <cstdlib>
#include <string>

#include "bench_packages_text.h"
#include "os_bench.h"
#include "os_cosmem.h"

int main()
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    const vtxbench::BlockRowFiles files("bench_block_compress");
    // Both results must restore to the text.
    return vtxbench::Row("block-compress", 3, {[&] {
                             return vtxbench::BlockCompress(files.source, files.ours, OS_FILECOMPRESSION_BWT) &&
                                    files.OursRestores();
                         }},
                         {[&] {
                             return std::system(("bzip2 -9 -c " + files.source + " > " + files.peer).c_str()) == 0 &&
                                    files.PeerRestores();
                         }});
}
