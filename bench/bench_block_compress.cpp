// The block compressor (block sort, move-to-front, runs) on 20 MB of log text, against bzip2 -9.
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
    const std::string folder = "/tmp/bench_block_compress";
    mkdir(folder.c_str(), 0777);
    const std::string text = vtxbench::LogText();
    const std::string source = folder + "/service.log";
    vtxbench::WriteFileBytes(source, text);
    const std::string ours = folder + "/ours.vtx";
    const std::string peer = folder + "/peer.bz2";
    // Both results must restore to the text.
    const auto oursGood = [&] {
        return vtxbench::BlockRestore(ours, folder + "/ours.out") &&
               vtxbench::ReadFileBytes(folder + "/ours.out") == text;
    };
    const auto peerGood = [&] {
        return std::system(("bzip2 -dc " + peer + " > " + folder + "/peer.out").c_str()) == 0 &&
               vtxbench::ReadFileBytes(folder + "/peer.out") == text;
    };
    const int result = vtxbench::Row(
        "block-compress", 3,
        {[&] { return vtxbench::BlockCompress(source, ours, OS_FILECOMPRESSION_BWT) && oursGood(); }},
        {[&] { return std::system(("bzip2 -9 -c " + source + " > " + peer).c_str()) == 0 && peerGood(); }});
    std::system(("rm -rf " + folder).c_str());
    return result;
}
