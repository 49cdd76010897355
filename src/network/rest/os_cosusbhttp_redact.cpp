// Masking the panel PIN in text bound for the log: the securitypin element of .buttons files and tasks, and the
// "SecurityPin" member of registration bodies.
#include "network/rest/os_cosusbhttp_redact.h"

namespace {

constexpr std::string_view kMask = "(redacted)";

// Appends text with every securitypin element's content masked.
std::string MaskXml(std::string_view text)
{
    constexpr std::string_view kOpen = "<securitypin";
    constexpr std::string_view kClose = "</securitypin>";
    std::string out;
    size_t at = 0;
    for (size_t open = text.find(kOpen); open != std::string_view::npos; open = text.find(kOpen, at)) {
        const size_t afterName = open + kOpen.size();
        // Only the element itself, not a longer name that starts the same.
        if (afterName < text.size() && text[afterName] != '>' && text[afterName] != ' ' && text[afterName] != '\t' &&
            text[afterName] != '/') {
            out.append(text.substr(at, afterName - at));
            at = afterName;
            continue;
        }
        const size_t startEnd = text.find('>', afterName);
        if (startEnd == std::string_view::npos)
            break;
        if (text[startEnd - 1] == '/') { // self-closed: nothing to hide
            out.append(text.substr(at, startEnd + 1 - at));
            at = startEnd + 1;
            continue;
        }
        const size_t close = text.find(kClose, startEnd + 1);
        out.append(text.substr(at, startEnd + 1 - at));
        out.append(kMask);
        if (close == std::string_view::npos)
            return out; // an unclosed element hides the rest
        at = close;
    }
    out.append(text.substr(at));
    return out;
}

size_t SkipBlanks(std::string_view text, size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

// Every string value of a "SecurityPin" member masked; escaped quotes inside it stay hidden too.
std::string MaskJson(std::string_view text)
{
    constexpr std::string_view kKey = "\"SecurityPin\"";
    std::string out;
    size_t at = 0;
    for (size_t key = text.find(kKey); key != std::string_view::npos; key = text.find(kKey, at)) {
        size_t colon = SkipBlanks(text, key + kKey.size());
        if (colon >= text.size() || text[colon] != ':') {
            out.append(text.substr(at, key + kKey.size() - at));
            at = key + kKey.size();
            continue;
        }
        const size_t quote = SkipBlanks(text, colon + 1);
        if (quote >= text.size() || text[quote] != '"') {
            out.append(text.substr(at, quote - at));
            at = quote;
            continue;
        }
        size_t end = quote + 1;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        out.append(text.substr(at, quote + 1 - at));
        out.append(kMask);
        if (end >= text.size())
            return out; // an unended value hides the rest
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace

std::string OsUsbHttpRedactPin(std::string_view text)
{
    return MaskJson(MaskXml(text));
}
