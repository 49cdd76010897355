// The command processor: the handlers that carry out device commands, most of them by relaying the command to
// the model's device-manager library and rebuilding its answer into the reply.
#pragma once

#include <cstdint>

#include "device/dev_cdevdata.h"
#include "os_cosxml.h"
#include "os_types.h"

class CDevIO;
class CDevImageManager;
class CDevProcessCommands;
class COsXmlTask;

// Called for every answer element after reportstatus, inside that element of the reply being rebuilt.
using DevItemHandler = EOSSTS (*)(CDevProcessCommands* a_pdevprocesscommands, COsXmlTask* a_posxmltask,
                                  const char* a_szName, const char* a_szContent);

// The commands that are only relayed: handler name suffix (after "Exit"), element name.
#define DEV_RELAY_LIST(X)                                                                                              \
    X(Userinput, userinput)                                                                                            \
    X(Setconfig, setconfig)                                                                                            \
    X(Setupbegin, setupbegin)                                                                                          \
    X(Setupend, setupend)                                                                                              \
    X(Setwindoworder, setwindoworder)                                                                                  \
    X(Stampconfig, stampconfig)                                                                                        \
    X(Windowadd, windowadd)                                                                                            \
    X(Calibratebegin, calibratebegin)                                                                                  \
    X(Calibrateend, calibrateend)                                                                                      \
    X(Calibratereset, calibratereset)                                                                                  \
    X(Calibraterun, calibraterun)                                                                                      \
    X(Clearlog, clearlog)                                                                                              \
    X(Createcamera, createcamera)                                                                                      \
    X(Diagnosticbegin, diagnosticbegin)                                                                                \
    X(Diagnosticend, diagnosticend)                                                                                    \
    X(Diagnosticrun, diagnosticrun)                                                                                    \
    X(Downloadbegin, downloadbegin)                                                                                    \
    X(Downloadend, downloadend)                                                                                        \
    X(Downloadrun, downloadrun)                                                                                        \
    X(Ecdocustombegin, ecdocustombegin)                                                                                \
    X(Ecdocustomdelete, ecdocustomdelete)                                                                              \
    X(Ecdocustomend, ecdocustomend)                                                                                    \
    X(Ecdocustomexport, ecdocustomexport)                                                                              \
    X(Ecdocustomimport, ecdocustomimport)                                                                              \
    X(Ecdocustomnew, ecdocustomnew)                                                                                    \
    X(Ecdocustomrename, ecdocustomrename)                                                                              \
    X(Ecdocustomreset, ecdocustomreset)                                                                                \
    X(Ecdocustomsave, ecdocustomsave)                                                                                  \
    X(Ecdocustomsettingsmultiple, ecdocustomsettingsmultiple)                                                          \
    X(Ecdocustomsettingssingle, ecdocustomsettingssingle)                                                              \
    X(EolReset, eolreset)                                                                                              \
    X(Getecdocustom, getecdocustom)                                                                                    \
    X(Getconsumablemeters, getconsumablemeters)                                                                        \
    X(Resetconsumablemeter, resetconsumablemeter)                                                                      \
    X(Setconsumablemeter, setconsumablemeter)                                                                          \
    X(Getcartridgedetected, getcartridgedetected)                                                                      \
    X(Getecdo, getecdo)                                                                                                \
    X(Getlog, getlog)                                                                                                  \
    X(Messagerelay, messagerelay)                                                                                      \
    X(Passthroughdevicemanager, passthroughdevicemanager)                                                              \
    X(Getocpbutton, getocpbutton)                                                                                      \
    X(Setocpbuttons, setocpbuttons)                                                                                    \
    X(Sortbarcodeconfig, sortbarcodeconfig)                                                                            \
    X(Sortmultifeedconfig, sortmultifeedconfig)                                                                        \
    X(Sortpatchconfig, sortpatchconfig)                                                                                \
    X(Sortsizeconfig, sortsizeconfig)

// The exported entry of a relayed command; all of them share ExitRelay.
#define DEV_RELAY_ENTRY(Suffix, element)                                                                               \
    __attribute__((visibility("default"), used, noinline)) static EOSSTS CDevProcessCommands_Exit##Suffix(             \
        OsXmlCallback* a_posxmlcallback)                                                                               \
    {                                                                                                                  \
        return static_cast<CDevProcessCommands*>(a_posxmlcallback->pvObject)->ExitRelay(a_posxmlcallback);             \
    }

struct CDevProcessCommandsBlock;

class CDevProcessCommands
{
public:
    CDevProcessCommands();
    ~CDevProcessCommands();
    CDevProcessCommands(const CDevProcessCommands&) = delete;
    CDevProcessCommands& operator=(const CDevProcessCommands&) = delete;

    EOSSTS Init(CDevData* a_pdevdata, CDevIO* a_pdevio, CDevImageManager* a_pdevimagemanager);

    // The relay; the item handler may be null.
    EOSSTS SendDeviceManagerCommand(OsXmlCallback* a_posxmlcallback, DevItemHandler a_pfnItem);
    // The same for a command built here: element name and content.
    EOSSTS SendDeviceManagerCommand(const char* a_szName, const char* a_szContent, DevItemHandler a_pfnItem);
    void CreateReportStatus(EDEVSTS a_edevsts);
    bool IsDeviceOnline();
    bool IsDeviceLocked();

    // Read by the handlers and their tests.
    EDEVSTS GetLastDeviceManagerStatus();
    bool IsScanning();
    uint32_t GetLockTimeout();

    // Interface, session and query commands.
    EOSSTS EnterInterfaceopen(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitTaskInterfaceopenStaticipIpdns(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitTaskInterfaceopenStaticipLockportout(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitTaskInterfaceopenStaticipLockportin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitTaskInterfaceopenStaticipEventportin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitInterfaceopen(OsXmlCallback* a_posxmlcallback);
    EOSSTS DiscoverStaticipModel(const char* a_szAddress, const char* a_szLockPortOut, const char* a_szLockPortIn,
                                 const char* a_szEventPortIn, char* a_szOut, uint32_t a_u32Out);
    EOSSTS EnterSessionbegin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitSessionbegin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitGetconfig(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitGetversionuser(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitQuerysupport(OsXmlCallback* a_posxmlcallback);
    static EOSSTS QuerySupportCallback(CDevProcessCommands* a_pdevprocesscommands, COsXmlTask* a_posxmltask,
                                       const char* a_szName, const char* a_szContent);

    // Scan, resource, callback and relayed commands.
    EOSSTS EnterScanbegin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitScanbegin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitScanrequeststop(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitScanend(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitImageend(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitGetoutput(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitSessionbounce(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitSessionend(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitInterfaceclose(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitResourcelock(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitResourceunlock(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterResourcebegin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitResourcebeginDisconnectwontunlock(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitResourcebegin(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitResourceend(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitRegistercallback(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterNotifydevicestatus(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitNotifydevicestatus(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitRelay(OsXmlCallback* a_posxmlcallback);

    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, EnterInterfaceopen)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitTaskInterfaceopenStaticipIpdns)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitTaskInterfaceopenStaticipLockportout)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitTaskInterfaceopenStaticipLockportin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitTaskInterfaceopenStaticipEventportin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitInterfaceopen)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, EnterSessionbegin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitSessionbegin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitGetconfig)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitGetversionuser)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitQuerysupport)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, EnterScanbegin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitScanbegin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitScanrequeststop)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitScanend)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitImageend)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitGetoutput)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitSessionbounce)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitSessionend)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitInterfaceclose)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitResourcelock)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitResourceunlock)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, EnterResourcebegin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitResourcebeginDisconnectwontunlock)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitResourcebegin)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitResourceend)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitRegistercallback)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, EnterNotifydevicestatus)
    OS_XML_DISPATCH_ENTRY(CDevProcessCommands, ExitNotifydevicestatus)
    DEV_RELAY_LIST(DEV_RELAY_ENTRY)

private:
    EOSSTS RebuildReply(const char* a_szAnswer, DevItemHandler a_pfnItem);
    bool ReadAnswerStatus(const char* a_szAnswer);
    EOSSTS RelayFailed();
    EOSSTS ReplyStaticipModel();
    EOSSTS RelayInterfaceopen(OsXmlCallback* a_posxmlcallback);
    bool DefaultSimModel(char* a_szModel, unsigned int a_uModel);
    void ReplyConfig(const char* a_szModel);

    CDevProcessCommandsBlock* m_pblock;
};
