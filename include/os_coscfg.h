// The configuration store behind g_poscfg: values by section and tag, paths, identity and system facts.
#pragma once

#include "os_types.h"

class COsCfgImpl;

class OS_EXPORT COsCfg
{
public:
    // --- store, loading, environment, services arguments, ini profiles -------------------------------------------

    // --- end of store, loading, environment, services arguments, ini profiles ------------------------------------

    // Identity and paths come after the store: the paths are built from its tags.

    // --- identity, drvlets, paths, folders, log folders, system facts ----------------------------------------------

    // --- end of identity, drvlets, paths, folders, log folders, system facts -------------------------------------

private:
    COsCfgImpl* m_poscfgimpl;
};

extern "C" OS_EXPORT COsCfg* g_poscfg;
