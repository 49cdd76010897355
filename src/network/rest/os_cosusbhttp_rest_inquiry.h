// The pure steps of a settings read: merging the new settings with the stored ones, the ".inquiry" text, and the
// comparison of two filter texts.
#pragma once

#include <string>
#include <string_view>

#include "network/rest/os_coswebapi.h"

// The merged record: the new settings, with what a scanner on USB does not report taken from the previous ones
// (nothing when vendor or product id changed).
WebApiData OsUsbHttpMergeSettings(const WebApiData& fresh, WebApiData& previous);
// The ".inquiry" text of fixed layout. Values are percent-encoded where a quote, a backslash or a control byte
// would break the file; the reader decodes them.
std::string OsUsbHttpInquiryText(const WebApiData& data);
// A filter text reduced to what matters: letter case, white space, CDATA markers, simdefault elements and a
// leading zero after "0x" of vid and pid do not.
std::string OsUsbHttpNormalizeFilter(std::string_view text);
