// Start-up and shutdown calls into the socket and scanner-transport layers. Those layers define the real ones;
// until a build has them, these stand in: on this platform the socket start is empty, and with no TLS or HTTP
// library loaded and no transport object made there is nothing to release.
#include "os_services.h"

extern "C" {

[[gnu::weak]] void OsSocketOsServicesStart() {}

[[gnu::weak]] void OsSocketCleanupStatic() {}

[[gnu::weak]] void OsUsbCleanupStatic() {}
}
