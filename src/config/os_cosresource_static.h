// The resource reader's process-wide clean-up, for the services shutdown and the resource editor.
#pragma once

// Frees the process-wide directory cache; the next read maps its file afresh. Not while another thread reads.
extern "C" void OsResourceCleanupStatic();
