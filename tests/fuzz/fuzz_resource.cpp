// Any file given to the resource reader opens, lists or is refused, and nothing outside it is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "os_cosmem.h"
#include "os_cosresource.h"
#include "config/os_cosresource_static.h"

namespace {

// The file-type cache keeps its first 128 paths for good; fill it with other spellings of this program's
// path, so that each input's file is classified afresh.
void FillFileTypeCache()
{
    std::string path = "/proc/self/exe";
    char architecture[16];
    for (int i = 0; i < 128; ++i) {
        path.insert(0, "/");
        COsResource::GetFileType(path.c_str(), architecture, sizeof architecture, false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_ready = [] {
        if (g_posmem == nullptr)
            new COsMem(OS_MEMMETHOD_GLOBALALLOC, 1);
        FillFileTypeCache();
        return true;
    }();
    (void)s_ready;
    const int fd = memfd_create("fuzz-resource", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0)
            break;
        done += size_t(wrote);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    {
        COsResource resource;
        for (const char* name : {"DEVICECONFIG", "VERSION", "BRAND"}) {
            if (resource.Open(path, name) == OS_STS_SUCCESS) {
                // Touch every byte of the view.
                const auto* bytes = static_cast<const volatile uint8_t*>(resource.GetPointer());
                uint8_t sum = 0;
                for (uint64_t i = 0; bytes != nullptr && i < resource.GetSize(); ++i)
                    sum = uint8_t(sum + bytes[i]);
                (void)sum;
            }
            resource.Close();
        }
        char name[64];
        uint64_t start = 0, end = 0, length = 0;
        uint8_t* copy = nullptr;
        if (resource.FindFirst(path, name, sizeof name, &start, &end, &copy, &length) == OS_STS_SUCCESS) {
            while (resource.FindNext(name, sizeof name) == OS_STS_SUCCESS) {
            }
        }
        if (copy != nullptr) {
            volatile uint8_t last = copy[length - 1];
            (void)last;
            g_posmem->Free(copy, __FILE__, __LINE__);
        }
        resource.FindClose();
    }
    OsResourceCleanupStatic();
    close(fd);
    return 0;
}
