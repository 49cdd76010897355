// Whether a test tool stands in for the scanner service.
#include "network/service/os_qesservice.h"

#include <atomic>

#include "os_coscfg.h"

namespace {

std::atomic<int> s_iLexTst{-1};

} // namespace

bool IsLexTstAsQeScannerService()
{
    int value = s_iLexTst.load();
    if (value < 0) {
        value = COsCfg::GetEnvLong("VTX_LEXTSTASQESCANNERSERVICE", 0);
        s_iLexTst = value;
    }
    return value != 0;
}
