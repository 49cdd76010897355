// Loading one shared library per object, symbol lookup, and the symbol names of dispatcher handlers.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "os_coscfg.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_loader.h"
#include "runtime/os_cosfile_impl.h"

namespace {

bool IsAbsolute(const char* name)
{
    return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

bool HasSuffix(const char* name)
{
    return std::strstr(name, ".so") != nullptr || std::strstr(name, ".ds") != nullptr;
}

// Sets a variable for a while and gives the host back exactly what it had, also when it had none.
class EnvironmentOverride
{
public:
    EnvironmentOverride(const char* name, const std::string& value) : m_szName(name)
    {
        // One hold for the read and the write: nobody changes the variable in between.
        OsEnvScope environment;
        if (const char* const old = getenv(name))
            m_saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentOverride()
    {
        if (m_saved)
            OsEnvSet(m_szName, m_saved->c_str());
        else
            OsEnvUnset(m_szName);
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    const char* m_szName;
    std::optional<std::string> m_saved;
};

void* OpenNew(const char* file)
{
    // The children that a library may start inherit the services arguments.
    const bool publish = g_poscfg != nullptr;
    if (publish)
        COsCfg::ServicesArgumentsSetAndLock(true);
    OS_LOG_DEBUG("dlopen(%s) - new", file);
    void* handle = nullptr;
    const std::string guarded = OsLibraryGuardedPath(file);
    try {
        if (!guarded.empty())
            handle = dlopen(guarded.c_str(), RTLD_LAZY);
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("dlopen threw an exception...%s", file);
        handle = nullptr;
    }
    if (publish)
        COsCfg::ServicesArgumentsSetAndLock(false);
    return handle;
}

// The file that dlopen is given: with the ".so" suffix, and a relative name from the working folder.
std::string LibraryFile(const char* name)
{
    if (name[0] == '/')
        return HasSuffix(name) ? std::string(name) : std::string(name) + ".so";
    return HasSuffix(name) ? "./" + std::string(name) : "./" + std::string(name) + ".so";
}

// The library's own folder, where the flags ask that its dependencies are searched there too.
std::string SearchFolder(const char* name, const std::string& file, uint32_t flags)
{
    std::string folder;
    if ((flags & (OS_SHAREFLAG_ALTSEARCH | OS_SHAREFLAG_ADDDIRECTORY)) == 0)
        return folder;
    if (name[0] != '/') {
        OS_LOG_ERROR("Can't apply OS_SHAREFLAG_ALTSEARCH/OS_SHAREFLAG_ADDDIRECTORY to a relative pathname...<%s>",
                     name);
        return folder;
    }
    folder = file.substr(0, file.find_last_of('/'));
    if (folder.empty())
        folder.push_back('/');
    return folder;
}

} // namespace

EOSSTS COsFileImpl::SharedLibraryLoad(const char* name, EOSFILEOPEN open, const char* alternate, uint32_t flags)
{
    OS_LOG_PROGRESS("SharedLibraryLoad(%s,%d,%s,0x%x)", name != nullptr ? name : "(null)", int(open),
                    alternate != nullptr ? alternate : "(null)", flags);
    if (name == nullptr || *name == '\0') {
        OS_LOG_ERROR("a_szLibrary is NULL...");
        return OS_STS_BADARG;
    }
    if (alternate != nullptr && *alternate != '\0' && alternate[0] != '+') {
        OS_LOG_ALWAYS("Alternate library must started with + sign");
        return OS_STS_FAIL;
    }
    if (IsAbsolute(name) && !COsFile::Exists(name)) {
        if ((flags & OS_SHAREFLAG_QUIETNOTFOUND) == 0)
            OS_LOG_DEBUG("a_szLibrary not found...<%s>", name);
        return OS_STS_FILE_NOTFOUND;
    }
    if ((flags & OS_SHAREFLAG_VERIFYSIGNATURE) != 0) {
        if (const EOSSTS status = COsFile::VerifySignature(0, name); status != OS_STS_SUCCESS) {
            OS_LOG_ALWAYS("corrupted binary...");
            return status;
        }
    }
    const std::string file = LibraryFile(name);
    if (file.size() >= OS_FILE_PATH)
        return OS_STS_FAIL;
    const std::string folder = SearchFolder(name, file, flags);

    void* handle = nullptr;
    if (open == OS_FILEOPEN_CREATE) {
        handle = OpenNew(file.c_str());
    } else if (open == OS_FILEOPEN_EXISTING) {
        OS_LOG_DEBUG("dlopen(%s) - existing", file.c_str());
        handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    } else {
        OS_LOG_ERROR("Unrecognized a_eosfileopen...%d", int(open));
        return OS_STS_BADARG;
    }
    if (handle != nullptr) {
        m_posstate->pvLibrary = handle;
        OS_LOG_DEBUG("dlopen succeeded...<%s>", file.c_str());
        OS_LOG_DEBUG("SharedLibrary: load %p <%s>", handle, file.c_str());
        return OS_STS_SUCCESS;
    }
    if (alternate != nullptr && *alternate != '\0') {
        const std::string retry = std::string(name) + (alternate + 1);
        if (open == OS_FILEOPEN_CREATE && !folder.empty()) {
            EnvironmentOverride path("LD_LIBRARY_PATH", folder);
            return SharedLibraryLoad(retry.c_str(), open, nullptr, flags);
        }
        return SharedLibraryLoad(retry.c_str(), open, nullptr, flags);
    }
    if (open == OS_FILEOPEN_CREATE) {
        const char* const error = dlerror();
        OS_LOG_DEBUG("dlopen failed...<%s>", file.c_str());
        OS_LOG_DEBUG("<%s>", error != nullptr ? error : "");
    }
    m_posstate->pvLibrary = nullptr;
    errno = 0;
    return OS_STS_FAIL;
}

void* COsFileImpl::SharedLibraryGetProc(const char* text, void* handle, EOSFILEMANGLE mangle)
{
    if (text == nullptr) {
        OS_LOG_ERROR("a_szProcedure is NULL...");
        return nullptr;
    }
    if (handle == OS_SHARELIBRARY_OWN) {
        handle = m_posstate->pvLibrary;
        if (handle == nullptr) {
            OS_LOG_ERROR("Must open a library first...");
            return nullptr;
        }
    }
    char procedure[OS_FILE_PATH];
    if (!vtxfile::Copy(procedure, sizeof procedure, text))
        return nullptr;
    if (mangle == OS_FILEMANGLE_NONE)
        return dlsym(handle, procedure);
    if (mangle != OS_FILEMANGLE_XMLCALLBACK && mangle != OS_FILEMANGLE_SIMCALLBACK) {
        OS_LOG_ALWAYS("Unrecognized %d...", int(mangle));
        return nullptr;
    }
    const std::string_view whole = procedure;
    const size_t colons = whole.find("::");
    const std::string_view space = colons == std::string_view::npos ? std::string_view() : whole.substr(0, colons);
    const std::string_view rest = colons == std::string_view::npos ? whole : whole.substr(colons + 2);
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) {
        OS_LOG_ALWAYS("Badly constructed szProcedure...<%s>", procedure);
        return nullptr;
    }
    const std::string_view klass = rest.substr(0, underscore);
    const bool xml = mangle == OS_FILEMANGLE_XMLCALLBACK;
    char symbol[2 * OS_FILE_PATH + 64]; // room for any text of the 512-character buffer
    char nameSpace[OS_FILE_PATH];
    vtxfile::Copy(nameSpace, sizeof nameSpace, space);
    const char* const restText = rest.data(); // runs to the end of the copied text
    const int spaceLength = int(space.size());
    const int classLength = int(klass.size());
    const int restLength = int(rest.size());
    const std::string_view function = rest.substr(underscore);
    if (!xml && function == "_Create") {
        vtxfile::Copy(symbol, sizeof symbol, "_Z18CSimGrouper_CreateP11SimCallback");
    } else if (!xml && function == "_Destroy") {
        vtxfile::Copy(symbol, sizeof symbol, "_Z19CSimGrouper_DestroyP11SimCallback");
    } else if (xml && !space.empty()) {
        (void)snprintf(symbol, sizeof symbol, "_ZN%d%s%d%.*s%d%sEP13OsXmlCallback", spaceLength, nameSpace, classLength,
                       classLength, klass.data(), restLength, restText);
    } else if (xml) {
        (void)snprintf(symbol, sizeof symbol, "_ZN%d%.*s%d%sEP13OsXmlCallback", classLength, classLength, klass.data(),
                       restLength, restText);
    } else if (!space.empty()) {
        (void)snprintf(symbol, sizeof symbol, "_ZN%d%s%d%.*s%d%sEP11SimCallback", spaceLength, nameSpace, classLength,
                       classLength, klass.data(), restLength, restText);
    } else {
        (void)snprintf(symbol, sizeof symbol, "_ZN%d%.*s%d%sEP11SimCallback", classLength, classLength, klass.data(),
                       restLength, restText);
    }
    void* const address = dlsym(handle, symbol);
    if (address == nullptr)
        OS_LOG_ALWAYS("dlsym failed...<%s>", symbol);
    return address;
}

void COsFileImpl::SharedLibraryFree()
{
    if (m_posstate->pvLibrary == nullptr)
        return;
    OS_LOG_DEBUG("SharedLibrary: free %p", m_posstate->pvLibrary);
    dlclose(m_posstate->pvLibrary);
    m_posstate->pvLibrary = nullptr;
}

bool COsFileImpl::SharedLibraryInUse()
{
    return m_posstate->pvLibrary != nullptr;
}

bool COsFile::SharedLibraryExists(const char* a_szFilename)
{
    if (a_szFilename == nullptr) {
        OS_LOG_ALWAYS("a_szFilename is null...");
        return false;
    }
    if (*a_szFilename == '\0') {
        OS_LOG_ALWAYS("a_szFilename is empty...");
        return false;
    }
    if (std::strstr(a_szFilename, ".so") != nullptr)
        OS_LOG_ALWAYS("badly formed name (don't include the extension!)...");
    return Exists((std::string(a_szFilename) + ".so").c_str());
}

EOSSTS COsFile::VerifySignature(uint32_t, const char*, const char*, bool* a_pblVerified)
{
    // Nothing is checked on this platform, and nothing is reported as verified.
    if (a_pblVerified != nullptr)
        *a_pblVerified = false;
    return OS_STS_SUCCESS;
}
