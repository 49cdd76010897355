// The client end of a local channel for the socket tests: socket_local_peer ADDRESS PORT ACTION [BYTES].
// Actions: "echo" reads BYTES and sends them back; "send" sends BYTES of the test pattern and exits at once;
// "cancelread" (after one byte from the server) and "cancelwrite" (after one byte on standard input) block in a read,
// or in a write of BYTES the server never takes, and cancel it from another thread. The exit code is the status of the
// last operation.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os_cossocket.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace {

unsigned char Pattern(size_t at)
{
    return static_cast<unsigned char>((at * 131u + 7u) & 0xFF);
}

EOSSTS ReadAll(COsSocket& socket, std::vector<unsigned char>& data)
{
    size_t done = 0;
    while (done < data.size()) {
        unsigned long got = 0;
        const EOSSTS status = socket.Read(data.data() + done, data.size() - done, &got, 30000);
        if (status != OS_STS_SUCCESS)
            return status;
        done += got;
    }
    return OS_STS_SUCCESS;
}

EOSSTS WriteAll(COsSocket& socket, const std::vector<unsigned char>& data)
{
    unsigned long written = 0;
    const EOSSTS status = socket.Write(data.data(), data.size(), &written, 30000);
    return status == OS_STS_SUCCESS && written != data.size() ? OS_STS_FAIL : status;
}

// Runs the blocking call on another thread and cancels it from this one until it has returned.
template <class Call> EOSSTS Cancelled(COsSocket& socket, Call call)
{
    std::atomic<int> result{-1};
    std::thread blocked([&] { result = int(call()); });
    while (result.load() < 0) {
        socket.CancelSelect();
        usleep(20 * 1000);
    }
    blocked.join();
    return EOSSTS(result.load());
}

} // namespace

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    if (argc < 4)
        return 90;
    const std::string action = argv[3];
    const size_t bytes = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
    OsServicesStart(nullptr, false, nullptr);
    int result = 0;
    {
        COsSocket socket;
        const EOSSTS connected = socket.Connect(argv[1], argv[2], "peer", static_cast<unsigned long>(getppid()), false,
                                                5000, true, false, OS_SOCKETTLS_OFF);
        if (connected != OS_STS_SUCCESS) {
            result = 80 + int(connected);
        } else if (action == "echo") {
            std::vector<unsigned char> data(bytes);
            EOSSTS status = ReadAll(socket, data);
            if (status == OS_STS_SUCCESS)
                status = WriteAll(socket, data);
            result = int(status);
        } else if (action == "send") {
            std::vector<unsigned char> data(bytes);
            for (size_t at = 0; at < bytes; ++at)
                data[at] = Pattern(at);
            result = int(WriteAll(socket, data));
        } else if (action == "cancelread") {
            unsigned char byte = 0;
            unsigned long got = 0;
            // The server's byte says it has accepted; cancels before that could end its accept instead.
            result = int(socket.Read(&byte, 1, &got, 60000));
            if (result == OS_STS_SUCCESS)
                result = int(Cancelled(socket, [&] { return socket.Read(&byte, 1, &got, 60000); }));
        } else if (action == "cancelwrite") {
            // A byte on standard input says the server has accepted; cancels before that could end its accept.
            char go = 0;
            (void)read(STDIN_FILENO, &go, 1);
            const std::vector<unsigned char> data(bytes, 0x5A);
            result = int(Cancelled(socket, [&] { return WriteAll(socket, data); }));
        } else {
            result = 91;
        }
        socket.Close(false);
    }
    OsServicesStop();
    return result;
}
