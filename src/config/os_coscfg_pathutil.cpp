// Small text and file helpers of the path resolution and the directory set-up.
#include "config/os_coscfg_pathutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/os_coscfg_text.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "runtime/os_base_env.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_fd.h"
#include "xml/os_cosxml_element.h"

namespace oscfg {

std::string PathNormalise(std::string_view path)
{
    std::string out(path);
    COsFile::PathNormalize(out.data(), '/');
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string PathJoin(std::string_view base, std::string_view part)
{
    // An empty side adds no separator: a missing value leaves the rest of the path as it is.
    if (part.empty())
        return PathNormalise(base);
    if (base.empty()) {
        if (part.size() >= 2 && part[1] == ':')
            part.remove_prefix(2);
        return PathNormalise(part);
    }
    std::string out(base);
    out.resize(base.size() + part.size() + 2, '\0');
    const std::string tail(part);
    if (COsFile::PathAppend(out.data(), out.size(), tail.c_str()) != OS_STS_SUCCESS)
        return PathNormalise(std::string(base) + "/" + tail);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string_view LastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DropLast(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsLink(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void CreateFolder(const std::string& path)
{
    // The file services make every missing level open to all (sticky in the shared folders) and give it to the
    // configured user.
    if (!path.empty() && !IsFolder(path))
        COsFile::Create(path.c_str());
}

bool ReadText(const std::string& path, std::string& text, size_t limit)
{
    text.clear();
    OsFd fd(vtxwalk::Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!fd)
        return false;
    char chunk[8192];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd.Get(), chunk, std::min(sizeof chunk, limit - text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, size_t(got));
    }
    return true;
}

std::string Lower(std::string_view text)
{
    return oscfgtext::LowerCopy(text);
}

bool IEquals(std::string_view a, std::string_view b)
{
    return oscfgtext::EqualNoCase(a, b);
}

bool IStartsWith(std::string_view text, std::string_view prefix)
{
    return oscfgtext::StartsNoCase(text, prefix);
}

bool IEndsWith(std::string_view text, std::string_view suffix)
{
    return oscfgtext::EndsNoCase(text, suffix);
}

size_t IFind(std::string_view text, std::string_view needle, size_t from)
{
    return oscfgtext::FindNoCase(text, needle, from);
}

bool IContains(std::string_view text, std::string_view needle)
{
    return oscfgtext::ContainsNoCase(text, needle);
}

std::string Trim(std::string_view text)
{
    return std::string(oscfgtext::TrimBlanks(text));
}

bool ReplaceAll(std::string& text, std::string_view find, std::string_view replace)
{
    if (find.empty() || text.find(find) == std::string::npos)
        return false;
    // Room for the most occurrences the text can hold, so the string services never cut it.
    const std::string search(find);
    const std::string replacement(replace);
    std::string buffer(text);
    buffer.resize(text.size() + (text.size() / find.size() + 1) * replace.size() + 1, '\0');
    if (COsString::SStrReplace(buffer.data(), buffer.size(), search.c_str(), replacement.c_str(), true) !=
        OS_STS_SUCCESS)
        return false;
    buffer.resize(std::strlen(buffer.c_str()));
    text = std::move(buffer);
    return true;
}

bool IReplaceAll(std::string& text, std::string_view find, std::string_view replace)
{
    if (find.empty())
        return false;
    bool found = false;
    for (size_t at = IFind(text, find); at != std::string::npos; at = IFind(text, find, at + replace.size())) {
        text.replace(at, find.size(), replace);
        found = true;
    }
    return found;
}

bool CopyOut(char* buffer, size_t size, std::string_view text)
{
    if (buffer == nullptr || size == 0)
        return false;
    oscfgtext::CopyCut(buffer, size, text);
    return text.size() < size;
}

std::string XmlContent(std::string_view xml, std::string_view name)
{
    return std::string(OsXmlElementView(xml, name));
}

bool XmlHas(std::string_view xml, std::string_view name)
{
    return xml.find("<" + std::string(name) + ">") != std::string_view::npos;
}

std::string Env(const char* name)
{
    return OsEnvGet(name).value_or(std::string());
}

bool EnvSet(const char* name)
{
    return OsEnvGet(name).has_value();
}

} // namespace oscfg
