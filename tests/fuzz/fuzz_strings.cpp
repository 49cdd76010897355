// Texts from outside (filter files, URLs, patterns, GUIDs, versions) through the string functions: no read
// or write may leave the given bounds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "os_cosstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first line is a pattern or needle, the rest the text.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.c_str(); // up to the first NUL
    const size_t cut = text.find('\n');
    const std::string head = cut == std::string::npos ? text : text.substr(0, cut);
    const std::string body = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    COsString::StrWildCmp(head.c_str(), body.c_str(), true);
    COsString::StrWildCmp(head.c_str(), body.c_str(), false);
    COsString::StrNstr(body.c_str(), head.c_str(), body.size() / 2 + 1, true);
    COsString::StrIstr(body.c_str(), head.c_str());
    COsString::StrRedactFilterFile(text.c_str());
    COsString::StrRedactUrl(text.c_str());
    COsString::StrRedactServer(text.c_str());
    GUID guid;
    COsString::StrToGuid(&guid, head.c_str(), false);
    COsString::StrToGuid(&guid, head.c_str(), true);
    int32_t fields[4];
    COsString::StrConvertVersionToFields(head.c_str(), &fields[0], &fields[1], &fields[2], &fields[3]);
    COsString::SUtf8Len(text.c_str());
    COsString::StrIcmpLocale(head.c_str(), body.c_str());

    // Replacing within an exactly sized heap buffer, so that any overrun is caught.
    std::vector<char> buffer(body.size() + 8);
    std::memcpy(buffer.data(), body.c_str(), body.size() + 1);
    if (!head.empty())
        COsString::SStrReplace(buffer.data(), buffer.size(), head.substr(0, head.size() / 2 + 1).c_str(), head.c_str(),
                               true);
    std::vector<char> trimmed(body.size() / 2 + 1);
    COsString::SStrTrim(trimmed.data(), trimmed.size(), body.c_str());
    return 0;
}
