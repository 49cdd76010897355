// Zipping 20 MB of log text with deflate at level 9, against zip -9.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_packages_text.h"
#include "os_bench.h"
#include "os_cosmem.h"
#include "os_coszip.h"

int main()
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    const std::string folder = "/tmp/bench_zip_write";
    mkdir(folder.c_str(), 0777);
    const std::string source = folder + "/service.log";
    vtxbench::WriteFileBytes(source, vtxbench::LogText());
    const std::string ours = folder + "/ours.zip";
    const std::string peer = folder + "/peer.zip";
    // Each archive must test whole with the real unzip.
    const auto good = [](const std::string& zip) {
        return std::system(("unzip -tq " + zip + " >/dev/null").c_str()) == 0;
    };
    const std::string command = "cd " + folder + " && zip -q -9 " + peer + " service.log";
    const int result = vtxbench::Row("zip-write", 5, {[&] {
                                         unlink(ours.c_str());
                                         COsZip zip;
                                         return zip.Compress(ours.c_str(), nullptr, nullptr, source.c_str(), true,
                                                             nullptr, nullptr) == OS_STS_SUCCESS &&
                                                good(ours);
                                     }},
                                     {[&] {
                                         unlink(peer.c_str());
                                         return std::system(command.c_str()) == 0 && good(peer);
                                     }});
    std::system(("rm -rf " + folder).c_str());
    return result;
}
