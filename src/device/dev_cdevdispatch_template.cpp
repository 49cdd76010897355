// The command template: one child of task per command, each naming the handlers of the element and of the
// sub-elements that the device layer reads.
#include "device/dev_cdevdispatch.h"

namespace {

#define DEV_RELAY(name, handler) "\t<" #name " exit='devprocesscommands.Exit" #handler "'/>\n"

constexpr char kTemplate[] =
    "<task enter='this.EnterTask'>\n"
    "\t<getoutput exit='devprocesscommands.ExitGetoutput'/>\n"
    "\t<imageend exit='devprocesscommands.ExitImageend'>\n"
    "\t\t<imagefilename enter='this.EnterImageendImagefilename'/>\n"
    "\t</imageend>\n"
    "\t<resourcelock exit='devprocesscommands.ExitResourcelock'/>\n"
    "\t<resourceunlock exit='devprocesscommands.ExitResourceunlock'/>\n"
    "\t<scanrequeststop exit='devprocesscommands.ExitScanrequeststop'/>\n"
    "\t<scanend exit='devprocesscommands.ExitScanend'/>\n"
    "\t<sessionend exit='devprocesscommands.ExitSessionend'/>\n"
    "\t<interfaceclose exit='devprocesscommands.ExitInterfaceclose'/>\n"
    "\t<notifydevicestatus enter='devprocesscommands.EnterNotifydevicestatus' "
    "exit='devprocesscommands.ExitNotifydevicestatus'>\n"
    "\t\t<deviceonline enter='this.EnterNotifydevicestatusDeviceonline'/>\n"
    "\t\t<devicefilename enter='this.EnterNotifydevicestatusDevicefilename'/>\n"
    "\t</notifydevicestatus>\n" DEV_RELAY(
        userinput,
        Userinput) "\t<scanbegin enter='devprocesscommands.EnterScanbegin' exit='devprocesscommands.ExitScanbegin'>\n"
                   "\t\t<imagebuffercount enter='this.EnterScanbeginImagebuffercount'/>\n"
                   "\t\t<notificationonly enter='this.EnterScanbeginNotificationonly'/>\n"
                   "\t</scanbegin>\n"
                   "\t<sessionbegin enter='devprocesscommands.EnterSessionbegin' "
                   "exit='devprocesscommands.ExitSessionbegin'>\n"
                   "\t\t<monitorbuttonevents enter='this.EnterSessionbeginMonitorbuttonevents'/>\n"
                   "\t\t<callbackname enter='this.EnterSessionbeginCallbackname'/>\n"
                   "\t\t<functionptr enter='this.EnterSessionbeginFunctionptr'/>\n"
                   "\t\t<userargumentptr enter='this.EnterSessionbeginUserargumentptr'/>\n"
                   "\t\t<eolmode enter='this.EnterSessionbeginEolmode'/>\n"
                   "\t\t<language enter='this.EnterSessionbeginLanguage'/>\n"
                   "\t\t<resource>\n"
                   "\t\t\t<model enter='this.EnterSessionbeginResourceModelname'/>\n"
                   "\t\t\t<devicetype enter='this.EnterSessionbeginResourceDevicetype'/>\n"
                   "\t\t\t<devicefilename enter='this.EnterSessionbeginResourceDevicefilename'/>\n"
                   "\t\t\t<devicefriendlyname enter='this.EnterSessionbeginResourceDevicefriendlyname'/>\n"
                   "\t\t\t<serialnumber enter='this.EnterSessionbeginResourceSerialnumber'/>\n"
                   "\t\t</resource>\n"
                   "\t</sessionbegin>\n"
                   "\t<sessionbounce exit='devprocesscommands.ExitSessionbounce'/>\n"
                   "\t<interfaceopen enter='devprocesscommands.EnterInterfaceopen' "
                   "exit='devprocesscommands.ExitInterfaceopen'>\n"
                   "\t\t<simulate>\n"
                   "\t\t\t<simulation enter='this.EnterInterfaceopenSimulateSimulation'/>\n"
                   "\t\t\t<simmodel enter='this.EnterInterfaceopenSimulateSimmodel'/>\n"
                   "\t\t\t<simflatbed enter='this.EnterInterfaceopenSimulateSimflatbed'/>\n"
                   "\t\t</simulate>\n"
                   "\t\t<devicefilename enter='this.EnterInterfaceopenDevicefilename'/>\n"
                   "\t\t<standalone enter='this.EnterInterfaceopenStandalone'/>\n"
                   "\t\t<staticip>\n"
                   "\t\t\t<ipdns exit='devprocesscommands.ExitTaskInterfaceopenStaticipIpdns'/>\n"
                   "\t\t\t<lockportout exit='devprocesscommands.ExitTaskInterfaceopenStaticipLockportout'/>\n"
                   "\t\t\t<lockportin exit='devprocesscommands.ExitTaskInterfaceopenStaticipLockportin'/>\n"
                   "\t\t\t<eventportin exit='devprocesscommands.ExitTaskInterfaceopenStaticipEventportin'/>\n"
                   "\t\t</staticip>\n"
                   "\t</interfaceopen>\n"
                   "\t<createcamera enter='this.EnterCreatecamera' exit='devprocesscommands.ExitCreatecamera'>\n"
                   "\t\t<cameratype enter='this.EnterCreatecameraCameratype'/>\n"
                   "\t\t<cameraid enter='this.EnterCreatecameraCameraid'/>\n"
                   "\t</createcamera>\n"
                   "\t<resourcebegin enter='devprocesscommands.EnterResourcebegin' "
                   "exit='devprocesscommands.ExitResourcebegin'>\n"
                   "\t\t<disconnectwontunlock exit='devprocesscommands.ExitResourcebeginDisconnectwontunlock'/>\n"
                   "\t</resourcebegin>\n"
                   "\t<resourceend exit='devprocesscommands.ExitResourceend'/>\n"
                   "\t<setconfig exit='devprocesscommands.ExitSetconfig'>\n"
                   "\t\t<imagecount enter='this.EnterSetconfigImagecount'/>\n"
                   "\t\t<paperondemand enter='this.EnterSetconfigPaperondemand'/>\n"
                   "\t</setconfig>\n"
                   "\t<setupbegin enter='this.EnterSetupbegin' exit='devprocesscommands.ExitSetupbegin'/>\n" DEV_RELAY(
                       setupend,
                       Setupend) "\t<setwindoworder exit='devprocesscommands.ExitSetwindoworder'>\n"
                                 "\t\t<windowid enter='this.EnterSetwindoworderWindowid'/>\n"
                                 "\t</setwindoworder>\n" DEV_RELAY(
                                     stampconfig,
                                     Stampconfig) "\t<windowadd enter='this.EnterWindowadd' "
                                                  "exit='devprocesscommands.ExitWindowadd'>\n"
                                                  "\t\t<cameraid enter='this.EnterWindowaddCameraid'/>\n"
                                                  "\t\t<windowid enter='this.EnterWindowaddWindowid'/>\n"
                                                  "\t</windowadd>\n" DEV_RELAY(
                                                      calibratebegin,
                                                      Calibratebegin) DEV_RELAY(calibrateend,
                                                                                Calibrateend) DEV_RELAY(calibratereset,
                                                                                                        Calibratereset)
                                                      DEV_RELAY(calibraterun, Calibraterun) DEV_RELAY(
                                                          clearlog,
                                                          Clearlog) DEV_RELAY(diagnosticbegin,
                                                                              Diagnosticbegin) DEV_RELAY(diagnosticend,
                                                                                                         Diagnosticend)
                                                          DEV_RELAY(diagnosticrun, Diagnosticrun) DEV_RELAY(
                                                              downloadbegin,
                                                              Downloadbegin) DEV_RELAY(downloadend,
                                                                                       Downloadend) DEV_RELAY(downloadrun,
                                                                                                              Downloadrun)
                                                              DEV_RELAY(ecdocustombegin, Ecdocustombegin) DEV_RELAY(
                                                                  ecdocustomdelete,
                                                                  Ecdocustomdelete) DEV_RELAY(ecdocustomend,
                                                                                              Ecdocustomend)
                                                                  DEV_RELAY(ecdocustomexport, Ecdocustomexport) DEV_RELAY(
                                                                      ecdocustomimport,
                                                                      Ecdocustomimport) DEV_RELAY(ecdocustomnew,
                                                                                                  Ecdocustomnew)
                                                                      DEV_RELAY(ecdocustomrename, Ecdocustomrename) DEV_RELAY(
                                                                          ecdocustomreset,
                                                                          Ecdocustomreset) DEV_RELAY(ecdocustomsave,
                                                                                                     Ecdocustomsave)
                                                                          DEV_RELAY(ecdocustomsettingsmultiple, Ecdocustomsettingsmultiple) DEV_RELAY(
                                                                              ecdocustomsettingssingle,
                                                                              Ecdocustomsettingssingle)
                                                                              DEV_RELAY(eolreset, EolReset) DEV_RELAY(
                                                                                  getecdocustom,
                                                                                  Getecdocustom) "\t<getconfig "
                                                                                                 "exit='"
                                                                                                 "devprocesscommands."
                                                                                                 "ExitGetconfig'>\n"
                                                                                                 "\t\t<id "
                                                                                                 "enter='this."
                                                                                                 "EnterGetconfigId'/>\n"
                                                                                                 "\t</"
                                                                                                 "getconfig>"
                                                                                                 "\n" DEV_RELAY(
                                                                                                     getconsumablemeters,
                                                                                                     Getconsumablemeters) DEV_RELAY(resetconsumablemeter,
                                                                                                                                    Resetconsumablemeter)
                                                                                                     DEV_RELAY(setconsumablemeter, Setconsumablemeter) DEV_RELAY(
                                                                                                         getcartridgedetected,
                                                                                                         Getcartridgedetected) DEV_RELAY(getecdo,
                                                                                                                                         Getecdo)
                                                                                                         DEV_RELAY(getlog, Getlog) "\t<getversionuser exit='devprocesscommands.ExitGetversionuser'/>\n" DEV_RELAY(
                                                                                                             messagerelay,
                                                                                                             Messagerelay)
                                                                                                             DEV_RELAY(
                                                                                                                 passthroughdevicemanager,
                                                                                                                 Passthroughdevicemanager) "\t<querysupport exit='devprocesscommands.ExitQuerysupport'/>\n"
                                                                                                                                           "\t<registercallback exit='devprocesscommands.ExitRegistercallback'>\n"
                                                                                                                                           "\t\t<callbackname enter='this.EnterRegistercallbackCallbackname'/>\n"
                                                                                                                                           "\t\t<functionptr enter='this.EnterRegistercallbackFunctionptr'/>\n"
                                                                                                                                           "\t\t<userargumentptr enter='this.EnterRegistercallbackUserargumentptr'/>\n"
                                                                                                                                           "\t</registercallback>\n" DEV_RELAY(
                                                                                                                                               getocpbutton,
                                                                                                                                               Getocpbutton)
                                                                                                                                               DEV_RELAY(
                                                                                                                                                   setocpbuttons,
                                                                                                                                                   Setocpbuttons)
                                                                                                                                                   DEV_RELAY(
                                                                                                                                                       sortbarcodeconfig,
                                                                                                                                                       Sortbarcodeconfig)
                                                                                                                                                       DEV_RELAY(
                                                                                                                                                           sortmultifeedconfig,
                                                                                                                                                           Sortmultifeedconfig)
                                                                                                                                                           DEV_RELAY(
                                                                                                                                                               sortpatchconfig,
                                                                                                                                                               Sortpatchconfig)
                                                                                                                                                               DEV_RELAY(
                                                                                                                                                                   sortsizeconfig,
                                                                                                                                                                   Sortsizeconfig) "</task>\n";

#undef DEV_RELAY

} // namespace

const char* CDevDispatch::Template()
{
    return kTemplate;
}
