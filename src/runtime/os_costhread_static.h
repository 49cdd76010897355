// The thread services' process-wide clean-up, for the services shutdown.
#pragma once

// There is nothing to clear on this platform; kept so that the shutdown calls every service alike.
extern "C" void OsThreadCleanupStatic();
