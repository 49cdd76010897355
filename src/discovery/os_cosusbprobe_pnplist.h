// The probe strategy that learns the attached scanners from the shared pnp.list, without touching the bus.
#pragma once

#include <string>

#include "discovery/os_cosusbprobe_strategy.h"
#include "os_cosusbfind.h"

class COsUsbPnpList;

class COsUsbProbePnpList : public COsUsbProbeStrategy
{
public:
    static constexpr size_t kTextSize = 65536;

    // The pnp list handed in is not used: the strategy reads the file through a reader of its own.
    COsUsbProbePnpList(COsUsb* a_posusb, COsUsbPnpList* a_posusbpnplistUnused);
    ~COsUsbProbePnpList() override;

    EOSSTS RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments) override;
    EOSSTS Probe() override;
    bool Online(OsUsbFind* a_posusbfind, COsFile* a_posfile) override;

    // The record of the connection's scanner as this strategy last saw it.
    const OsUsbFind& Working() const { return m_osusbfindWorking; }

private:
    // Makes a fresh reader, whose first forced poll reports every entry present now.
    bool ResetReader();
    EOSSTS PollReader(std::string& a_text);
    // One <device> block of the polled text into the working record; false when a required field is missing.
    bool ParseEntry(const std::string& a_entry, const std::string& a_whole);
    void MergeRegistered();
    int OnlineFromServiceList(const char* a_szPath, OsUsbFind& a_osusbfindCandidate);
    int OnlineFromPnpList(OsUsbFind* a_posusbfind, OsUsbFind& a_osusbfindCandidate);

    OsUsbFind m_osusbfindWorking{};
    COsUsbPnpList* m_posusbpnplist = nullptr;
    bool m_blReaderFresh = false;
};

namespace osprobe {
// What Online weighs: one matching list entry at a time, keeping the preferred wire.
class Preference
{
public:
    Preference(const OsUsbFind& a_osusbfindSelected, const OsUsbFind& a_osusbfindWorking,
               OsUsbFind& a_osusbfindCandidate, bool a_blIgnoreWire);
    bool Matches(const OsUsbFind& a_osusbfind) const;
    // The current wire limits what may replace it: nothing replaces usb, only usb replaces Ethernet, and so on.
    void SetCurrentWire(EOSUSBWIRE a_eosusbwire) { m_eosusbwireCurrent = a_eosusbwire; }
    void Weigh(const OsUsbFind& a_osusbfind);
    bool Found() const { return m_blUsb || m_blEther || m_blWifi || m_blAddress; }

private:
    void Take(const OsUsbFind& a_osusbfind);

    const OsUsbFind& m_osusbfindSelected;
    const OsUsbFind& m_osusbfindWorking;
    OsUsbFind& m_osusbfindCandidate;
    bool m_blIgnoreWire;
    EOSUSBWIRE m_eosusbwireCurrent = OS_USBWIRE_UNDEFINED;
    bool m_blUsb = false;
    bool m_blEther = false;
    bool m_blWifi = false;
    bool m_blAddress = false;
};
} // namespace osprobe
