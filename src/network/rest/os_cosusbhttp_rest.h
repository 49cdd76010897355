// Small steps the REST calls, the panel push and the settings read share.
#pragma once

#include <cstddef>

// The base URL and the path joined by "%s/%s"; false when that does not fit.
bool OsUsbHttpJoinUrl(char* url, size_t size, const char* base, const char* path);
// Frees a reply text of WriteRead and clears the pointer.
void OsUsbHttpFreeReply(char*& reply);
