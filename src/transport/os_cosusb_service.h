// What the scanner service's start shares with its detection.
#pragma once

#include <cstddef>

// The service program's path; false when it cannot be made.
bool OsUsbServiceProgramPath(char* a_szPath, size_t a_sizetPath);
