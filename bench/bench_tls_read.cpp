// Row tls-read: 1 MiB messages from a simulated network scanner over TLS read through COsUsb::Ioctl, against a
// bare SSL_read loop reading the same messages from a second scanner of the same kind.
#include "bench_net.h"

int main()
{
    return vtxbench::ReadRow("tls-read", true, 11);
}
