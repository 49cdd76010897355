// The Wi-Fi scan: iwgetid for the network the interface is on, iwlist for the networks of its last scan.
#include "os_iwlist.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "network/mdns/os_cosdnsmonitor_impl.h"
#include "network/mdns/os_iwlist_impl.h"
#include "os_costhread.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_outside.h"

namespace {

constexpr int32_t kSpawnPiped = 0x601;
constexpr uint32_t kConnectedReadMs = 100;
constexpr uint32_t kScanReadMs = 1000;
constexpr int32_t kReapMs = 1000;
constexpr const char kMarker[] = "ESSID:\"";

// The network name after the marker, up to the line's last double quote; false when the line has no marker.
bool ReadEssid(const char* a_szLine, std::string* a_pstrName)
{
    const char* const marker = std::strstr(a_szLine, kMarker);
    if (marker == nullptr)
        return false;
    char name[256];
    OsDnsCopyCut(name, sizeof name, marker + sizeof kMarker - 1);
    if (char* const quote = std::strrchr(name, '"'); quote != nullptr)
        *quote = '\0';
    else
        name[std::strcspn(name, "\r\n")] = '\0';
    *a_pstrName = name;
    return true;
}

std::string Hex(const std::string& a_name)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char octet : a_name) {
        hex.push_back(kDigits[octet >> 4]);
        hex.push_back(kDigits[octet & 0xf]);
    }
    return hex;
}

// Starts "stdbuf -oL -eL tool args..." on a new holder; null when the tool is missing or did not start.
COsThread* StartTool(const char* a_szTool, const char* a_szInterface, const char* a_szArg1, const char* a_szArg2)
{
    const OsIwlistTools& tools = OsIwlistToolPaths();
    COsThread* child = OS_NEW(COsThread);
    if (child == nullptr) {
        OS_LOG_ALWAYS("OsMemNew failed...");
        return nullptr;
    }
    // Spawn checks only stdbuf: a missing tool counts as a failed start.
    if (::access(a_szTool, X_OK) != 0 ||
        child->Spawn(kSpawnPiped, tools.szStdbuf, tools.szStdbuf, "-oL", "-eL", a_szTool, a_szInterface, a_szArg1,
                     a_szArg2, static_cast<const char*>(nullptr)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Spawn failed...");
        OS_DELETE(child);
        return nullptr;
    }
    return child;
}

void EndTool(COsThread*& a_posthread)
{
    (void)a_posthread->SpawnStop(0);
    (void)a_posthread->SpawnWait(kReapMs);
    OS_DELETE(a_posthread);
}

void AddNetwork(COsXmlTask& a_task, const std::string& a_name, const std::string& a_connected)
{
    // CDATA cannot carry its own end marker; such a name would spoil the whole reply.
    if (a_name.find("]]>") != std::string::npos) {
        OS_LOG_ERROR("ssid>>> network name not representable, skipped...");
        return;
    }
    const std::string hex = Hex(a_name);
    // XML allows no control bytes even in CDATA, and an air name may hold any: the hexadecimal form keeps them.
    const std::string shown = OsXmlOutsideControls(a_name);
    a_task.StartCommand("ssid", 1);
    a_task.AddArgumentSafe("ssidname", shown.c_str());
    a_task.AddArgumentSafe("ssidnamehex", hex.c_str());
    a_task.AddArgumentSafe("ssidprofile", shown.c_str());
    // An empty connected name is an interface on no network: a hidden network is not that one.
    a_task.AddArgument("connected", !a_connected.empty() && a_name == a_connected ? "true" : "false");
    a_task.FinalizeCommand("ssid");
}

} // namespace

OsIwlistTools& OsIwlistToolPaths()
{
    static OsIwlistTools s_tools = {"/usr/bin/stdbuf", "/sbin/iwgetid", "/sbin/iwlist"};
    return s_tools;
}

void LinuxIwlistSsidScan(const char* a_szInterface, COsXmlTask* a_posxmltask)
{
    if (a_szInterface == nullptr || a_posxmltask == nullptr)
        return;
    const OsIwlistTools& tools = OsIwlistToolPaths();
    char line[1024];
    size_t read = 0;
    std::string connected;
    COsThread* child = StartTool(tools.szIwgetid, a_szInterface, nullptr, nullptr);
    if (child == nullptr)
        return;
    // One byte less than the buffer: a line that fills it exactly would get no NUL.
    if (child->SpawnReadLine(line, sizeof line - 1, &read, kConnectedReadMs) == OS_STS_SUCCESS)
        (void)ReadEssid(line, &connected);
    EndTool(child);

    child = StartTool(tools.szIwlist, a_szInterface, "scanning", "last");
    if (child == nullptr)
        return;
    while (child->SpawnReadLine(line, sizeof line - 1, &read, kScanReadMs) == OS_STS_SUCCESS) {
        std::string name;
        if (ReadEssid(line, &name))
            AddNetwork(*a_posxmltask, name, connected);
    }
    EndTool(child);
}
