// What the transport shares with the rest of the library beyond the connection class.
#pragma once

// Whether a test tool stands in for the scanner service (VTX_LEXTSTASQESCANNERSERVICE, read once a process).
bool IsLexTstAsQeScannerService();

extern "C" {
// The static clean-up of the transport, called by the services shutdown once no connection is left.
void OsUsbCleanupStatic();
}
