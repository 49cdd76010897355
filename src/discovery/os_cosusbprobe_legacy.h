// The probe strategy of a driver that runs without the scanner service: the scanners it may use come from a
// device-list text, and each probe walks the USB bus through the back end for them.
#pragma once

#include "discovery/os_cosusbprobe_strategy.h"
#include "os_cosusbfind.h"
#include "os_cosxml.h"

// The handlers of the device-list template, once: each is declared as a member and gets the dispatcher's
// exported static entry from this list.
#define OS_USBPROBELEGACY_HANDLERS(X)                                                                                  \
    X(EnterDevicelist)                                                                                                 \
    X(ExitDevicelist)                                                                                                  \
    X(EnterDevicelistDevice)                                                                                           \
    X(ExitDevicelistDevice)                                                                                            \
    X(EnterDevicelistDeviceGroup)                                                                                      \
    X(EnterDevicelistDeviceDevicetype)                                                                                 \
    X(EnterDevicelistDeviceModel)                                                                                      \
    X(EnterDevicelistDeviceDevicefilename)                                                                             \
    X(EnterDevicelistDeviceMdnsname)                                                                                   \
    X(EnterDevicelistDeviceSimdefault)                                                                                 \
    X(EnterDevicelistDeviceDevicefriendlyname)                                                                         \
    X(EnterDevicelistDeviceFlatbedintegrated)                                                                          \
    X(EnterDevicelistDeviceFolder)                                                                                     \
    X(EnterDevicelistDeviceDeviceapi)                                                                                  \
    X(EnterDevicelistDeviceMinimumserialnumber)                                                                        \
    X(EnterDevicelistDeviceMaximumserialnumber)                                                                        \
    X(EnterDevicelistDeviceUsb)                                                                                        \
    X(ExitDevicelistDeviceUsb)                                                                                         \
    X(EnterDevicelistDeviceUsbVid)                                                                                     \
    X(EnterDevicelistDeviceUsbPid)                                                                                     \
    X(EnterDevicelistDeviceUsbMfg)                                                                                     \
    X(EnterDevicelistDeviceUsbMdl)
#define OS_USBPROBELEGACY_DECLARE(Function) EOSSTS Function(OsXmlCallback* a_posxmlcallback);
#define OS_USBPROBELEGACY_ENTRY(Function) OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, Function)

class COsUsbProbeLegacy : public COsUsbProbeStrategy
{
public:
    explicit COsUsbProbeLegacy(COsUsb* a_posusb);
    ~COsUsbProbeLegacy() override = default;

    EOSSTS RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments) override;
    // 0 a scanner was selected, 1 the back end could not list the bus, 6 nothing selected.
    EOSSTS Probe() override;
    // For an ADF model, its first online ADF scanner becomes the selected copy: 0, or 6 when there is none.
    EOSSTS SelectAdfOfAdfModel();
    bool Online(OsUsbFind*, COsFile*) override { return false; }

    OS_USBPROBELEGACY_HANDLERS(OS_USBPROBELEGACY_DECLARE)
    OS_USBPROBELEGACY_HANDLERS(OS_USBPROBELEGACY_ENTRY)

private:
    // The entry of the <device> element being read; registered when the element ends.
    OsUsbFind m_osusbfindDevice{};
};
