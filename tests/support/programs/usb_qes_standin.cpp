// A stand-in scanner service: records each start, consumes the program-info file it is told of, and stays up
// until it is ended or a minute has passed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os_test_sandbox.h"

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    const char* const record = std::getenv("VTX_TEST_QESRECORD");
    if (record != nullptr) {
        std::ofstream out(record, std::ios::app);
        out << getpid() << " " << (argc > 1 ? argv[1] : "") << "\n";
    }
    const char* const info = std::getenv("VTX_TEST_QESPROGRAMINFO");
    for (int tick = 0; tick < 600; ++tick) {
        if (info != nullptr && access(info, F_OK) == 0) {
            std::ifstream in(info, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            in.close();
            std::ofstream(std::string(info) + ".seen", std::ios::binary) << text.str();
            std::remove(info);
        }
        usleep(100 * 1000);
    }
    return 0;
}
