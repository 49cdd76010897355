// A configured path as text, for the services that walk the installation's folders.
#include "runtime/os_cosfile_cfgpath.h"

#include "os_coscfg.h"

namespace {
constexpr size_t kPathSize = 512;
} // namespace

std::string OsCfgPathOf(EOSPATH id, const char* find, const char* replace)
{
    char buffer[kPathSize] = {};
    if (COsCfg::GetPath(buffer, sizeof buffer, id, find, replace) != OS_STS_SUCCESS)
        return {};
    std::string path = buffer;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
