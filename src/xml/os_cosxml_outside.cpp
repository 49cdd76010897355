// Outside text made fit for XML content without changing its length, so that writers can fill fixed buffers.
#include "xml/os_cosxml_outside.h"

namespace {

// XML 1.0 allows tab, line feed and carriage return of the bytes below the blank; a reader refuses the others.
bool IsForbiddenControl(unsigned char a_u8)
{
    return a_u8 < 0x20 && a_u8 != '\t' && a_u8 != '\n' && a_u8 != '\r';
}

} // namespace

char OsXmlOutsideChar(char a_c, bool a_blInCdata)
{
    if (a_c == '<' || a_c == '>' || (!a_blInCdata && a_c == '&') || IsForbiddenControl(static_cast<unsigned char>(a_c)))
        return '_';
    return a_c;
}

std::string OsXmlOutsideText(std::string_view a_text, bool a_blInCdata)
{
    std::string out(a_text);
    for (char& c : out)
        c = OsXmlOutsideChar(c, a_blInCdata);
    return out;
}

std::string OsXmlOutsideControls(std::string_view a_text)
{
    std::string out(a_text);
    for (char& c : out)
        if (IsForbiddenControl(static_cast<unsigned char>(c)))
            c = '_';
    return out;
}
