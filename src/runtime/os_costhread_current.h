// What a library thread may ask about itself.
#pragma once

// True on a library thread whose owner has asked it to stop: a wait of it for a lock may be a wait for the very
// thread that is stopping it, and is better given up.
bool OsThreadStopRequested();
// True on a thread that a COsThread started.
bool OsThreadIsLibraryThread();
