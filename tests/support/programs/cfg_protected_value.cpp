// A fresh process of the stack: prints its protected constant ini's path ("path"), or the ForceProbe value and
// the log-level tag it loaded.
#include <cstdio>
#include <cstring>

#include "config/os_coscfg_internal.h"
#include "os_coscfg.h"
#include "os_services.h"

int main(int argc, char** argv)
{
    OsServicesStart(nullptr, false, nullptr);
    if (g_poscfg == nullptr)
        return 2;
    if (argc > 1 && std::strcmp(argv[1], "path") == 0) {
        char path[512] = {};
        COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_PROTECTED_CONSTINI);
        std::printf("%s\n", path);
    } else if (argc > 1 && std::strcmp(argv[1], "prefix") == 0) {
        std::printf("%s\n", OsCfgIniSectionPrefix().c_str());
    } else {
        std::printf("%s %s\n", g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEPROBE),
                    g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCELIBCURL));
    }
    OsServicesStop();
    return 0;
}
