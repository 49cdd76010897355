// Small text and file helpers of the path resolution and the directory set-up.
#pragma once

#include <string>
#include <string_view>

namespace oscfg {

// Joins with one "/" between the parts; a drive-letter prefix of the appended part is dropped, "\" becomes "/"
// and doubled separators collapse.
std::string PathJoin(std::string_view base, std::string_view part);
std::string PathNormalise(std::string_view path);
// The last component of a path (without trailing "/"), and the path without it ("" when there is no "/").
std::string_view LastComponent(std::string_view path);
std::string DropLast(std::string_view path);

bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
bool IsLink(const std::string& path);
// Creates the folder and its missing parents (COsFile::Create); the result is not reported.
void CreateFolder(const std::string& path);
// Reads at most limit bytes; false when the file cannot be opened.
bool ReadText(const std::string& path, std::string& text, size_t limit);

std::string Lower(std::string_view text);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view text, std::string_view prefix);
bool IEndsWith(std::string_view text, std::string_view suffix);
size_t IFind(std::string_view text, std::string_view needle, size_t from = 0);
bool IContains(std::string_view text, std::string_view needle);
std::string Trim(std::string_view text);
// Replaces every occurrence, case-sensitively; false when nothing was found.
bool ReplaceAll(std::string& text, std::string_view find, std::string_view replace);
bool IReplaceAll(std::string& text, std::string_view find, std::string_view replace);

// Copies into a caller's buffer, cut to fit; false when it was cut. Nothing happens for a null buffer or size 0.
bool CopyOut(char* buffer, size_t size, std::string_view text);

// The content of the first <name> element of an XML text, CDATA unwrapped; "" when there is none.
std::string XmlContent(std::string_view xml, std::string_view name);
bool XmlHas(std::string_view xml, std::string_view name);

// The value of an environment variable, or "" when unset.
std::string Env(const char* name);
bool EnvSet(const char* name);

} // namespace oscfg
