// Tasks and replies bound for the log, with the scanner's security PIN masked.
#pragma once

#include <string>
#include <string_view>

// The text with the content of every securitypin element replaced by "(redacted)"; the text passed on to the
// device manager or the caller is never changed.
std::string DevRedactForLog(std::string_view a_svText);
