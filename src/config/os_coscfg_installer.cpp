#include "config/os_coscfg_installer.h"

#include "os_build.h"
#include "os_coscfg.h"
#include "os_costhread.h"

bool OsCfgFindProcess(const char* names, const char* user, uint64_t* processId)
{
    uint64_t found = 0;
    const bool running =
        COsThread::FindProcessByName(names, false, &found, 1, user, true, OS_STS_FAIL) == OS_STS_SUCCESS;
    if (processId != nullptr)
        *processId = running ? found : 0;
    return running;
}

bool OsCfgIsInstallerRunning(uint32_t what, uint64_t* processId)
{
    if (processId != nullptr)
        *processId = 0;
    if ((what & OS_CFG_INSTALLER_UNINSTALLER) != 0)
        return OsCfgFindProcess("UNWISE.EXE|" OS_BUILD_UNINSTALLER, nullptr, processId); // either uninstaller
    if ((what & OS_CFG_INSTALLER_CONNECTION_TOOL) != 0) {
        const COsCfg* const cfg = g_poscfg;
        const char* user = nullptr;
        if (COsCfg::UseUsersFolder(false) != 0)
            user = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_USERNAME) : "";
        return OsCfgFindProcess(OS_BUILD_CONNECTION_TOOL, user, processId);
    }
    return false;
}
