// What the path and identity files read of start-up and the services arguments.
#include <string>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_peers.h"
#include "os_cosxml.h"

namespace oscfg {

std::string ServicesArguments()
{
    return COsCfgImpl::s_szOsServicesArguments;
}

void ServicesArgumentsReplace(const char* element, const char* value)
{
    if (element == nullptr || value == nullptr)
        return;
    const std::string open = std::string("<") + element + ">";
    const std::string close = std::string("</") + element + ">";
    COsXml::ReplaceContent(COsCfgImpl::s_szOsServicesArguments, sizeof COsCfgImpl::s_szOsServicesArguments,
                           open.c_str(), close.c_str(), value, true);
}

std::string UniqueName()
{
    return COsCfgImpl::s_szUniqueName;
}

std::string UniqueNameCaller()
{
    return COsCfgImpl::s_szUniqueNameCaller;
}

std::string InterfaceOpenUsername()
{
    return COsCfgImpl::s_szInterfaceOpenUsername;
}

} // namespace oscfg
