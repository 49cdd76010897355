// Where QesReadFile reads a shared file from, for a reader that must also know who wrote it.
#pragma once

#include <string>

// The path QesReadFile reads for this one; empty for a path it refuses.
std::string QesReadPath(const char* a_szPath);
