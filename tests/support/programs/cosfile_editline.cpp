// Reads console lines through the file services and reports each one, for the line-editing tests.
// Arguments: "edit" sets up libedit first; "push" pushes a line before the first read; "key" waits for two key
// presses instead.
#include <cstdio>
#include <cstring>

#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_test_sandbox.h"

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    COsMem memory(OS_MEMMETHOD_MALLOC, 1);
    COsFile console;
    bool push = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "key") == 0) {
            console.EditLineDisplay("ready\n");
            const EOSSTS any = COsFile::PressKey(OS_FILEKEY_ANY);
            std::printf("key:%d\n", int(any));
            std::fflush(stdout);
            const EOSSTS bad = COsFile::PressKey(EOSFILEKEY(1));
            std::printf("key:%d\n", int(bad));
            return 0;
        }
        if (std::strcmp(argv[i], "edit") == 0)
            console.EditLineInit();
        push = push || std::strcmp(argv[i], "push") == 0;
    }
    if (push)
        console.EditLinePush("pushed line");
    console.EditLineDisplay("ready\n");
    for (;;) {
        char line[256];
        console.EditLineRead("", "vtx>", line, sizeof line);
        std::printf("got:<");
        for (const char* c = line; *c != '\0'; ++c) {
            if (*c == '\n')
                std::printf("\\n");
            else if (static_cast<unsigned char>(*c) < 0x20)
                std::printf("^%c", *c + '@');
            else
                std::putchar(*c);
        }
        std::printf(">\n");
        std::fflush(stdout);
        if (line[0] == '\0' || std::strcmp(line, "quit\n") == 0)
            break;
    }
    console.EditLineCleanup();
    return 0;
}
