// Masking the security PIN in logged traffic.
#include "device/dev_cdevdata_redact.h"

namespace {

constexpr std::string_view kOpen = "<securitypin";
constexpr std::string_view kClose = "</securitypin>";
constexpr std::string_view kMask = "(redacted)";

} // namespace

std::string DevRedactForLog(std::string_view a_svText)
{
    std::string out;
    size_t at = 0;
    for (size_t open = a_svText.find(kOpen); open != std::string_view::npos; open = a_svText.find(kOpen, at)) {
        const size_t afterName = open + kOpen.size();
        // Only the element itself, not a longer name that starts the same.
        if (afterName < a_svText.size() && a_svText[afterName] != '>' && a_svText[afterName] != ' ' &&
            a_svText[afterName] != '\t' && a_svText[afterName] != '/') {
            out.append(a_svText.substr(at, afterName - at));
            at = afterName;
            continue;
        }
        const size_t startEnd = a_svText.find('>', afterName);
        if (startEnd == std::string_view::npos)
            break;
        if (a_svText[startEnd - 1] == '/') { // self-closed: nothing to hide
            out.append(a_svText.substr(at, startEnd + 1 - at));
            at = startEnd + 1;
            continue;
        }
        const size_t close = a_svText.find(kClose, startEnd + 1);
        out.append(a_svText.substr(at, startEnd + 1 - at));
        out.append(kMask);
        if (close == std::string_view::npos)
            return out; // an unclosed element hides the rest
        at = close;
    }
    out.append(a_svText.substr(at));
    return out;
}
