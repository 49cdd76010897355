// The probe strategy of a driver that runs without the scanner service: the scanners it may use come from a
// device-list text, and each probe walks the USB bus through the back end for them.
#pragma once

#include "discovery/os_cosusbprobe_strategy.h"
#include "os_cosusbfind.h"
#include "os_cosxml.h"

class COsUsbProbeLegacy : public COsUsbProbeStrategy
{
public:
    // The dispatcher's template for the device list; its handlers are the entries below.
    static const char* Template();

    explicit COsUsbProbeLegacy(COsUsb* a_posusb);
    ~COsUsbProbeLegacy() override = default;

    EOSSTS RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments) override;
    // 0 a scanner was selected, 1 the back end could not list the bus, 6 nothing selected.
    EOSSTS Probe() override;
    bool Online(OsUsbFind*, COsFile*) override { return false; }

    EOSSTS EnterDevicelist(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitDevicelist(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDevice(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitDevicelistDevice(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceGroup(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceDevicetype(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceModel(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceDevicefilename(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceMdnsname(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceSimdefault(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceDevicefriendlyname(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceFlatbedintegrated(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceFolder(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceDeviceapi(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceMinimumserialnumber(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceMaximumserialnumber(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceUsb(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitDevicelistDeviceUsb(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceUsbVid(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceUsbPid(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceUsbMfg(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterDevicelistDeviceUsbMdl(OsXmlCallback* a_posxmlcallback);

    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelist)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, ExitDevicelist)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDevice)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, ExitDevicelistDevice)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceGroup)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceDevicetype)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceModel)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceDevicefilename)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceMdnsname)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceSimdefault)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceDevicefriendlyname)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceFlatbedintegrated)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceFolder)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceDeviceapi)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceMinimumserialnumber)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceMaximumserialnumber)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceUsb)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, ExitDevicelistDeviceUsb)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceUsbVid)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceUsbPid)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceUsbMfg)
    OS_XML_DISPATCH_ENTRY(COsUsbProbeLegacy, EnterDevicelistDeviceUsbMdl)

private:
    // The entry of the <device> element being read; registered when the element ends.
    OsUsbFind m_osusbfindDevice{};
};
