// The work of the package and archive rows: 20 MB of log text in the program's line format, made once per run,
// and a byte comparison of two files.
#pragma once

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace vtxbench {

inline constexpr size_t kLogTextSize = 20u * 1000u * 1000u;

// Returns exactly size bytes. The generator's seed is fixed, so repeated calls give the same text
// and rounds compress equal input.
inline std::string LogText(size_t size = kLogTextSize)
{
    static const char* const kModules[] = {"os_cosusb_socket.cpp",   "dev_cdevio.cpp",
                                           "os_cosxml_dispatch.cpp", "os_cosmonitor_cache.cpp",
                                           "os_cossocket_http.cpp",  "dev_cdevimagemanager.cpp"};
    static const char* const kTexts[] = {
        "usb>>> ioctl bulkin status:0 bytes:",
        "<DRV2DEV><task sz='00000000000000000412' reply='0'><scanbegin/></task></DRV2DEV> id:",
        "event>>> button press on panel, program started, panel ",
        "mem>>> size:   4096  new COsXml addr:0x7f3a",
        "xml>>> dispatch enter element <getoutput> depth ",
        "sock>>> connect tls:off result:0 127.0.0.",
    };
    std::mt19937 random(11);
    std::string text;
    // The loop may overshoot by one line, and the spare 256 bytes take it without a reallocation.
    text.reserve(size + 256);
    char line[512];
    // The sequence number doubles as a clock in milliseconds: 61005 prints as 61005 and 000101005,
    // one minute, one second and 5 ms. The printed number wraps at 100000, the clock after a day.
    for (long sequence = 0; text.size() < size; ++sequence) {
        const int pick = int(random() % 6);
        const std::string message = kTexts[pick] + std::to_string(random() % 100000);
        const int n = std::snprintf(line, sizeof line, "%05ld %02d%02d%02d%03d %-32.32s %5d %5d T%04llu S%d V%c %s\r\n",
                                    sequence % 100000, int(sequence / 36000000 % 24), int(sequence / 60000 % 60),
                                    int(sequence / 1000 % 60), int(sequence % 1000), kModules[random() % 6],
                                    int(random() % 2000), 0, static_cast<unsigned long long>(random() % 8 + 1), 3,
                                    pick == 1 ? 'P' : '.', message.c_str());
        // snprintf returns the untruncated length, so every line has to fit the 512-byte buffer.
        // Keep that in mind when adding longer texts.
        text.append(line, size_t(n));
    }
    // Cuts the overshoot, so the text may end in the middle of a line.
    text.resize(size);
    return text;
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are handed to the
    // system before a compressor opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that can't be opened reads as an empty string, which then fails the comparison with the
// log text.
inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vtxbench

#include <sys/stat.h>

#include <cstdlib>

#include "runtime/os_cosfile_impl.h"

namespace vtxbench {

// The block compressor on one file into another, with the method given.
inline bool BlockCompress(const std::string& source, const std::string& target, EOSFILECOMPRESSION method)
{
    COsFile out;
    if (out.Open(target.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE) != OS_STS_SUCCESS)
        return false;
    COsFileImpl impl(nullptr);
    unsigned long written = 0;
    const bool good =
        impl.Compress(&out, &written, source.c_str(), method, nullptr, nullptr, nullptr) == OS_STS_SUCCESS;
    // Close comes first in the condition so that it also runs after a failed compression; a failed
    // close fails the whole call.
    return out.Close() == OS_STS_SUCCESS && good;
}

// The way back from BlockCompress: the packed file is opened here, the target is passed by path.
inline bool BlockRestore(const std::string& source, const std::string& target)
{
    COsFile in;
    if (in.Open(source.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE) != OS_STS_SUCCESS)
        return false;
    COsFileImpl impl(nullptr);
    unsigned long size = 0;
    return impl.Decompress(target.c_str(), &size, &in, 0, nullptr, nullptr) == OS_STS_SUCCESS;
}

// The files of a block-compressor row: the log text written to a fresh folder, and each side's result, which
// must restore to the text.
struct BlockRowFiles
{
    // Members are initialised in the order of their declaration, so folder must stay declared
    // ahead of the paths built from it. The name goes into shell commands unquoted and must be a
    // plain word.
    explicit BlockRowFiles(const std::string& name)
        : folder("/tmp/" + name), text(LogText()), source(folder + "/service.log"), ours(folder + "/ours.vtx"),
          peer(folder + "/peer.bz2")
    {
        ::mkdir(folder.c_str(), 0777);
        WriteFileBytes(source, text);
    }
    ~BlockRowFiles() { std::system(("rm -rf " + folder).c_str()); }
    // A copy's destructor would delete the folder while the other object still uses it.
    BlockRowFiles(const BlockRowFiles&) = delete;
    BlockRowFiles& operator=(const BlockRowFiles&) = delete;

    // Needs the row to have written its result to ours first. The restored text is compared in
    // full.
    bool OursRestores() const
    {
        return BlockRestore(ours, folder + "/ours.out") && ReadFileBytes(folder + "/ours.out") == text;
    }
    bool PeerRestores() const
    {
        // The exit status is tested before the output is read, so a failed bzip2 run can't pass on
        // a leftover file.
        return std::system(("bzip2 -dc " + peer + " > " + folder + "/peer.out").c_str()) == 0 &&
               ReadFileBytes(folder + "/peer.out") == text;
    }

    const std::string folder;
    const std::string text;
    const std::string source;
    const std::string ours;
    const std::string peer;
};

} // namespace vtxbench
