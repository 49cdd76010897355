// A configured path as text, for the services that walk the installation's folders.
#pragma once

#include <string>

#include "os_coscfg_paths.h"

// The path of id (find replaced by replace when given) without trailing "/"; "" when it cannot be resolved.
std::string OsCfgPathOf(EOSPATH id, const char* find = nullptr, const char* replace = nullptr);
