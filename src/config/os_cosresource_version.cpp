// The version text of a module file: its version resource, or what the host's tools say about an assembly.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/os_cosresource_impl.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

bool OsResourceRunTool(const char* const* argv, size_t limit, std::string& output)
{
    output.clear();
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0)
        return false;
    OsFd readEnd(pipes[0]);
    OsFd writeEnd(pipes[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);
    pid_t pid = 0;
    int failed = 0;
    {
        const OsEnvScope environment;
        failed = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environment.Entries());
    }
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (failed != 0)
        return false;
    char chunk[512];
    for (;;) {
        const ssize_t got = read(readEnd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (output.size() < limit)
            output.append(chunk, std::min(size_t(got), limit - output.size()));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

namespace {

// The version that the assembly tools read from a file without a version resource.
EOSSTS AssemblyVersion(const char* path, char* output, size_t size)
{
    std::string description;
    const char* const fileTool[] = {"file", path, nullptr};
    if (!OsResourceRunTool(fileTool, 512, description)) {
        OS_LOG_DEBUG("popen failed...<%s>", path);
        return OS_STS_FAIL;
    }
    if (description.find(".Net assembly") == std::string::npos) {
        OS_LOG_DEBUG("Not a .NET assembly so cannot determine version...<%s> <%s>", path, description.c_str());
        return OS_STS_NODATA;
    }
    std::string inspection;
    const char* const monodis[] = {"monodis", "--assembly", path, nullptr};
    if (!OsResourceRunTool(monodis, 1024, inspection)) {
        OS_LOG_DEBUG("popen failed...<%s>", path);
        return OS_STS_FAIL;
    }
    const size_t at = inspection.find("Version:");
    if (at == std::string::npos) {
        OS_LOG_DEBUG("Version: not found...<%s>", path);
        return OS_STS_FAIL;
    }
    size_t begin = inspection.find_first_not_of(" \t", at + 8);
    size_t end = begin == std::string::npos ? begin : inspection.find_first_of(" \t\r\n", begin);
    const std::string word = begin == std::string::npos ? std::string() : inspection.substr(begin, end - begin);
    if (output != nullptr && size > 0)
        COsString::StrConvertVersion(output, size, true, word.c_str());
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS COsResource::GetVersion(const char* file, char* output, size_t size, const char* resourceName, bool resourceOnly)
{
    if (output != nullptr && size > 0)
        std::memset(output, 0, size);
    if (file == nullptr || file[0] == '\0')
        return OS_STS_FILE_NOTFOUND;
    const bool local = std::strcmp(file, OS_RESOURCE_LOCAL) == 0;
    if (!local && !COsFile::Exists(file))
        return OS_STS_FILE_NOTFOUND;
    const char* const name = resourceName != nullptr ? resourceName : "VERSION";

    COsResource* resource = OS_NEW(COsResource);
    if (resource == nullptr) {
        OS_LOG_ERROR("alloc for COsResource failed...");
        return OS_STS_FAIL;
    }
    std::string text;
    const bool found = resource->Open(file, name) == OS_STS_SUCCESS && resource->GetPointer() != nullptr;
    if (found)
        text.assign(static_cast<const char*>(resource->GetPointer()), size_t(resource->GetSize()));
    OS_DELETE(resource);
    if (found) {
        if (output != nullptr && size > 0) {
            text.resize(std::min(text.size(), size - 1));
            text.resize(std::strlen(text.c_str()));
            COsString::StrConvertVersion(output, size, true, text.c_str());
        }
        return OS_STS_SUCCESS;
    }
    if (resourceOnly) {
        OS_LOG_DEBUG("Resource %s not found", name);
        return OS_STS_NODATA;
    }

    char path[512] = {};
    if (GetFullFilename(file, path, sizeof path) != OS_STS_SUCCESS)
        return OS_STS_NODATA;
    return AssemblyVersion(path, output, size);
}
