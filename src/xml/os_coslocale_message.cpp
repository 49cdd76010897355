// A message box shown by an external program, which gets the message as Base64 XML and answers with its exit code.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "os_coscfg.h"
#include "os_coslocale.h"
#include "os_cosmem.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr size_t kMessageSize = 1024;
constexpr size_t kBase64Size = 3072;
constexpr int32_t kSpawnFlags = 0xD220;

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

bool HoldsCdataEnd(const char* text)
{
    return text != nullptr && std::strstr(text, "]]>") != nullptr;
}

// The message program with the message in Base64; its exit code is the button the user chose.
uint32_t RunMessageProgram(const char* program, const char* message, size_t length)
{
    char encoded[kBase64Size] = {};
    int count = 0;
    if (COsMem::ConvertToBase64(encoded, int(sizeof encoded) - 1, &count, message, int(length), false) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsMemConvertToBase64 failed...");
        return kFailed;
    }
    COsThread child;
    const EOSSTS started = child.Spawn(kSpawnFlags, program, program, "-smb64", encoded, nullptr);
    if (started != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Spawn failed...%d", int(started));
        return kFailed;
    }
    // Without a time-out: the answer is the user's click.
    while (child.SpawnWait(INT32_MAX) == OS_STS_TIMEOUT) {
    }
    return uint32_t(child.SpawnExitCode());
}

} // namespace

uint32_t COsLocale::ShowMessage(const char* caption, const char* label, const char* buttons, const char* defaultButton,
                                const char* icon, ...)
{
    if (label == nullptr || label[0] == '\0') {
        OS_LOG_ERROR("must provide a label...");
        return kFailed;
    }
    char program[512] = {};
    if (COsCfg::GetPath(program, sizeof program, OS_PATH_READABLE_FILE_QECFGMGREXE) != OS_STS_SUCCESS ||
        program[0] == '\0' || access(program, F_OK) != 0) {
        OS_LOG_ERROR("file not found...<%s>", program);
        return kFailed;
    }

    // The texts go inside CDATA: one holding its end marker would change the message the program reads.
    if (HoldsCdataEnd(caption)) {
        OS_LOG_ERROR("ShowMessage: caption holds a CDATA end...");
        return kFailed;
    }
    // Built in a fixed buffer: a message that does not fit would reach the program as broken XML.
    char message[kMessageSize];
    size_t used = 0;
    auto append = [&](int written) {
        if (written < 0 || size_t(written) >= sizeof message - used)
            return false;
        used += size_t(written);
        return true;
    };
    bool fits =
        append(std::snprintf(message, sizeof message,
                             "<showmsg>\n\t<caption><![CDATA[%s]]></caption>\n\t<label>%s</label>\n\t<buttons>%s"
                             "</buttons>\n\t<defaultbutton>%s</defaultbutton>\n\t<icon>%s</icon>\n",
                             OrEmpty(caption), label, OrEmpty(buttons), OrEmpty(defaultButton), OrEmpty(icon)));
    va_list args;
    va_start(args, icon);
    bool broken = false;
    for (int index = 1; fits; ++index) {
        const char* const argument = va_arg(args, const char*); // NOLINT(clang-analyzer-valist.Uninitialized)
        if (argument == nullptr)
            break;
        broken = broken || HoldsCdataEnd(argument);
        fits = append(std::snprintf(message + used, sizeof message - used, "\t<arg%d><![CDATA[%s]]></arg%d>\n", index,
                                    argument, index));
    }
    va_end(args);
    fits = fits && append(std::snprintf(message + used, sizeof message - used, "</showmsg>"));
    if (broken) {
        OS_LOG_ERROR("ShowMessage: argument holds a CDATA end...");
        return kFailed;
    }
    if (!fits) {
        OS_LOG_ERROR("ShowMessage: message too long...");
        return kFailed;
    }
    return RunMessageProgram(program, message, used);
}
