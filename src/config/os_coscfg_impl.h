// The configuration store's private class.
#pragma once

#include "os_coscfg.h"

class COsCfgImpl
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------
};
