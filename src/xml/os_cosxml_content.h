// The text a parse callback carries: its element's content, or "" when there is none.
#pragma once

#include "os_cosxml.h"

inline const char* OsXmlContent(const OsXmlCallback* a_posxmlcallback)
{
    return a_posxmlcallback != nullptr && a_posxmlcallback->szData != nullptr ? a_posxmlcallback->szData : "";
}
