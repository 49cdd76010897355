// The texts of the panel registration.
#pragma once

#include <cstddef>
#include <string>

struct OsUsbHttpButton;

// Every byte but ASCII letters and digits as a per cent sign and two upper-case hex digits, for a field of the
// given size with its NUL; empty when the encoded text would not fit.
std::string OsUsbHttpPercentEncode(const char* text, size_t field);
// One object of the "EventButtons" list.
std::string OsUsbHttpButtonJson(const OsUsbHttpButton& button);
