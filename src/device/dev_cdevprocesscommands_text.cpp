// Small text helpers of the command handlers.
#include "device/dev_cdevprocesscommands_text.h"

#include "xml/os_cosxml_element.h"

std::string DevContentOf(std::string_view a_svText, std::string_view a_svTag)
{
    // A value written in CDATA (the device configuration's model names are) is the text inside it.
    return OsXmlElement(a_svText, a_svTag);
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
