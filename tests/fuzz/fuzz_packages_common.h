// What the archive readers' targets share: the input written to a file in a fresh folder, and the test that
// nothing but the destination appeared beside it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vtxfuzz {

// Empties folder, makes folder/out/deeper and writes the input to folder/name.
inline void Stage(const std::string& folder, const std::string& name, const uint8_t* data, size_t size)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder + "/out/deeper");
    FILE* const file = std::fopen((folder + "/" + name).c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
}

// Anything in folder other than the input and out/ is an escape from the destination.
inline void CheckOnlyDestination(const std::string& folder, const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string found = entry.path().filename().string();
        if (found != "out" && found != name)
            std::abort();
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/out")) {
        if (entry.path().filename().string() != "deeper")
            std::abort();
    }
}

} // namespace vtxfuzz
