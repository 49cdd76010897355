// The scanner lock files that this library's connections hold open. Record locks belong to the process, so
// opening and closing any of them elsewhere in the process would drop the connection's lock; whoever looks at lock
// files from outside a connection skips these.
#pragma once

// The device lock calls these around the life of its open lock file.
void OsUsbLockFileOpened(const char* a_szPath);
void OsUsbLockFileClosed(const char* a_szPath);
bool OsUsbLockFileIsOurs(const char* a_szPath);
