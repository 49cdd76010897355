// The device-event object: the presence monitor's front door for the scanner service, the configuration tool and
// applications, with the configure and panel-button commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "os_cosxml.h"
#include "os_types.h"

struct CDevDeviceEventBlock;
class COsFile;

class CDevDeviceEvent
{
public:
    CDevDeviceEvent();
    ~CDevDeviceEvent();
    CDevDeviceEvent(const CDevDeviceEvent&) = delete;
    CDevDeviceEvent& operator=(const CDevDeviceEvent&) = delete;

    // 0 on success, 1 on failure.
    int Init(const char* a_szTask);
    // True when the object is to be destroyed after this reply.
    bool DeviceEvent(const char* a_szTask, const char** a_pszReply);
    void Cleanup();
    EOSSTS MonitorFilterFilesCallback(COsFile* a_posfile);
    EOSSTS MonitorNetFilesCallback(COsFile* a_posfile);
    static EOSSTS MonitorFilterFilesCallbackLaunchpad(void* a_pvMonitor);
    static EOSSTS MonitorNetFilesCallbackLaunchpad(void* a_pvMonitor);

#define DEV_DEVICEEVENT_HANDLERS(X)                                                                                    \
    X(EnterTask)                                                                                                       \
    X(EnterInterfaceopen)                                                                                              \
    X(ExitInterfaceopen)                                                                                               \
    X(EnterInterfaceopenConfigure)                                                                                     \
    X(EnterInterfaceopenMonitor)                                                                                       \
    X(ExitInterfaceopenMonitorCallbackname)                                                                            \
    X(ExitInterfaceopenMonitorFunctionptr)                                                                             \
    X(ExitInterfaceopenMonitorUserargumentptr)                                                                         \
    X(ExitInterfaceopenMonitorMonitorbuttonevents)                                                                     \
    X(ExitInterfaceopenRegistercallback)                                                                               \
    X(ExitInterfaceopenRegistercallbackCallbackname)                                                                   \
    X(ExitInterfaceopenRegistercallbackFunctionptr)                                                                    \
    X(ExitInterfaceopenRegistercallbackUserargumentptr)                                                                \
    X(ExitInterfaceopenRegistercallbackMonitorbuttonevents)                                                            \
    X(ExitConfigurebegin)                                                                                              \
    X(ExitMonitorbegin)                                                                                                \
    X(ExitRegisterbegin)                                                                                               \
    X(EnterConfigureget)                                                                                               \
    X(ExitConfigureget)                                                                                                \
    X(ExitConfiguregetConfigurewire)                                                                                   \
    X(EnterConfigureset)                                                                                               \
    X(ExitConfigureset)                                                                                                \
    X(ExitConfiguresetPairingid)                                                                                       \
    X(ExitConfiguresetUseedresdataonly)                                                                                \
    X(ExitConfiguresetDisplayimage)                                                                                    \
    X(ExitConfiguresetDisplaystring)                                                                                   \
    X(ExitConfiguresetDevicelistDeviceEther)                                                                           \
    X(ExitConfiguresetDevicelistDeviceEtherVid)                                                                        \
    X(ExitConfiguresetDevicelistDeviceEtherPid)                                                                        \
    X(ExitConfiguresetDevicelistDeviceEtherSerialnumber)                                                               \
    X(ExitConfiguresetDevicelistDeviceWifi)                                                                            \
    X(ExitConfiguresetDevicelistDeviceWifiVid)                                                                         \
    X(ExitConfiguresetDevicelistDeviceWifiPid)                                                                         \
    X(ExitConfiguresetDevicelistDeviceWifiSerialnumber)                                                                \
    X(ExitConfiguresetDevicelistDeviceWifiNicfriendlyname)                                                             \
    X(ExitConfiguresetDevicelistDeviceWifiNicguid)                                                                     \
    X(ExitConfiguresetDevicelistDeviceWifiSsidname)                                                                    \
    X(ExitConfiguresetDevicelistDeviceWifiSsidnamehex)                                                                 \
    X(ExitConfiguresetDevicelistDeviceWifiSsidadhoc)                                                                   \
    X(ExitConfiguresetDevicelistDeviceUsb)                                                                             \
    X(ExitConfiguresetDevicelistDeviceUsbVid)                                                                          \
    X(ExitConfiguresetDevicelistDeviceUsbPid)                                                                          \
    X(ExitConfiguresetDevicelistDeviceStaticip)                                                                        \
    X(ExitConfiguresetDevicelistDeviceStaticipVid)                                                                     \
    X(ExitConfiguresetDevicelistDeviceStaticipPid)                                                                     \
    X(ExitConfiguresetDevicelistDeviceStaticipIpdns)                                                                   \
    X(ExitConfiguresetDevicelistDeviceStaticipIpv4)                                                                    \
    X(ExitConfigurenicsget)                                                                                            \
    X(ExitConfigurenicsrevert)                                                                                         \
    X(EnterConfigurenicsset)                                                                                           \
    X(ExitConfigurenicsset)                                                                                            \
    X(ExitConfigurenicssetSave)                                                                                        \
    X(ExitConfigurenicssetNicfriendlyname)                                                                             \
    X(ExitConfigurenicssetNicguid)                                                                                     \
    X(ExitConfigurenicssetSsidname)                                                                                    \
    X(ExitConfigurenicssetSsidnamehex)                                                                                 \
    X(ExitConfigurenicssetSsidprofile)                                                                                 \
    X(ExitConfigurenicssetSsidadhoc)                                                                                   \
    X(EnterConfigureping)                                                                                              \
    X(ExitConfigureping)                                                                                               \
    X(ExitConfigurepingIpdns)                                                                                          \
    X(ExitConfigurepingLockportout)                                                                                    \
    X(ExitConfigurepingLockportin)                                                                                     \
    X(ExitConfigurepingRetries)                                                                                        \
    X(ExitConfigurepingRetrytimeout)                                                                                   \
    X(ExitGetocpbuttons)                                                                                               \
    X(EnterSetocpbuttons)                                                                                              \
    X(ExitSetocpbuttons)                                                                                               \
    X(ExitSetocpbuttonsSecuritypin)                                                                                    \
    X(EnterSetocpbuttonsButton)                                                                                        \
    X(ExitSetocpbuttonsButton)                                                                                         \
    X(ExitSetocpbuttonsButtonButtonnumber)                                                                             \
    X(ExitSetocpbuttonsButtonText)                                                                                     \
    X(ExitSetocpbuttonsButtonPapersource)                                                                              \
    X(ExitSetocpbuttonsButtonFilename)                                                                                 \
    X(ExitSetocpbuttonsButtonOcpgraphiclocation)                                                                       \
    X(ExitSetocpbuttonsButtonOwner)                                                                                    \
    X(ExitSetocpbuttonsButtonProgram)                                                                                  \
    X(ExitSetocpbuttonsButtonArgument)                                                                                 \
    X(EnterUserchanged)                                                                                                \
    X(ExitUserchanged)                                                                                                 \
    X(ExitUserchangedLoggedin)                                                                                         \
    X(ExitUserchangedSessionid)                                                                                        \
    X(ExitUserchangedUsername)                                                                                         \
    X(ExitConfigureend)                                                                                                \
    X(ExitMonitorend)                                                                                                  \
    X(ExitRegisterend)                                                                                                 \
    X(ExitInterfaceclose)

#define DEV_DEVICEEVENT_DECLARE(Name) EOSSTS Name(OsXmlCallback* a_posxmlcallback);
    DEV_DEVICEEVENT_HANDLERS(DEV_DEVICEEVENT_DECLARE)
#undef DEV_DEVICEEVENT_DECLARE
#define DEV_DEVICEEVENT_ENTRY(Name) OS_XML_DISPATCH_ENTRY(CDevDeviceEvent, Name)
    DEV_DEVICEEVENT_HANDLERS(DEV_DEVICEEVENT_ENTRY)
#undef DEV_DEVICEEVENT_ENTRY

private:
    EOSSTS MonitorBegin();
    EOSSTS MonitorEnd();
    EOSSTS StartWatch(int a_iSlot, const char* a_szName, const char* a_szFolder, const char* a_szFilter, bool a_blNet,
                      const char* a_szFailure);
    void StopWatches();
    EOSSTS OpenRoleCallback();
    EOSSTS OpenRoleMonitor();
    void AddFirewallException();
    EOSSTS AnswerStatus(const char* a_szStatus);
    void AnswerCanned(const char* a_szReply);
    // "success" with one element around a_svInner; false, after answering "fail", when the builder could not hold it.
    bool AnswerElement(const char* a_szElement, std::string_view a_svInner);
    bool RequireTransport();

    CDevDeviceEventBlock* m_pblock;
};

// Shared with the HTTP and legacy button objects: the task text for the log, PIN masked.
bool DevEventHasTag(const char* a_szTask, const char* a_szTag);
