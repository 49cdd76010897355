// The wireless tools the Wi-Fi scan runs; tests point them at stand-ins.
#pragma once

struct OsIwlistTools
{
    char szStdbuf[512];
    char szIwgetid[512];
    char szIwlist[512];
};

OsIwlistTools& OsIwlistToolPaths();
