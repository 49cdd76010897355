// Redaction of network addresses and host names in texts bound for the log.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "os_coscfg.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_cosstring_impl.h"

namespace {

constexpr const char* kRedacted = "(redacted)";
// The replaced part of a URL or a value ends with a brace: a fixed text that readers of old logs know.
constexpr std::string_view kRedactedValue = "(redacted}";
constexpr const char* kEmpty = "";

constexpr size_t kUrlSize = 1024;
constexpr size_t kServerSize = 256;
constexpr size_t kFilterFileSize = 65536;

std::atomic<int> s_iRedactIpDns{-1};
std::atomic<int> s_iRedactUrl{-1};
std::atomic<int> s_iRedactServer{-1};
std::atomic<int> s_iRedactFilterFile{-1};

// Each function's result lives in a buffer of the calling thread, so another thread's call cannot change
// a text while it is being logged.
thread_local char t_szRedactUrl[kUrlSize];
thread_local char t_szRedactServer[kServerSize];
thread_local char t_szRedactFilterFile[kFilterFileSize];

const char* Publish(char* buffer, size_t size, std::string_view text)
{
    if (text.size() >= size)
        return kRedacted;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

// Replaces every value between an opening and a closing marker; an unclosed pair ends the search.
void HideBetween(std::string& text, std::string_view open, std::string_view close)
{
    size_t from = 0;
    while (true) {
        const size_t start = text.find(open, from);
        if (start == std::string::npos)
            return;
        const size_t value = start + open.size();
        const size_t end = text.find(close, value);
        if (end == std::string::npos)
            return;
        text.replace(value, end - value, kRedactedValue);
        from = value + kRedactedValue.size() + close.size();
    }
}

// Replaces the string value of every JSON member of that name, up to its closing quote.
void HideJsonMember(std::string& text, std::string_view name)
{
    size_t from = 0;
    while (true) {
        const size_t key = text.find(name, from);
        if (key == std::string::npos)
            return;
        from = key + name.size();
        size_t at = from;
        if (at < text.size() && text[at] == '"')
            ++at;
        while (at < text.size() && osstring::IsWhite(text[at]))
            ++at;
        if (at >= text.size() || text[at] != ':')
            continue;
        ++at;
        while (at < text.size() && osstring::IsWhite(text[at]))
            ++at;
        if (at >= text.size() || text[at] != '"')
            continue;
        const size_t value = at + 1;
        size_t end = value;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size())
            return;
        text.replace(value, end - value, kRedactedValue);
        from = value + kRedactedValue.size() + 1;
    }
}

} // namespace

int osstring::RedactSwitch(std::atomic<int>& cached)
{
    int value = cached.load(std::memory_order_relaxed);
    if (value >= 0)
        return value;
    char setting[16] = {};
    if (COsCfg::GetEnv("VTX_REDACT", "", sizeof setting, setting, false) != OS_STS_SUCCESS)
        setting[0] = '\0';
    if (setting[0] == '\0') {
        value = 1;
    } else {
        // Any number but 0 is on; a text that is no number reads as 0.
        const long number = std::strtol(setting, nullptr, 10);
        value = number != 0 ? 1 : 0;
    }
    cached.store(value, std::memory_order_relaxed);
    return value;
}

const char* COsString::StrRedactIpDns(const char* text)
{
    const int on = osstring::RedactSwitch(s_iRedactIpDns);
    if (text == nullptr || text[0] == '\0')
        return kEmpty;
    if (on == 0 || std::strchr(text, '.') == nullptr)
        return text;
    return kRedacted;
}

const char* COsString::StrRedactUrl(const char* text)
{
    const int on = osstring::RedactSwitch(s_iRedactUrl);
    if (text == nullptr || text[0] == '\0')
        return kEmpty;
    const char* scheme = on == 0 ? nullptr : std::strstr(text, "://");
    if (scheme == nullptr)
        return text;
    if (std::strlen(text) > kUrlSize - 2)
        return kRedacted;
    const char* host = scheme + 3;
    // Without a path the host runs to the end of the text, and is hidden all the same.
    const char* path = std::strchr(host, '/');
    std::string result(text, host);
    result += kRedactedValue;
    if (path != nullptr)
        result += path;
    return Publish(t_szRedactUrl, sizeof t_szRedactUrl, result);
}

const char* COsString::StrRedactServer(const char* text)
{
    const int on = osstring::RedactSwitch(s_iRedactServer);
    if (text == nullptr || text[0] == '\0')
        return kEmpty;
    const char* scheme = on == 0 ? nullptr : std::strstr(text, "://");
    if (scheme == nullptr)
        return text;
    if (std::strlen(text) > kServerSize - 2)
        return kRedacted;
    std::string result(text, scheme + 3);
    result += kRedacted;
    return Publish(t_szRedactServer, sizeof t_szRedactServer, result);
}

const char* COsString::StrRedactFilterFile(const char* text)
{
    const int on = osstring::RedactSwitch(s_iRedactFilterFile);
    if (text == nullptr || text[0] == '\0')
        return kEmpty;
    if (on == 0)
        return text;
    if (std::strstr(text, "ETH0_IP_ADDRESS") == nullptr && std::strstr(text, "<pairingid>") == nullptr &&
        std::strstr(text, "<ipdns>") == nullptr && std::strstr(text, "<ipv4>") == nullptr)
        return text;
    if (std::strlen(text) > kFilterFileSize - 2)
        return kRedacted;
    try {
        std::string work(text);
        HideJsonMember(work, "ETH0_IP_ADDRESS");
        HideBetween(work, "<pairingid>", "</pairingid>");
        HideBetween(work, "<ipdns><![CDATA[", "]]></ipdns>");
        HideBetween(work, "<ipv4><![CDATA[", "]]></ipv4>");
        // A result that outgrew the buffer shows nothing rather than a cut text.
        return Publish(t_szRedactFilterFile, sizeof t_szRedactFilterFile, work);
    }
    OS_CATCH_ALL
    {
        return kRedacted;
    }
}
