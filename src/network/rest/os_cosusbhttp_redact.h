// Text bound for a log line or a dump, with the scanner's panel PIN masked.
#pragma once

#include <string>
#include <string_view>

// The text with the content of every securitypin element and the value of every "SecurityPin" JSON member
// replaced by "(redacted)". What is sent or stored is never changed; only the copy for the log is.
std::string OsUsbHttpRedactPin(std::string_view text);
