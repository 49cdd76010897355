// The configuration's process-wide clean-up, for the services shutdown.
#pragma once

// Frees the system facts gathered once per process; called after the singletons are gone.
extern "C" void OsCfgCleanupStatic();
