// Restoring 20 MB of log text from the block compressor's format, against bzip2 -d.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "bench_packages_text.h"
#include "os_bench.h"
#include "os_cosmem.h"

int main()
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    const std::string folder = "/tmp/bench_block_restore";
    mkdir(folder.c_str(), 0777);
    const std::string text = vtxbench::LogText();
    const std::string source = folder + "/service.log";
    vtxbench::WriteFileBytes(source, text);
    const std::string ours = folder + "/ours.vtx";
    const std::string peer = folder + "/peer.bz2";
    if (!vtxbench::BlockCompress(source, ours, OS_FILECOMPRESSION_BWT) ||
        std::system(("bzip2 -9 -c " + source + " > " + peer).c_str()) != 0)
        return 1;
    const int result =
        vtxbench::Row("block-restore", 5, {[&] {
                          return vtxbench::BlockRestore(ours, folder + "/ours.out") &&
                                 vtxbench::ReadFileBytes(folder + "/ours.out") == text;
                      }},
                      {[&] {
                          return std::system(("bzip2 -dc " + peer + " > " + folder + "/peer.out").c_str()) == 0 &&
                                 vtxbench::ReadFileBytes(folder + "/peer.out") == text;
                      }});
    std::system(("rm -rf " + folder).c_str());
    return result;
}
