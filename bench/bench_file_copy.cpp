// Copying a 256 MiB file with the file services, against cp without reflinks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "os_bench.h"
#include "os_cosfile.h"
#include "os_cosmem.h"

namespace {

// Writes one source file of pseudo-random bytes, then has each side copy it to a target of its own
// and check the copy with SameAsSource. Both sides run the same check inside the timed work, so
// its cost falls on them equally. The three files and their folder are removed at the end.
constexpr size_t kSize = 256u * 1024u * 1024u;

// Size and a spread of sampled blocks must match the source.
bool SameAsSource(const std::string& source, const std::string& copy)
{
    struct stat status
    {
    };
    if (stat(copy.c_str(), &status) != 0 || size_t(status.st_size) != kSize)
        return false;
    const int a = open(source.c_str(), O_RDONLY);
    const int b = open(copy.c_str(), O_RDONLY);
    // A failed open gives -1, which skips the loop and returns false.
    bool same = a >= 0 && b >= 0;
    std::vector<char> left(4096);
    std::vector<char> right(4096);
    // The step is 268435456 / 61 = 4400581 bytes, so 61 blocks of 4096 bytes are compared, the
    // last at offset 264034860. The bytes between them are not read, which keeps the check short
    // beside the copy.
    for (size_t offset = 0; same && offset + 4096 <= kSize; offset += kSize / 61) {
        same = pread(a, left.data(), left.size(), off_t(offset)) == ssize_t(left.size()) &&
               pread(b, right.data(), right.size(), off_t(offset)) == ssize_t(right.size()) &&
               std::memcmp(left.data(), right.data(), left.size()) == 0;
    }
    close(a);
    close(b);
    return same;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    const std::string folder = "/tmp/bench_file_copy";
    mkdir(folder.c_str(), 0777);
    const std::string source = folder + "/source";
    {
        std::vector<char> block(1024 * 1024);
        // The fixed seed gives the same source on each run, and refilling the block on each pass
        // keeps one MiB from repeating the last.
        std::mt19937 random(7);
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t written = 0; written < kSize; written += block.size()) {
            for (char& c : block)
                c = char(random());
            if (write(fd, block.data(), block.size()) != ssize_t(block.size()))
                return 1;
        }
        close(fd);
    }
    const std::string ours = folder + "/ours";
    const std::string peer = folder + "/peer";
    // Without reflinks cp has to copy the data, not share the source's extents.
    const std::string command = "cp --reflink=never " + source + " " + peer;
    const int result = vtxbench::Row("file-copy", 7, {[&] {
                                         // Each round creates its target anew instead of
                                         // overwriting the last one. In the first round there may
                                         // be nothing to remove, so the result is ignored.
                                         unlink(ours.c_str());
                                         return COsFile::Copy(source.c_str(), ours.c_str(), false) == OS_STS_SUCCESS &&
                                                SameAsSource(source, ours);
                                     }},
                                     {[&] {
                                         unlink(peer.c_str());
                                         return std::system(command.c_str()) == 0 && SameAsSource(source, peer);
                                     }});
    unlink(ours.c_str());
    unlink(peer.c_str());
    unlink(source.c_str());
    rmdir(folder.c_str());
    return result;
}
