// A memory tracker for one test: made when none exists, and deleted again at the end with whatever tracker
// the test left in the global (the resource reader's type probe makes one of its own when none exists).
#pragma once

#include "os_cosmem.h"

class OsTestTracker
{
public:
    OsTestTracker() : m_blOwned(g_posmem == nullptr)
    {
        if (m_blOwned)
            new COsMem(OS_MEMMETHOD_GLOBALALLOC, 1); // stores itself in g_posmem
    }
    ~OsTestTracker()
    {
        if (m_blOwned)
            delete g_posmem; // clears the global
    }
    OsTestTracker(const OsTestTracker&) = delete;
    OsTestTracker& operator=(const OsTestTracker&) = delete;

private:
    bool m_blOwned;
};
