// The Wi-Fi networks one wireless interface can see, for choosing the network a scanner should join.
#pragma once

#include "os_types.h"

class COsXmlTask;

// Adds one "ssid" element per network of the interface's last scan to the open task: the name, its octets in
// hexadecimal, the profile name and whether the interface is connected to it.
OS_EXPORT void LinuxIwlistSsidScan(const char* a_szInterface, COsXmlTask* a_posxmltask);
