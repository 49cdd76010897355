// The one reader of a device library's device-configuration text.
#include <strings.h>

#include <cstring>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosresource.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Reads the DEVICECONFIG resource of a device library into a zero-terminated text that the caller
// frees through g_posmem. A named library goes through GivenLibrary; without a name the configured
// path is used, or OS_RESOURCE_LOCAL when that path is empty. Failures answer with EmptyText, so
// callers see an empty configuration, but null is still possible when no memory can be had.
constexpr size_t kPathSize = 512;
constexpr size_t kWhqlSpare = 65536;
constexpr const char* kWhqlEnding = "wia.dll";

// Callers always get a text to free: one zero byte on every failure.
char* EmptyText()
{
    COsMem* const mem = g_posmem;
    return mem != nullptr ? static_cast<char*>(mem->Alloc(1, __FILE__, __LINE__)) : nullptr;
}

// The library that was named, or its signed twin when whql asks for it; false when there is no such file.
bool GivenLibrary(const char* libraryPath, bool whql, char (&path)[kPathSize])
{
    const size_t length = std::strlen(libraryPath);
    if (length >= sizeof path) {
        OS_LOG_DEBUG("File not found...<%s>", libraryPath);
        return false;
    }
    std::memcpy(path, libraryPath, length + 1);
    const size_t ending = std::strlen(kWhqlEnding);
    // The ending replaces the extension: "scan.so" becomes "scanwia.dll", while "scanWIA.DLL"
    // stays as it is. The stem may have at most 504 characters, since 504 + 7 leaves just the
    // terminator's place in 512.
    if (whql && (length < ending || strcasecmp(path + length - ending, kWhqlEnding) != 0)) {
        char* const dot = std::strrchr(path, '.');
        if (dot != nullptr)
            *dot = '\0';
        if (std::strlen(path) + ending >= sizeof path) {
            OS_LOG_DEBUG("File not found...<%s>", path);
            return false;
        }
        std::strcat(path, kWhqlEnding);
        OS_LOG_DEBUG("updated for whql...<%s>", path);
    }
    if (!COsFile::Exists(path)) {
        OS_LOG_DEBUG("File not found...<%s>", path);
        return false;
    }
    return true;
}

} // namespace

char* COsUsb::DeviceConfig(const char* libraryPath, bool whql, COsResource** keep)
{
    OS_LOG_DEBUG("DeviceConfig(%s,%d,%p)", libraryPath != nullptr ? libraryPath : "(null)", int(whql),
                 static_cast<void*>(keep));
    // Cleared first, so every failure leaves the caller with null.
    if (keep != nullptr)
        *keep = nullptr;
    COsResource* resource = OS_NEW(COsResource);
    if (resource == nullptr) {
        OS_LOG_ERROR("Open failed...<%s>", libraryPath != nullptr ? libraryPath : "(null)");
        return EmptyText();
    }
    // Refers to the pointer itself, not to a copy: setting resource to null further down is what
    // hands the object over to the caller.
    struct Owner
    {
        COsResource*& resource;
        ~Owner() { OS_DELETE(resource); }
    } owner{resource};

    char path[kPathSize] = {};
    if (libraryPath != nullptr && libraryPath[0] != '\0') {
        if (!GivenLibrary(libraryPath, whql, path))
            return EmptyText();
    } else {
        COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL);
    }

    const char* const file = path[0] != '\0' ? path : OS_RESOURCE_LOCAL;
    if (resource->Open(file, "DEVICECONFIG") != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("Open failed...<%s>", file);
        return EmptyText();
    }
    const uint64_t size = resource->GetSize();
    COsMem* const mem = g_posmem;
    const uint64_t spare = whql ? kWhqlSpare : 0;
    // The bound keeps size + 1 + spare from wrapping round to a small allocation. For whql, 1000
    // bytes of text take 1000 + 1 + 65536 = 66537.
    char* const text = mem != nullptr && size < SIZE_MAX - spare - 1
                           ? static_cast<char*>(mem->Alloc(size_t(size + 1 + spare), __FILE__, __LINE__))
                           : nullptr;
    if (text == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...<%s>", file);
        return EmptyText();
    }
    // Supplies the terminator and zeroes the spare room; an empty resource thus gives an empty
    // text.
    std::memset(text, 0, size_t(size + 1 + spare));
    if (size > 0 && resource->GetPointer() != nullptr)
        std::memcpy(text, resource->GetPointer(), size_t(size));
    if (keep != nullptr) {
        *keep = resource;
        resource = nullptr;
    }
    return text;
}
