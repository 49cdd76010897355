// A child of the stack: prints the services arguments it inherited, as the drvlet processing reads them.
#include <cstdio>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"

int main()
{
    COsCfg::ServicesArgumentsGet(nullptr, 0, false);
    std::fputs(COsCfgImpl::s_szOsServicesArgumentsName, stdout);
    std::fputc('\n', stdout);
    std::fputs(COsCfgImpl::s_szOsServicesArguments, stdout);
    return 0;
}
