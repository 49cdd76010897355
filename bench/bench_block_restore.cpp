// Restoring 20 MB of log text from the block compressor's format, against bzip2 -d.
#include <cstdlib>
#include <string>

#include "bench_packages_text.h"
#include "os_bench.h"
#include "os_cosmem.h"

int main()
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    const vtxbench::BlockRowFiles files("bench_block_restore");
    if (!vtxbench::BlockCompress(files.source, files.ours, OS_FILECOMPRESSION_BWT) ||
        std::system(("bzip2 -9 -c " + files.source + " > " + files.peer).c_str()) != 0)
        return 1;
    return vtxbench::Row("block-restore", 5, {[&] { return files.OursRestores(); }},
                         {[&] { return files.PeerRestores(); }});
}
