// Small text helpers of the command handlers.
#pragma once

#include <string>
#include <string_view>

// What lies between the first "<tag>" and the next "</tag>" of the text, or nothing.
std::string DevContentOf(std::string_view a_svText, std::string_view a_svTag);

// A value of the scanner's own, fit to stand inside an element: '<' and '>' become '_'.
std::string DevElementSafe(std::string_view a_svText);
