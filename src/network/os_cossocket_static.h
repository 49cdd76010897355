// Process-wide start and clean-up of the socket layer, called by the services start-up and shutdown.
#pragma once

extern "C" {
// Does nothing: the TLS and HTTP libraries are loaded by their first use.
void OsSocketOsServicesStart();
// Always true.
bool OsSocketInitializeStatic();
// Releases the loaded TLS and HTTP libraries; at shutdown, once no connection is left.
void OsSocketCleanupStatic();
}
