// A stand-in for a system tool that prints what a test wrote for it (dns-sd, iwgetid, iwlist, a browser).
//
// Linked or copied under the tool's name, it reads /tmp/vtxtest-<name>.txt. The lines before the first "@@" line
// are printed for any arguments; a line "@@ ARGS" starts the output for exactly those arguments (joined by single
// blanks). A line "!stay" keeps the tool running after its output until it is ended, as a browser does; "!long N"
// prints a line of N characters. Every start appends its arguments to /tmp/vtxtest-<name>.calls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    std::string name = argv[0];
    name = name.substr(name.rfind('/') + 1);
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += (i > 1 ? " " : "") + std::string(argv[i]);
    std::ofstream("/tmp/vtxtest-" + name + ".calls", std::ios::app) << args << "\n";

    std::ifstream script("/tmp/vtxtest-" + name + ".txt");
    bool mine = true;
    bool stay = false;
    for (std::string line; std::getline(script, line);) {
        if (line.rfind("@@", 0) == 0) {
            mine = line.size() > 3 && line.substr(3) == args;
            continue;
        }
        if (!mine)
            continue;
        if (line == "!stay") {
            stay = true;
        } else if (line.rfind("!long ", 0) == 0) {
            std::cout << std::string(std::strtoul(line.c_str() + 6, nullptr, 10), 'x') << std::endl;
        } else {
            std::cout << line << std::endl;
        }
    }
    while (stay)
        ::pause();
    return 0;
}
