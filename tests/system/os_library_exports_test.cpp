// The library's dynamic symbols against tests/system/exports.txt, and that list against the declarations that the
// public headers export: nothing internal leaks out, nothing public is missing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os_test_process.h"
#include "os_test_sandbox.h"

namespace {

// One line of the list: its kind (function, global, class, handlers) and name.
using Entry = std::pair<std::string, std::string>;

// Splits each line at white space, so the first word becomes the kind and the second the name;
// further words are ignored. A list that cannot be opened comes back empty, which the size check
// in the first test turns into a failure.
std::vector<Entry> ReadList(const std::string& path)
{
    std::vector<Entry> entries;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        Entry entry;
        words >> entry.first >> entry.second;
        entries.push_back(entry);
    }
    return entries;
}

// Runs nm on the dynamic table with demangled names, so functions carry their parameter lists. If
// nm prints nothing the result is empty, and the caller has to check for that.
std::vector<std::string> DynamicSymbols(const std::string& library)
{
    std::vector<std::string> symbols;
    std::istringstream lines(vtxtest::Output("nm -D --defined-only -C '" + library + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        // "address kind name": the name may hold blanks.
        const size_t kind = line.find(' ');
        // The first blank ends the address, the kind letter and another blank follow, so the name
        // starts three further on. In "0000000000001139 T Foo::Bar(int)" the blank is at 16 and
        // the name begins at 19.
        if (kind != std::string::npos && kind + 3 <= line.size())
            symbols.push_back(line.substr(kind + 3));
    }
    return symbols;
}

// For the name Foo this accepts "Foo::Foo_start(OsXmlCallback*)": the class, its own name again
// with an underscore, then one plain word and exactly this parameter.
bool IsHandlerOf(const std::string& symbol, const std::string& name)
{
    const std::string head = name + "::" + name + "_";
    const std::string tail = "(OsXmlCallback*)";
    // The length check demands at least one character between head and tail, which also keeps the
    // subtraction below from wrapping around.
    if (symbol.rfind(head, 0) != 0 || symbol.size() <= head.size() + tail.size())
        return false;
    if (symbol.compare(symbol.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string function = symbol.substr(head.size(), symbol.size() - head.size() - tail.size());
    return std::regex_match(function, std::regex("[A-Za-z0-9]+"));
}

bool IsMemberOf(const std::string& symbol, const std::string& name)
{
    for (const char* prefix : {"", "vtable for ", "typeinfo for ", "typeinfo name for "}) {
        const std::string owner = std::string(prefix) + name;
        // The bare class name is no member, so an exact match counts only behind a prefix, as in
        // "vtable for Foo".
        if (symbol == owner && *prefix != '\0')
            return true;
        // The "::" belongs to the comparison: without it Foo would also claim the members of
        // FooBar.
        if (symbol.rfind(owner + "::", 0) == 0)
            return true;
    }
    // A member function template names its return type first.
    const std::string head = symbol.substr(0, symbol.find('('));
    // "void Foo::Set<int>(int)" is found by the " Foo::" after its return type. Cutting at the
    // first parenthesis keeps a function that merely takes a Foo::Kind parameter from counting as
    // a member.
    return head.find(" " + name + "::") != std::string::npos;
}

bool Matches(const std::string& symbol, const Entry& entry)
{
    const auto& [kind, name] = entry;
    if (kind == "handlers")
        return IsHandlerOf(symbol, name);
    if (kind == "class")
        return IsMemberOf(symbol, name);
    if (kind == "global")
        return symbol == name;
    // A function matches either bare, as a C symbol has no parameter list, or followed by "(", so
    // one entry covers all overloads while Open does not match OpenAll(int). Any kind not handled
    // above ends up here too.
    return symbol == name || symbol.rfind(name + "(", 0) == 0;
}

// The text of a header without comments and preprocessor lines.
std::string CodeOf(const std::string& path)
{
    std::ifstream file(path);
    std::string code;
    std::string line;
    while (std::getline(file, line)) {
        if (const size_t comment = line.find("//"); comment != std::string::npos)
            line.erase(comment);
        // Dropping these lines keeps a #define of OS_EXPORT from being read as a declaration.
        if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '#')
            continue;
        code += line + "\n";
    }
    return code;
}

// What one public header exports: classes marked for export, and the functions and variables declared with the
// export mark, qualified by the namespace they stand in.
std::set<Entry> ExportedBy(const std::string& path)
{
    std::set<Entry> found;
    const std::string code = CodeOf(path);
    static const std::regex exportedClass(R"(class\s+OS_EXPORT\s+(\w+))");
    for (std::sregex_iterator it(code.begin(), code.end(), exportedClass), end; it != end; ++it)
        found.insert({"class", (*it)[1]});
    static const std::regex namespaceOpen(R"(namespace\s+(\w+)\s*\{)");
    // Each mark is read up to the next semicolon or opening brace, so a declaration may span
    // several lines.
    for (size_t at = code.find("OS_EXPORT"); at != std::string::npos; at = code.find("OS_EXPORT", at + 1)) {
        const std::string statement = code.substr(at, code.find_first_of(";{", at) - at);
        // In "class OS_EXPORT Foo {" the statement is "OS_EXPORT Foo " with "class " right before
        // it. The class loop above has already recorded it, and without this skip Foo would be
        // added again as a global.
        if (std::regex_search(statement, std::regex(R"(^OS_EXPORT\s+\w+\s*$)")) &&
            code.compare(at - 6, 6, "class ") == 0)
            continue;
        std::string space;
        // The last namespace opened before the mark decides: "namespace os { OS_EXPORT int
        // Open(int); }" gives os::Open.
        for (std::sregex_iterator it(code.begin(), code.begin() + long(at), namespaceOpen), end; it != end; ++it) {
            const size_t close = code.find("}", size_t(it->position()));
            space = close > at ? std::string((*it)[1]) + "::" : "";
        }
        std::smatch match;
        // The order of the patterns matters. In "OS_EXPORT void (*g_log)(int)" the function
        // pattern would pick "void" as the name, so pointer variables are tried first; what has no
        // parenthesis is a plain variable, named by its last word.
        if (std::regex_search(statement, match, std::regex(R"(\(\s*\*\s*(\w+)\s*\))")))
            found.insert({"global", match[1]});
        else if (std::regex_search(statement, match, std::regex(R"((\w+)\s*\()")))
            found.insert({"function", space + std::string(match[1])});
        else if (std::regex_search(statement, match, std::regex(R"((\w+)\s*$)")))
            found.insert({"global", match[1]});
    }
    return found;
}

class Exports : public ::testing::Test
{
protected:
    const std::string m_library = vtxtest::BuildDir() + "/device.so";
    const std::vector<Entry> m_list = ReadList(vtxtest::SourceDir() + "/tests/system/exports.txt");
};

// Dispatcher entries first: a public class may receive XML too, and its entries count for both lines.
std::vector<Entry> HandlersFirst(std::vector<Entry> list)
{
    std::stable_partition(list.begin(), list.end(), [](const Entry& entry) { return entry.first == "handlers"; });
    return list;
}

TEST_F(Exports, EverySymbolIsListedAndEveryEntryIsThere)
{
    ASSERT_EQ(::access(m_library.c_str(), R_OK), 0) << m_library << " is not built";
    ASSERT_GT(m_list.size(), 50u);
    const std::vector<std::string> symbols = DynamicSymbols(m_library);
    ASSERT_GT(symbols.size(), 100u) << "nm read nothing from " << m_library;

    // A symbol counts for the first entry that matches and no other. Were a class entry tried
    // before the handlers entry of the same name, it would take those symbols and leave the
    // handlers entry unused.
    const std::vector<Entry> order = HandlersFirst(m_list);
    std::map<Entry, int> uses;
    std::vector<std::string> unlisted;
    for (const std::string& symbol : symbols) {
        // The address sanitizer marks each exported variable with an indicator of its own.
        if (symbol.rfind("__odr_asan", 0) == 0)
            continue;
        bool listed = false;
        for (const Entry& entry : order) {
            if (Matches(symbol, entry)) {
                ++uses[entry];
                listed = true;
                break;
            }
        }
        if (!listed)
            unlisted.push_back(symbol);
    }
    for (const std::string& symbol : unlisted)
        ADD_FAILURE() << "exported but not listed: " << symbol;
    // Indexing the map creates a zero for an entry that matched nothing, so it fails here by name.
    for (const Entry& entry : m_list)
        EXPECT_GT(uses[entry], 0) << "listed but not exported: " << entry.first << " " << entry.second;
}

TEST_F(Exports, TheListIsWhatThePublicHeadersExport)
{
    const std::string folder = vtxtest::SourceDir() + "/include";
    std::set<Entry> declared;
    DIR* const dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    while (const dirent* const item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0 && name != "os_types.h")
            declared.merge(ExportedBy(folder + "/" + name));
    }
    ::closedir(dir);

    std::set<Entry> listed;
    // ExportedBy only yields classes, functions and globals, so handlers entries have no
    // counterpart in the headers and would fail the second comparison.
    for (const Entry& entry : m_list)
        if (entry.first != "handlers")
            listed.insert(entry);
    for (const Entry& entry : declared)
        EXPECT_TRUE(listed.count(entry)) << "a public header exports what the list lacks: " << entry.second;
    for (const Entry& entry : listed)
        EXPECT_TRUE(declared.count(entry)) << "listed, but no public header exports it: " << entry.second;
}

} // namespace
