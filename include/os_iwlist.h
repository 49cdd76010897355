// The Wi-Fi networks one wireless interface can see, for choosing the network a scanner should join.
#pragma once

#include "os_types.h"

class COsXmlTask;

// Adds one "ssid" element per network of the interface's last scan to the open task: the name, its octets in
// hexadecimal, the profile name and whether the interface is connected to it. Runs iwgetid and iwlist as children
// on the caller's thread; the task stays the caller's, and nothing is added when either cannot run.
OS_EXPORT void LinuxIwlistSsidScan(const char* a_szInterface, COsXmlTask* a_posxmltask);
