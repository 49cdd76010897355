// Whether an installer of the brand runs: asked by the configuration itself and, through COsUsb, by the layers above.
#pragma once

#include <cstdint>

// The kinds of installer asked for, as bits of `what`.
inline constexpr uint32_t OS_CFG_INSTALLER_CONNECTION_TOOL = 1;
inline constexpr uint32_t OS_CFG_INSTALLER_UNINSTALLER = 2;

// True, with the first one's process id (0 otherwise), when a process of these '|'-separated names runs, of `user`
// when given.
bool OsCfgFindProcess(const char* names, const char* user, uint64_t* processId);

// True, with its process id (0 otherwise), when an installer of a kind in `what` runs; the uninstaller is asked first.
bool OsCfgIsInstallerRunning(uint32_t what, uint64_t* processId);
