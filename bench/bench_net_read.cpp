// Row net-read: 1 MiB messages from a simulated network scanner read through COsUsb::Ioctl, against a bare recv
// loop reading the same messages from a second scanner of the same kind.
#include "bench_net.h"

int main()
{
    return vtxbench::ReadRow("net-read", false, 15);
}
