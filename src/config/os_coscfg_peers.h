// What the paths, folders and identity read of the rest of the services layer, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os_coscfg.h"

class COsCfgImpl;

namespace oscfg {

// The implementation behind g_poscfg, or null before start-up and after shutdown.
COsCfgImpl* StoreImpl();
// A value of section 1 ("" while no store exists or the tag is unset).
std::string Tag(uint32_t tag);
const char* TagIn(uint32_t section, uint32_t tag);
// The number of a value, with base auto-detection; 0 when empty.
long TagNumber(uint32_t tag);
bool HasStore();

std::string Brand(EOSCFGBRANDTAG tag);
std::string BrandShortForPath();
std::string SysConst(const char* name, const char* defaultValue);

// Held by the start-up and the services arguments, which define these; the weak definitions of this module
// answer from the store alone while those are absent from a build.
// The services arguments held by this process ("" when none).
std::string ServicesArguments();
// Replaces an element's content in the held arguments.
void ServicesArgumentsReplace(const char* element, const char* value);
// The process's unique name and its caller's, and the user an interface-open task named.
std::string UniqueName();
std::string UniqueNameCaller();
std::string InterfaceOpenUsername();

// Standard Base64; decoding stops at limit bytes of output.
bool Base64Decode(std::string_view text, std::string& out, size_t limit);
std::string Base64Encode(std::string_view data);

// The time text of a run folder: year to millisecond and a three-digit counter, all digits.
std::string RunTimeText();
uint32_t LogLevel();
std::string LogFileName();
std::string LanguageLexicon();

} // namespace oscfg
