// The command processor: the handlers that carry out device commands, most of them by relaying the command to
// the model's device-manager library and rebuilding its answer into the reply.
#pragma once

#include <cstdint>

#include "device/dev_cdevdata.h"
#include "os_cosxml.h"
#include "os_types.h"

// These classes appear below only as pointers, so their names are enough and a file that includes
// this header does not pull in their definitions.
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

// The handlers of the interface, session, query, scan, resource and callback commands, once: each is declared as a
// member and gets the dispatcher's exported static entry from this list.
#define DEV_PROCESSCOMMANDS_HANDLERS(X)                                                                                \
    X(EnterInterfaceopen)                                                                                              \
    X(ExitTaskInterfaceopenStaticipIpdns)                                                                              \
    X(ExitTaskInterfaceopenStaticipLockportout)                                                                        \
    X(ExitTaskInterfaceopenStaticipLockportin)                                                                         \
    X(ExitTaskInterfaceopenStaticipEventportin)                                                                        \
    X(ExitInterfaceopen)                                                                                               \
    X(EnterSessionbegin)                                                                                               \
    X(ExitSessionbegin)                                                                                                \
    X(ExitGetconfig)                                                                                                   \
    X(ExitGetversionuser)                                                                                              \
    X(ExitQuerysupport)                                                                                                \
    X(EnterScanbegin)                                                                                                  \
    X(ExitScanbegin)                                                                                                   \
    X(ExitScanrequeststop)                                                                                             \
    X(ExitScanend)                                                                                                     \
    X(ExitImageend)                                                                                                    \
    X(ExitGetoutput)                                                                                                   \
    X(ExitSessionbounce)                                                                                               \
    X(ExitSessionend)                                                                                                  \
    X(ExitInterfaceclose)                                                                                              \
    X(ExitResourcelock)                                                                                                \
    X(ExitResourceunlock)                                                                                              \
    X(EnterResourcebegin)                                                                                              \
    X(ExitResourcebeginDisconnectwontunlock)                                                                           \
    X(ExitResourcebegin)                                                                                               \
    X(ExitResourceend)                                                                                                 \
    X(ExitRegistercallback)                                                                                            \
    X(EnterNotifydevicestatus)                                                                                         \
    X(ExitNotifydevicestatus)
// Turns a list row into a member declaration: X(ExitGetconfig) gives EOSSTS
// ExitGetconfig(OsXmlCallback* a_posxmlcallback). A name added to the list therefore needs a
// member definition as well, or the entry that refers to it will not link.
#define DEV_PROCESSCOMMANDS_DECLARE(Function) EOSSTS Function(OsXmlCallback* a_posxmlcallback);
// Passes the same name, with the class, to the dispatcher's macro. Since declaration and entry
// come from one list, a handler can't have one without the other.
#define DEV_PROCESSCOMMANDS_ENTRY(Function) OS_XML_DISPATCH_ENTRY(CDevProcessCommands, Function)

// Defined in a header of its own, so the processor's data can change without recompiling the users
// of this class.
struct CDevProcessCommandsBlock;

// Order of use: construct, call Init and check its status, then let the dispatcher's entries or
// the device code call the rest. The object owns its block with the XML object and the content
// buffer in it, while the data, device I/O and image manager given to Init stay the property of
// others and must live as long as they are used through this object.
class CDevProcessCommands
{
public:
    // Does not throw when the block can't be allocated; the object then exists without one and
    // Init returns OS_STS_FAIL. The lock timeout is read from the configuration here, with 4000 as
    // the default, so a later change of that setting does not reach an existing object through
    // this path.
    CDevProcessCommands();
    // Frees the content buffer and the XML object before the block that holds their pointers. It
    // does nothing if the block was never made.
    ~CDevProcessCommands();
    // The block is held by a raw pointer and deleted in the destructor; a copied object would
    // delete the same block a second time.
    CDevProcessCommands(const CDevProcessCommands&) = delete;
    CDevProcessCommands& operator=(const CDevProcessCommands&) = delete;

    // Fails on a null a_pdevdata, a missing XML object or a failed buffer allocation. The other
    // two pointers may be null as far as Init is concerned: IsDeviceOnline and IsDeviceLocked then
    // answer false. The device manager's entry is read from the data once, here, so a replacement
    // entry must be in place in a_pdevdata before this call. A repeated call replaces the content
    // buffer and frees the old one.
    EOSSTS Init(CDevData* a_pdevdata, CDevIO* a_pdevio, CDevImageManager* a_pdevimagemanager);

    // The relay; the item handler may be null.
    EOSSTS SendDeviceManagerCommand(OsXmlCallback* a_posxmlcallback, DevItemHandler a_pfnItem);
    // The same for a command built here: element name and content.
    EOSSTS SendDeviceManagerCommand(const char* a_szName, const char* a_szContent, DevItemHandler a_pfnItem);
    // Looks up the lexicon word for the status and has the device data build the reply from it. It
    // returns nothing, so a caller can't learn from it whether the reply was made, and it must not
    // be called before Init has succeeded, because it uses the data pointer without a test.
    void CreateReportStatus(EDEVSTS a_edevsts);
    // False also stands for a missing block or a null device I/O pointer, so it does not prove
    // that a scanner was unplugged.
    bool IsDeviceOnline();
    // Asks the connection through CDevIO, which holds it for the length of the call so that a
    // close can't delete it meanwhile. The answer may be out of date by the time the caller reads
    // it; with no connection it is false.
    bool IsDeviceLocked();

    // Read by the handlers and their tests.
    EDEVSTS GetLastDeviceManagerStatus();

    // The handlers that the template names, with their entries; the relayed commands share ExitRelay.
    DEV_PROCESSCOMMANDS_HANDLERS(DEV_PROCESSCOMMANDS_DECLARE)
    DEV_PROCESSCOMMANDS_HANDLERS(DEV_PROCESSCOMMANDS_ENTRY)
    EOSSTS ExitRelay(OsXmlCallback* a_posxmlcallback);
    // Each row becomes a static function: X(Getlog, getlog) gives CDevProcessCommands_ExitGetlog,
    // which takes the object from pvObject and calls its ExitRelay. The cast is unchecked, so the
    // callback must have been registered with a CDevProcessCommands. The function's second macro
    // argument, the element name, is not used in this expansion. The attributes keep the symbol
    // exported and present although no C++ code here calls it; without them the compiler could
    // drop or hide it, and a lookup by name would fail.
    DEV_RELAY_LIST(DEV_RELAY_ENTRY)

    // The model of a scanner at a static address, and the item handler of querysupport.
    EOSSTS DiscoverStaticipModel(const char* a_szAddress, const char* a_szLockPortOut, const char* a_szLockPortIn,
                                 const char* a_szEventPortIn, char* a_szOut, uint32_t a_u32Out);
    // Static so that its address fits DevItemHandler, a plain function pointer that can't carry an
    // object; the processor comes as the first argument instead. Its parameters must stay the same
    // as that type's, or it can no longer be passed to SendDeviceManagerCommand.
    static EOSSTS QuerySupportCallback(CDevProcessCommands* a_pdevprocesscommands, COsXmlTask* a_posxmltask,
                                       const char* a_szName, const char* a_szContent);

private:
    // Takes the same handler type as SendDeviceManagerCommand, so an item handler given to the
    // relay can be handed on unchanged.
    EOSSTS RebuildReply(const char* a_szAnswer, DevItemHandler a_pfnItem);
    // Has a yes or no result only; a caller that needs the device manager's status itself has
    // GetLastDeviceManagerStatus.
    bool ReadAnswerStatus(const char* a_szAnswer);
    // Returns a status, so a handler can end with it in one return statement.
    EOSSTS RelayFailed();
    EOSSTS ReplyStaticipModel();
    // Has the signature of a handler but is not in DEV_PROCESSCOMMANDS_HANDLERS, so it gets no
    // entry and can be reached only from inside the class.
    EOSSTS RelayInterfaceopen(OsXmlCallback* a_posxmlcallback);
    // The caller supplies the buffer and its size in a_uModel. The bool must be checked before the
    // text is used.
    bool DefaultSimModel(char* a_szModel, unsigned int a_uModel);
    // Gives no status back, so a handler that calls it has to take its own return value from
    // elsewhere.
    void ReplyConfig(const char* a_szModel);

    // Owned, and null when the allocation in the constructor failed. Methods must test it before
    // use, as OS_REQUIRE_IMPL does in those that return early; the destructor sets it back to null
    // after deleting the block.
    CDevProcessCommandsBlock* m_pblock;
};
