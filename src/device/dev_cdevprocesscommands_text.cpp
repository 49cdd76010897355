// Small text helpers of the command handlers.
#include "device/dev_cdevprocesscommands_text.h"

std::string DevContentOf(std::string_view a_svText, std::string_view a_svTag)
{
    const std::string open = "<" + std::string(a_svTag) + ">";
    const std::string close = "</" + std::string(a_svTag) + ">";
    const size_t start = a_svText.find(open);
    if (start == std::string_view::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = a_svText.find(close, from);
    if (end == std::string_view::npos)
        return {};
    return std::string(a_svText.substr(from, end - from));
}

std::string DevElementSafe(std::string_view a_svText)
{
    std::string out(a_svText);
    for (char& ch : out) {
        if (ch == '<' || ch == '>')
            ch = '_';
    }
    return out;
}
