// Masking the security PIN in logged traffic: the device layer shares the transport's mask.
#include "device/dev_cdevdata_redact.h"

#include "network/rest/os_cosusbhttp_redact.h"

std::string DevRedactForLog(std::string_view a_svText)
{
    return OsUsbHttpRedactPin(a_svText);
}
