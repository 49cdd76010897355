// What the presence monitor's event delivery files share: element reads, decoding of event-record values,
// the hand-over of a callback text to the application, and the process start time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class COsMonitorCache;
class COsMonitorCacheMgr;
struct OsMonitorState;

// The content of the first <tag> element of a text, CDATA kept; empty when missing or longer than limit.
std::string OsMonitorElement(std::string_view a_text, std::string_view a_tag, size_t a_sizetLimit);
// The same for a value: a CDATA section around all of it, as list writers put around names, is unwrapped.
std::string OsMonitorText(std::string_view a_text, std::string_view a_tag, size_t a_sizetLimit);
// A JSON string value with its escapes decoded (\" \\ \/ \b \f \n \r \t \uXXXX, surrogate pairs to UTF-8);
// false for a broken escape.
bool OsMonitorJsonDecode(std::string_view a_text, std::string& a_decoded);
// Logs the text and hands it to the application's callback, when there is one.
void OsMonitorDeliver(const OsMonitorState& a_state, const std::string& a_text);
// The start of this process in seconds since 1970 (UTC); worked out once, since it costs a child process.
uint64_t OsMonitorProcessStartTime();
// The first cache whose entry names the same scanner, or null; the list lock is let go before the caller acts.
COsMonitorCache* OsMonitorFindCache(COsMonitorCacheMgr* a_pmgr, const char* a_szEntry);
// The user name of a user list: its third line, empty when it has none (no one logged in). Each line ends at a
// CR, an LF or a CR LF, so an empty session id line still counts.
std::string OsMonitorUserListName(std::string_view a_text);
// Lower case, ASCII only.
std::string OsMonitorLower(std::string_view a_text);
