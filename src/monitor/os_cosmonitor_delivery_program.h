// The program hand-over of a client that lives in the scanner-service process.
#pragma once

#include "os_types.h"

// The file-monitor callback on the lists folder of a client in the scanner-service process; always 0.
EOSSTS EventStartProgramLaunchpad(void* a_pvFileMonitor);
