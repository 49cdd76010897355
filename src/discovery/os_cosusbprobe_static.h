// The probe's choices that the transport and the monitor make before any probe exists.
#pragma once

#include "os_types.h"

// The force-probe level of a model (a model folder name or the path of an ini file): VTX_FORCEPROBE, else the
// "ForceProbe" key of the model's constant ini, else 3. 0 drives the model without the scanner service.
int GetForceProbe(const char* a_szText);
// Whether the service-list strategy applies to the model of a device-configuration text.
bool UseNewPnpList(const char* a_szDeviceConfig);
// The file watcher's callback of COsUsbProbe::MonitorStart.
EOSSTS COsUsbProbeMonitorStartCallbackLaunchpad(void* a_pvFileMonitor);
