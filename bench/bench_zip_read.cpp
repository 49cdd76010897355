// Extracting a zip of 20 MB of log text, against unzip.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_packages_text.h"
#include "os_bench.h"
#include "os_cosmem.h"
#include "os_coszip.h"

// Times the unpacking of one archive by COsZip and by the unzip program. main writes the log text,
// packs it and removes the source file, then gives both sides the same archive. Each side unpacks
// into its own folder and passes if the extracted file equals the text still held in memory.
int main()
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    const std::string folder = "/tmp/bench_zip_read";
    mkdir(folder.c_str(), 0777);
    const std::string text = vtxbench::LogText();
    vtxbench::WriteFileBytes(folder + "/service.log", text);
    const std::string archive = folder + "/logs.zip";
    if (std::system(("cd " + folder + " && zip -q -9 " + archive + " service.log && rm service.log").c_str()) != 0)
        return 1;
    const std::string ours = folder + "/ours";
    const std::string peer = folder + "/peer";
    const int result = vtxbench::Row("zip-read", 5, {[&] {
                                         // The folder is made anew each round, so a file left from
                                         // the round before cannot satisfy the comparison. The
                                         // peer does the same, which keeps this cost equal on both
                                         // sides.
                                         std::system(("rm -rf " + ours + " && mkdir " + ours).c_str());
                                         COsZip zip;
                                         return zip.Decompress(archive.c_str(), nullptr, ours.c_str(), nullptr, nullptr,
                                                               false) == OS_STS_SUCCESS &&
                                                vtxbench::ReadFileBytes(ours + "/service.log") == text;
                                     }},
                                     {[&] {
                                         std::system(("rm -rf " + peer + " && mkdir " + peer).c_str());
                                         return std::system(("unzip -q " + archive + " -d " + peer).c_str()) == 0 &&
                                                vtxbench::ReadFileBytes(peer + "/service.log") == text;
                                     }});
    // Cleans up whatever the outcome of the row, whose result is already stored.
    std::system(("rm -rf " + folder).c_str());
    return result;
}
