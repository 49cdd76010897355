// The resolver of path identifiers, shared by the path, special-folder and folder files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os_coscfg.h"

namespace oscfg {

inline constexpr size_t OS_PATH_BUFFER = 512;

// The caller's find-and-replace pairs; a pair counts only when both of its texts are given.
struct PathRequest
{
    const char* find1 = nullptr;
    const char* replace1 = nullptr;
    const char* find2 = nullptr;
    const char* replace2 = nullptr;

    bool HasPair1() const;
    bool HasPair2() const;
    // Replacement texts come from scanners and shared files: they may name no other folder.
    void ApplyPair1(std::string& path) const;
    void ApplyPair2(std::string& path) const;
};

// Resolves one id; the folders that its recipe creates are collected, to be made once the path is known to fit.
class PathResolver
{
public:
    explicit PathResolver(PathRequest request) : m_request(request) {}
    std::string Resolve(EOSPATH id);

    std::vector<std::string> m_create;

private:
    std::string Custom(EOSPATH id);
    std::optional<std::string> CustomReadable(EOSPATH id);
    std::string CustomWriteable(EOSPATH id);
    std::string LogCollectorFlush();
    std::string ScannerText();
    std::string ModelButtonFile();
    std::string PnpListFile();
    std::string ConstIniPath(const std::string& folder);
    std::string IniOwnerName();
    std::string ProtectedConstIni();
    std::string DebugIni();
    std::string LogCollectorProgram();
    std::string LogDirectoryRoot();
    std::string Profiles(EOSPATH id);
    std::string ModelData(EOSPATH id);
    std::string ButtonFile();

    PathRequest m_request;
};

// The platform folder of a special-folder value ("" for an unknown one, which is logged).
std::string SpecialFolder(EOSSPECIALFOLDER folder);

} // namespace oscfg
