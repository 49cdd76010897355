// System constants: a small name=value file read once per process, for switches needed before any store exists.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_text.h"
#include "os_coscfg.h"

namespace {

constexpr size_t kSysConstBufferSize = 64 * 1024;
constexpr size_t kSysConstPairs = 128;

struct SysConstPair
{
    std::string name;
    std::string value;
};

// Callers may keep the texts they were given, so a reset retires the old generation instead of freeing it.
struct SysConstGeneration
{
    std::string text; // trimmed file, or " " when there is none
    SysConstPair pairs[kSysConstPairs];
    size_t count = 0;
};

struct SysConstState
{
    std::mutex lock;
    bool loaded = false;
    bool dictionary = false;
    std::unique_ptr<SysConstGeneration> current = std::make_unique<SysConstGeneration>();
    std::vector<std::unique_ptr<SysConstGeneration>> retired;
};

SysConstState& State()
{
    static SysConstState state;
    return state;
}

bool IsFile(const char* path)
{
    struct stat info
    {
    };
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadConstantsFile()
{
    // Resolved outside the lock: path resolution may itself ask for a constant.
    char path[512] = {};
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_COMMON_CONSTINI) != OS_STS_SUCCESS || path[0] == 0)
        return " ";
    std::string chosen = path;
    if (!IsFile(chosen.c_str())) {
        chosen += ".txt";
        if (!IsFile(chosen.c_str()))
            return " ";
    }
    FILE* file = std::fopen(chosen.c_str(), "rb");
    if (file == nullptr)
        return " ";
    std::string text(kSysConstBufferSize - 1, '\0');
    const size_t read = std::fread(text.data(), 1, text.size(), file);
    (void)std::fclose(file);
    text.resize(read);
    const std::string_view trimmed = oscfgtext::TrimBlanks(text);
    return trimmed.empty() ? std::string(" ") : std::string(trimmed);
}

void BuildDictionary(SysConstState& state)
{
    SysConstGeneration& generation = *state.current;
    generation.count = 0;
    std::string_view rest = generation.text;
    while (!rest.empty() && generation.count < kSysConstPairs) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty())
            continue;
        const auto first = static_cast<unsigned char>(line.front());
        if (first < 32 || first == ';' || first == '=' || first == '[')
            continue;
        const size_t equals = line.find('=');
        SysConstPair& pair = generation.pairs[generation.count++];
        pair.name = oscfgtext::TrimBlanks(line.substr(0, equals));
        pair.value = equals == std::string_view::npos ? std::string()
                                                      : std::string(oscfgtext::TrimBlanks(line.substr(equals + 1)));
    }
    state.dictionary = true;
}

} // namespace

const char* COsCfg::SysConstGetAll(bool reset)
{
    SysConstState& state = State();
    if (reset) {
        std::lock_guard guard(state.lock);
        state.loaded = false;
        state.dictionary = false;
        state.retired.push_back(std::move(state.current));
        state.current = std::make_unique<SysConstGeneration>();
        return "";
    }
    {
        std::lock_guard guard(state.lock);
        if (state.loaded)
            return state.current->text == " " ? "" : state.current->text.c_str();
    }
    std::string text = ReadConstantsFile();
    std::lock_guard guard(state.lock);
    if (!state.loaded) {
        state.current->text = std::move(text);
        state.loaded = true;
    }
    return state.current->text == " " ? "" : state.current->text.c_str();
}

const char* COsCfg::SysConstGetValue(const char* name, const char* defaultValue, bool* found)
{
    if (found != nullptr)
        *found = false;
    const char* const fallback = defaultValue != nullptr ? defaultValue : "";
    if (name == nullptr || name[0] == '\0')
        return fallback;
    SysConstGetAll(false);
    SysConstState& state = State();
    std::lock_guard guard(state.lock);
    if (!state.dictionary)
        BuildDictionary(state);
    const SysConstGeneration& generation = *state.current;
    for (size_t i = 0; i < generation.count; ++i) {
        if (oscfgtext::EqualNoCase(generation.pairs[i].name, name)) {
            if (found != nullptr)
                *found = true;
            return generation.pairs[i].value.c_str();
        }
    }
    return fallback;
}

int COsCfg::TlsSecurityLevel()
{
    static const int level = [] {
        const long long value = std::strtoll(SysConstGetValue("TlsSecurityLevel", "1", nullptr), nullptr, 10);
        return (value > 2 || value < 0) ? 1 : static_cast<int>(value);
    }();
    return level;
}

void OsCfgSysConstReload()
{
    COsCfg::SysConstGetAll(true);
    COsCfg::SysConstGetAll(false);
}
