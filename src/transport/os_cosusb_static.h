// What the transport shares with the rest of the library beyond the connection class.
#pragma once

extern "C" {
// The static clean-up of the transport, called by the services shutdown once no connection is left.
void OsUsbCleanupStatic();
}
