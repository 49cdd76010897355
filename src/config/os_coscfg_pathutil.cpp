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

#include "runtime/os_base_fd.h"

namespace oscfg {

std::string PathNormalise(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const char d = c == '\\' ? '/' : c;
        if (d == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(d);
    }
    return out;
}

std::string PathJoin(std::string_view base, std::string_view part)
{
    if (part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0])))
        part.remove_prefix(2);
    std::string out(base);
    if (!out.empty() && !part.empty())
        out.push_back('/');
    out.append(part);
    return PathNormalise(out);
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
    if (path.empty() || IsFolder(path))
        return;
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        if (partial.empty() || IsFolder(partial))
            continue;
        // Shared by the processes of several users, so not masked.
        if (::mkdir(partial.c_str(), 0777) == 0)
            ::chmod(partial.c_str(), 0777);
    }
}

bool ReadText(const std::string& path, std::string& text, size_t limit)
{
    text.clear();
    OsFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IStartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

bool IEndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && IEquals(text.substr(text.size() - suffix.size()), suffix);
}

size_t IFind(std::string_view text, std::string_view needle, size_t from)
{
    if (needle.empty())
        return from <= text.size() ? from : std::string_view::npos;
    for (size_t at = from; at + needle.size() <= text.size(); ++at)
        if (IEquals(text.substr(at, needle.size()), needle))
            return at;
    return std::string_view::npos;
}

bool IContains(std::string_view text, std::string_view needle)
{
    return IFind(text, needle) != std::string_view::npos;
}

std::string Trim(std::string_view text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool ReplaceAll(std::string& text, std::string_view find, std::string_view replace)
{
    if (find.empty())
        return false;
    bool found = false;
    for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replace.size())) {
        text.replace(at, find.size(), replace);
        found = true;
    }
    return found;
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
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length == text.size();
}

std::string XmlContent(std::string_view xml, std::string_view name)
{
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = xml.find(open);
    if (start == std::string_view::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = xml.find(close, from);
    if (end == std::string_view::npos)
        return {};
    std::string_view content = xml.substr(from, end - from);
    if (content.starts_with("<![CDATA[") && content.ends_with("]]>"))
        content = content.substr(9, content.size() - 12);
    return std::string(content);
}

bool XmlHas(std::string_view xml, std::string_view name)
{
    return xml.find("<" + std::string(name) + ">") != std::string_view::npos;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool EnvSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

} // namespace oscfg
