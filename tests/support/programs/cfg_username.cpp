// Prints the user name the configuration finds for this process and what it hands on to children.
#include <cstdio>
#include <cstdlib>

#include "os_coscfg.h"

int main()
{
    const char* name = COsCfg::GetUsername();
    const char* handed = std::getenv("VTX_USERNAME");
    std::printf("%s|%s\n", name, handed != nullptr ? handed : "(unset)");
    return 0;
}
