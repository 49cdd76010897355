// An interfaceopen task that arrives before start-up: its logging and identity choices become the services
// arguments that the start-up and every child read.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_text.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_costime.h"
#include "os_services.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_element.h"

namespace {

// A caller name becomes a folder name and XML content: a name that could leave its folder or its element is made
// safe, ordinary names stay as written.
std::string SafeCallerName(std::string_view name)
{
    const bool unsafe = name == "." || name == ".." || name.find_first_of("/\\<>") != std::string_view::npos;
    if (!unsafe)
        return std::string(name);
    char safe[64] = {};
    const std::string copy(name);
    if (COsFile::GetSafeFileName(safe, sizeof safe, copy.c_str()) != OS_STS_SUCCESS)
        return "isis";
    return safe;
}

uint32_t LevelFromTask(std::string_view task)
{
    const std::string_view logging = OsXmlElementView(task, "logging");
    const std::string_view level = OsXmlElementView(task, "logginglevel");
    if (oscfgtext::EqualNoCase(logging, "off"))
        return 0;
    if (oscfgtext::EqualNoCase(logging, "on"))
        return level.empty() ? 1 : static_cast<uint32_t>(oscfgtext::ToNumber(level));
    return level.empty() ? 0 : static_cast<uint32_t>(oscfgtext::ToNumber(level));
}

// The "debug=" line of a section of a constant ini, read as the whole file lowered; -1 when there is none.
bool LevelFromIni(const char* path, const std::string& sectionHeader, uint32_t& level)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    std::string text(8191, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    (void)std::fclose(file);
    text = oscfgtext::LowerCopy(text);
    bool inSection = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (inSection && line.starts_with("["))
            break;
        if (!inSection) {
            inSection = line.starts_with(sectionHeader);
            continue;
        }
        if (line.starts_with("debug=")) {
            level = static_cast<uint32_t>(oscfgtext::ToNumber(oscfgtext::TrimBlanks(line.substr(6))));
            break;
        }
    }
    return true;
}

// A task that comes after arguments were published changes them only when it says it does not inherit them.
bool KeepsPublishedArguments(std::string_view text)
{
    if (COsCfgImpl::s_szOsServicesArguments[0] == '\0')
        return false;
    if (!oscfgtext::EqualNoCase(OsXmlElementView(text, "inherit"), "false"))
        return true;
    COsCfg::ServicesArgumentsClear(24);
    return false;
}

// The caller's unique name: the drvlet's, else the task's caller name made safe, else "isis".
void TakeUniqueName(std::string_view text, const OsCfgDrvletFacts& drvlet)
{
    std::string unique = drvlet.callerUniqueName;
    if (unique.empty()) {
        const std::string_view caller = OsXmlElementView(text, "callername");
        unique = caller.empty() ? std::string("isis") : SafeCallerName(caller.substr(0, 63));
    }
    oscfgtext::CopyCut(COsCfgImpl::s_szUniqueName, unique);
}

// The roots as a utility of this name would have them, from a configuration made only for the question.
struct TaskRoots
{
    char root[512] = {};
    char brand[64] = {};
    char rootVantrel[512] = {};
    char cleared[512] = {};
};

bool AskRoots(TaskRoots& roots)
{
    COsCfgImpl* temporary = OS_NEW(COsCfgImpl, COsCfgImpl::s_szUniqueName, OS_CFG_ENTITY_UTILITY);
    if (temporary == nullptr)
        return false;
    temporary->GetBrand();
    const EOSSTS status = temporary->SetDirectories(roots.root, sizeof roots.root, nullptr, 0, roots.brand,
                                                    sizeof roots.brand, roots.rootVantrel, sizeof roots.rootVantrel,
                                                    roots.cleared, sizeof roots.cleared, nullptr, 0);
    OS_DELETE(temporary);
    return status == OS_STS_SUCCESS;
}

// The caller's folder under the root: brand, model, override folder and unique name, made on the way.
std::string CallerFolder(const TaskRoots& roots, const OsCfgDrvletFacts& drvlet)
{
    std::string brandWord = roots.brand;
    if (brandWord.empty() || oscfgtext::EqualNoCase(brandWord, "vantrel"))
        brandWord = "vantrel";
    std::string folder = roots.root;
    const auto join = [&](std::string_view part) {
        if (part.empty())
            return;
        if (!folder.empty() && folder.back() != '/')
            folder.push_back('/');
        folder.append(part);
    };
    if (!oscfgtext::ContainsNoCase(folder, brandWord))
        join(brandWord);
    join(drvlet.modelFolder);
    if (!drvlet.overrideFolderName.empty()) {
        join(drvlet.overrideFolderName);
        for (char& c : folder) {
            if (c == '\\')
                c = '/';
        }
    }
    join(COsCfgImpl::s_szUniqueName);
    COsFile::Create(folder.c_str());
    return folder;
}

// The constant ini's debug level wins over the task's, and else the debug ini's section of this caller.
uint32_t ChooseLevel(uint32_t taskLevel, const char* constIni, const OsCfgDrvletFacts& drvlet)
{
    uint32_t level = taskLevel;
    COsCfgImpl::s_blNonOsWithoutConstIni = !drvlet.blOverride;
    if (LevelFromIni(constIni, "[dsidentity]", level)) {
        COsCfgImpl::s_blNonOsWithoutConstIni = false;
        return level;
    }
    char debugIni[512] = {};
    COsCfg::GetPath(debugIni, sizeof debugIni, OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI);
    const std::string header = "[" + oscfgtext::LowerCopy(COsCfgImpl::s_szUniqueName) + ".dsidentity]";
    if (LevelFromIni(debugIni, header, level))
        COsCfgImpl::s_blNonOsWithoutConstIni = false;
    return level;
}

} // namespace

void OsServicesProcessInterfaceOpen(const char* task, bool wipe)
{
    if (task == nullptr || std::strstr(task, "<interfaceopen>") == nullptr)
        return;
    const std::string_view text = task;
    OsServicesProcessDrvlets(wipe);
    if (KeepsPublishedArguments(text))
        return;

    const OsCfgDrvletFacts& drvlet = OsCfgDrvlet();
    TakeUniqueName(text, drvlet);
    const uint32_t taskLevel = LevelFromTask(text);
    const bool forceSetAccess = OsXmlElementView(text, "forcesetaccess") == "true";
    const std::string_view username = OsXmlElementView(text, "username");
    if (!username.empty())
        oscfgtext::CopyCut(COsCfgImpl::s_szInterfaceOpenUsername, username);

    TaskRoots roots;
    if (!AskRoots(roots))
        return;
    OsTimeRecord now{};
    COsTime::GetSystemTime(&now);
    char timeText[64] = {};
    COsTime::GetStringTimeEx(&now, 0, timeText, sizeof timeText);
    const std::string folder = CallerFolder(roots, drvlet);
    char constIni[512] = {};
    COsCfg::SetConstIniPath(constIni, sizeof constIni, folder.c_str());
    const std::string runFolder = folder + "/log." + timeText;
    const uint32_t level = ChooseLevel(taskLevel, constIni, drvlet);

    const std::string levelText = std::to_string(level);
    OsServicesSetArguments(runFolder.c_str(), drvlet.modelFolder.c_str(), levelText.c_str(), nullptr, roots.rootVantrel,
                           roots.cleared, drvlet.application.c_str(), true, forceSetAccess);
    COsCfg::ServicesArgumentsSetAndLock(true);
    COsCfg::ServicesArgumentsSetAndLock(false);
}
