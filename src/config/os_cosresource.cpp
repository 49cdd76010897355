// The public face of the resource reader, and opening one resource of a module file.
#include "os_cosresource.h"

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "config/os_cosresource_impl.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr size_t kMarkerEntry = OS_RESOURCE_FOOTER_ENTRIES - 1;
constexpr uint8_t kEmpty = 0;

bool CopyText(char* output, size_t size, const char* text)
{
    if (output == nullptr || size == 0)
        return false;
    const size_t length = std::strlen(text);
    if (length + 1 > size) {
        output[0] = '\0';
        return false;
    }
    std::memcpy(output, text, length + 1);
    return true;
}

} // namespace

COsResourceImpl::~COsResourceImpl()
{
    Close();
}

EOSSTS COsResourceImpl::Close()
{
    delete m_posmapping;
    m_posmapping = nullptr;
    m_pu8Data = nullptr;
    m_u64Size = 0;
    m_u64Offset = 0;
    std::memset(m_aosresourcefooter, 0, sizeof m_aosresourcefooter);
    return OS_STS_SUCCESS;
}

EOSSTS COsResourceImpl::Open(const char* file, const char* resourceName, EOSRESOURCETYPE type)
{
    if (resourceName == nullptr) {
        OS_LOG_ERROR("a_szResourceName is NULL...");
        return OS_STS_BADARG;
    }
    if (m_posmapping != nullptr || m_pu8Data != nullptr) {
        OS_LOG_ERROR("this osresource is already in use...");
        return OS_STS_FAIL;
    }
    OS_LOG_DEBUG("Open(%s,%s,%d)", file != nullptr ? file : "(null)", resourceName, int(type));
    char path[512] = {};
    if (COsResource::GetFullFilename(file, path, sizeof path) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("file not found...<%s>", file != nullptr ? file : "(null)");
        return OS_STS_FAIL;
    }
    char architecture[32];
    const EOSCFGOSPLATFORM platform = COsResource::GetFileType(path, architecture, sizeof architecture, true);
    if (platform == OS_CFGOSPLATFORM_UNKNOWN) {
        OS_LOG_ERROR("file not found...<%s>", path);
        return OS_STS_FAIL;
    }
    if (platform == OS_CFGOSPLATFORM_WINDOWS)
        return OS_STS_SUCCESS;

    OsResourceMapping* mapping = nullptr;
    if (LoadFooter(path, &mapping, m_aosresourcefooter, nullptr, nullptr, nullptr, nullptr, nullptr) !=
            OS_STS_SUCCESS ||
        mapping == nullptr) {
        Close();
        return OS_STS_NODATA;
    }
    const OsResourceFooter* const found = FindEntry(resourceName);
    if (found == nullptr) {
        OS_LOG_DEBUG("FindResource failed...<%s>", resourceName);
        Close();
        return OS_STS_NODATA;
    }
    if (MapEntry(*mapping, *found) != OS_STS_SUCCESS) {
        Close();
        return OS_STS_NODATA;
    }
    return OS_STS_SUCCESS;
}

const OsResourceFooter* COsResourceImpl::FindEntry(const char* name) const
{
    for (size_t i = 0; i < kMarkerEntry; ++i) {
        const OsResourceFooter& entry = m_aosresourcefooter[i];
        if (OsResourceEntryUsed(entry) && strncasecmp(entry.szName, name, sizeof entry.szName) == 0)
            return &entry;
    }
    return nullptr;
}

EOSSTS COsResourceImpl::MapEntry(OsResourceMapping& mapping, const OsResourceFooter& entry)
{
    // The directory was checked against the file; the file may have shrunk since.
    const uint64_t offset = entry.u64Offset;
    const uint64_t size = entry.u64Size;
    if (offset > mapping.u64FileSize || size > mapping.u64FileSize - offset)
        return OS_STS_NODATA;
    if (size == 0) {
        m_pu8Data = &kEmpty;
    } else {
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        const uint64_t viewStart = offset - offset % page;
        const uint64_t viewLength = offset + size - viewStart;
        void* const view = mmap(nullptr, viewLength, PROT_READ, MAP_SHARED, mapping.fd.Get(), off_t(viewStart));
        if (view == MAP_FAILED)
            return OS_STS_NODATA;
        mapping.pvView = view;
        mapping.sizetView = size_t(viewLength);
        m_pu8Data = static_cast<const uint8_t*>(view) + (offset - viewStart);
    }
    m_u64Size = size;
    m_u64Offset = offset;
    return OS_STS_SUCCESS;
}

EOSSTS COsResourceImpl::FindFirst(const char* file, char* name, size_t nameSize, uint64_t* blockStart,
                                  uint64_t* blockEnd, uint8_t** blockCopy, uint64_t* blockLength,
                                  EOSCFGOSPLATFORM* platform, char* architecture, size_t architectureSize,
                                  char* location, size_t locationSize)
{
    CopyText(location, locationSize, "undefined");
    if (name != nullptr && nameSize > 0)
        name[0] = '\0';
    char path[512] = {};
    char arch[32] = "unknown";
    COsResource::GetFullFilename(file, path, sizeof path);
    const EOSCFGOSPLATFORM type = COsResource::GetFileType(path, arch, sizeof arch, true);
    if (platform != nullptr)
        *platform = type;
    CopyText(architecture, architectureSize, arch);
    if (type == OS_CFGOSPLATFORM_UNKNOWN) {
        OS_LOG_ERROR("file not found...<%s>", path);
        return OS_STS_FAIL;
    }
    m_strNameList.clear();
    m_sizetNameCursor = 0;
    m_blListed = true;
    if (type != OS_CFGOSPLATFORM_WINDOWS) {
        OsResourceFooter directory[OS_RESOURCE_FOOTER_ENTRIES];
        const EOSSTS status =
            LoadFooter(path, nullptr, directory, nullptr, blockStart, blockEnd, blockCopy, blockLength);
        if (status != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("LoadFooter failed...<%s>", path);
            return OS_STS_NODATA;
        }
        if (blockLength == nullptr)
            CopyText(location, locationSize, "inaccessible");
        else if (*blockLength == 0)
            CopyText(location, locationSize, "error");
        else if (blockEnd != nullptr && *blockEnd == uint64_t(COsResourceImpl::FileSize(path)))
            CopyText(location, locationSize, "appended");
        else
            CopyText(location, locationSize, "elf");
        for (size_t i = 0; i < kMarkerEntry; ++i) {
            if (OsResourceEntryUsed(directory[i])) {
                m_strNameList.append(directory[i].szName);
                m_strNameList.push_back('\0');
            }
        }
    }
    return FindNext(name, nameSize);
}

EOSSTS COsResourceImpl::FindNext(char* name, size_t nameSize)
{
    if (!m_blListed) {
        OS_LOG_ERROR("must call FindFirst first...");
        return OS_STS_FAIL;
    }
    if (m_sizetNameCursor >= m_strNameList.size())
        return OS_STS_ENDOFLIST;
    const char* const next = m_strNameList.c_str() + m_sizetNameCursor;
    if (!CopyText(name, nameSize, next))
        return OS_STS_LOWMEMORY;
    m_sizetNameCursor += std::strlen(next) + 1;
    return OS_STS_SUCCESS;
}

void COsResourceImpl::FindClose()
{
    m_strNameList.clear();
    m_strNameList.shrink_to_fit();
    m_sizetNameCursor = 0;
    m_blListed = false;
}

// --- the public face --------------------------------------------------------------------------------------------

COsResource::COsResource() : m_posresourceimpl(OS_NEW(COsResourceImpl)) {}

COsResource::~COsResource()
{
    OS_DELETE(m_posresourceimpl);
}

EOSSTS COsResource::Open(const char* file, const char* resourceName, EOSRESOURCETYPE type)
{
    if (resourceName == nullptr) {
        OS_LOG_ERROR("a_szResourceName is NULL...");
        return OS_STS_BADARG;
    }
    OS_REQUIRE_IMPL(m_posresourceimpl, OS_STS_FAIL);
    return m_posresourceimpl->Open(file, resourceName, type);
}

const void* COsResource::GetPointer()
{
    if (m_posresourceimpl == nullptr) {
        OS_LOG_ALWAYS("m_posresourceimpl is null...");
        return nullptr;
    }
    return m_posresourceimpl->m_pu8Data;
}

uint64_t COsResource::GetSize()
{
    if (m_posresourceimpl == nullptr) {
        OS_LOG_ALWAYS("m_posresourceimpl is null...");
        return 0;
    }
    return m_posresourceimpl->m_u64Size;
}

uint64_t COsResource::GetOffset()
{
    if (m_posresourceimpl == nullptr) {
        OS_LOG_ALWAYS("m_posresourceimpl is null...");
        return 0;
    }
    return m_posresourceimpl->m_u64Offset;
}

EOSSTS COsResource::Close()
{
    OS_REQUIRE_IMPL(m_posresourceimpl, OS_STS_FAIL);
    return m_posresourceimpl->Close();
}

EOSSTS COsResource::FindFirst(const char* file, char* name, size_t nameSize, uint64_t* blockStart, uint64_t* blockEnd,
                              uint8_t** blockCopy, uint64_t* blockLength, EOSCFGOSPLATFORM* platform,
                              char* architecture, size_t architectureSize, char* location, size_t locationSize,
                              EOSRESOURCETYPE /*type*/)
{
    OS_REQUIRE_IMPL(m_posresourceimpl, OS_STS_FAIL);
    return m_posresourceimpl->FindFirst(file, name, nameSize, blockStart, blockEnd, blockCopy, blockLength, platform,
                                        architecture, architectureSize, location, locationSize);
}

EOSSTS COsResource::FindNext(char* name, size_t nameSize)
{
    OS_REQUIRE_IMPL(m_posresourceimpl, OS_STS_FAIL);
    return m_posresourceimpl->FindNext(name, nameSize);
}

void COsResource::FindClose()
{
    OS_REQUIRE_IMPL(m_posresourceimpl);
    m_posresourceimpl->FindClose();
}

EOSSTS COsResource::LoadFooter(const char* file, OsResourceMapping** mapping, OsResourceFooter* directory,
                               OsFileInfo* fileInfo, uint64_t* blockStart, uint64_t* blockEnd, uint8_t** blockCopy,
                               uint64_t* blockLength)
{
    OS_REQUIRE_IMPL(m_posresourceimpl, OS_STS_FAIL);
    return m_posresourceimpl->LoadFooter(file, mapping, directory, fileInfo, blockStart, blockEnd, blockCopy,
                                         blockLength);
}

EOSSTS COsResource::GetVersionFileDescription(const char* file, char* output, size_t size)
{
    if (file == nullptr || output == nullptr || size == 0) {
        OS_LOG_ERROR("null argument...");
        return OS_STS_BADARG;
    }
    return CopyText(output, size, file) ? OS_STS_SUCCESS : OS_STS_LOWMEMORY;
}

EOSSTS COsResource::CheckVersion(const char* /*file*/, bool /*flag1*/, bool /*flag2*/)
{
    return OS_STS_SUCCESS;
}
