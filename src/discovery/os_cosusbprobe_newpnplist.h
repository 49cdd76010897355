// The probe strategy that reads the scanner service's own list of the driver's model, selects the scanner, finds
// its accessory flatbed and binds USB scanners to the devices on the bus.
#pragma once

#include <memory>
#include <string>

#include "discovery/os_cosusbprobe_strategy.h"
#include "os_cosusbfind.h"

class COsDeviceList;

class COsUsbProbeNewPnpList : public COsUsbProbeStrategy
{
public:
    static constexpr size_t kPathSize = 512;
    static constexpr size_t kSerialSize = 256;

    enum EKind : uint32_t
    {
        kKindUndetermined = 0,
        kKindAdf = 1,
        kKindFlatbed = 2,
    };

    COsUsbProbeNewPnpList(const char* a_szListPath, COsUsb* a_posusb);
    ~COsUsbProbeNewPnpList() override;

    EOSSTS RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments) override;
    EOSSTS Probe() override;
    bool Online(OsUsbFind* a_posusbfind, COsFile* a_posfile) override;

    EKind Kind() const { return m_eKind; }
    const char* ProbedSerialNumber() const { return m_szSerialNumber; }

private:
    // One read of the list file and the binding of its entries; true with at least one bound entry.
    bool Attempt();
    // The list text with the paired flatbed model's entries appended, when this process is the one to pair.
    bool PairFlatbedModel(std::string& a_text);
    void Bind(bool a_blPaired);
    EOSSTS SelectByKind();
    // The first "models" entry of the model's kind, or kEntries.
    uint32_t KindIndex();
    // The flatbed paired with this scanner by a running process.
    void FlatbedOfRunningProcess();
    // The accessory flatbed that the ADF scanner's device configuration names.
    void AccessoryFlatbed();
    // Loads a flatbed model's list into the paired flatbed's list; true when it holds a record. Only the pairing
    // of a running process reports a list that cannot be read or holds nothing.
    bool LoadFlatbedList(const char* a_szModelDir, int a_iTimeoutMs, bool a_blPairing);
    // The first record of the paired flatbed's list becomes the flatbed entry: the one already there, or a new one.
    void PlaceFlatbed();
    EOSSTS BindBus();
    void AdoptBusDevice(uint32_t a_u32Selected, uint32_t a_u32FirstBus);
    EOSSTS ProbeSimulation();

    char m_szListPath[kPathSize] = {};
    EKind m_eKind = kKindUndetermined;
    COsDeviceList* m_posdevicelistRegistered = nullptr;
    COsDeviceList* m_posdevicelistService = nullptr;
    COsDeviceList* m_posdevicelistFlatbed = nullptr;
    std::unique_ptr<OsUsbInfo[]> m_posusbinfoPrevious;
    char m_szSerialNumber[kSerialSize] = {};
    char m_szMinimumSerialNumber[kSerialSize] = {};
    char m_szMaximumSerialNumber[kSerialSize] = {};
};
