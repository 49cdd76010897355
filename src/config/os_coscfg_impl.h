// The configuration store's private class.
#pragma once

#include "os_coscfg.h"

class COsCfgImpl
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------

    // --- end of store, loading, environment, services arguments, ini profiles ------------------------------------

    // Identity and paths come after the store: the paths are built from its tags.

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------

    // --- end of identity, drvlets, paths, folders, log folders, system facts -------------------------------------
};
