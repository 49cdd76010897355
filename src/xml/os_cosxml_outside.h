// Text from outside (a scanner, the network, another user's file) on its way into an XML file.
#pragma once

#include <string>
#include <string_view>

// The character as it may stand in XML content: '<', '>' and the control bytes XML does not allow become '_', and
// so does '&' outside a CDATA section. The text keeps its length.
char OsXmlOutsideChar(char a_c, bool a_blInCdata);
std::string OsXmlOutsideText(std::string_view a_text, bool a_blInCdata);
// The text with only the control bytes XML does not allow made '_', for content whose markup is handled apart.
std::string OsXmlOutsideControls(std::string_view a_text);
