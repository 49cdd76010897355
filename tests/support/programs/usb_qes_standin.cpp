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
            // Found between its creation and its write: taken whole at the next tick.
            const std::string end = "</programinfo>\n";
            const std::string whole = text.str();
            if (whole.size() < end.size() || whole.compare(whole.size() - end.size(), end.size(), end) != 0) {
                usleep(10 * 1000);
                continue;
            }
            std::ofstream(std::string(info) + ".seen", std::ios::binary) << whole;
            std::remove(info);
        }
        usleep(100 * 1000);
    }
    return 0;
}
