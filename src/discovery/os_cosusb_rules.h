// The platform rules of the device configuration (platform, os, modelstring, bits, vendor), shared by the reset
// readers and the back-end choice.
#pragma once

#include <string>

// Whether every key the rule text holds matches this computer; each match is logged as "<prefix>: os match...".
bool OsUsbRuleMatches(const std::string& rule, const char* prefix);
