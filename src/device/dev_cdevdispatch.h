// The dispatcher: walks each task beside the fixed command template and calls the handlers it names.
#pragma once

#include <cstdint>

#include "os_cosxml.h"
#include "os_types.h"

class CDevCommandFSM;
class CDevData;
class CDevProcessCommands;
class CDevIO;

struct CDevDispatchBlock;

class CDevDispatch
{
public:
    CDevDispatch();
    ~CDevDispatch();
    CDevDispatch(const CDevDispatch&) = delete;
    CDevDispatch& operator=(const CDevDispatch&) = delete;

    EOSSTS SetupDispatchTemplate(CDevData* a_pdevdata, CDevCommandFSM* a_pdevcommandfsm,
                                 CDevProcessCommands* a_pdevprocesscommands);
    // 0 when every handler succeeded, 18 for a task that is not well-formed.
    EOSSTS Process(const char* a_szTask);

    static const char* Template();

    // Handlers named in the template.
    EOSSTS EnterTask(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterImageendImagefilename(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterNotifydevicestatusDeviceonline(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterNotifydevicestatusDevicefilename(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterScanbeginImagebuffercount(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterScanbeginNotificationonly(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginMonitorbuttonevents(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginCallbackname(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginFunctionptr(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginUserargumentptr(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginEolmode(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginLanguage(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginResourceModelname(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginResourceDevicetype(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginResourceDevicefilename(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginResourceDevicefriendlyname(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSessionbeginResourceSerialnumber(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterInterfaceopenSimulateSimulation(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterInterfaceopenSimulateSimmodel(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterInterfaceopenSimulateSimflatbed(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterInterfaceopenDevicefilename(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterInterfaceopenStandalone(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterCreatecamera(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterCreatecameraCameratype(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterCreatecameraCameraid(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSetconfigImagecount(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSetconfigPaperondemand(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSetupbegin(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterSetwindoworderWindowid(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterWindowadd(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterWindowaddCameraid(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterWindowaddWindowid(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterGetconfigId(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterRegistercallbackCallbackname(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterRegistercallbackFunctionptr(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterRegistercallbackUserargumentptr(OsXmlCallback* a_posxmlcallback);

    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterTask)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterImageendImagefilename)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterNotifydevicestatusDeviceonline)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterNotifydevicestatusDevicefilename)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterScanbeginImagebuffercount)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterScanbeginNotificationonly)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginMonitorbuttonevents)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginCallbackname)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginFunctionptr)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginUserargumentptr)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginEolmode)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginLanguage)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginResourceModelname)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginResourceDevicetype)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginResourceDevicefilename)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginResourceDevicefriendlyname)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSessionbeginResourceSerialnumber)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterInterfaceopenSimulateSimulation)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterInterfaceopenSimulateSimmodel)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterInterfaceopenSimulateSimflatbed)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterInterfaceopenDevicefilename)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterInterfaceopenStandalone)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterCreatecamera)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterCreatecameraCameratype)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterCreatecameraCameraid)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSetconfigImagecount)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSetconfigPaperondemand)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSetupbegin)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterSetwindoworderWindowid)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterWindowadd)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterWindowaddCameraid)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterWindowaddWindowid)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterGetconfigId)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterRegistercallbackCallbackname)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterRegistercallbackFunctionptr)
    OS_XML_DISPATCH_ENTRY(CDevDispatch, EnterRegistercallbackUserargumentptr)

private:
    CDevDispatchBlock* m_pblock;
};
