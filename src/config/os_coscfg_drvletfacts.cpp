// The drvlet facts that loading, start-up and the arguments read, taken from the drvlet record.
#include <mutex>

#include "config/os_coscfg_identity.h"
#include "config/os_coscfg_internal.h"

OsCfgDrvletFacts OsCfgDrvlet()
{
    // Built on every call from the record, which the drvlet processing fills once per process. A copy, not a
    // per-thread object: one with a destructor would keep the library loaded until the thread ends.
    OsCfgDrvletFacts facts;
    const oscfg::OsServicesDrvletInfo& record = oscfg::Drvlet();
    facts.blOverride = record.u8Override != 0;
    facts.modelFolder = record.szModelDir;
    facts.realModelFolder = record.szModelDirReal;
    facts.callerUniqueName = record.szCallersUniqueName;
    facts.overrideFolderName = record.szOverrideFolderName;
    facts.application = record.szApp;
    facts.logPath = record.szLogPath;
    facts.logLevel = record.szLogLevel;
    facts.overrideText = record.szOverride;
    facts.identity = record.szIdentity;
    return facts;
}
