// Ini texts as loading and the profile cache read them: any bytes must give values that end inside the buffer,
// and a profile's written form must read back into the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"

namespace {

// Each input goes through two readers: the store's ini reader, whose values must point into its
// text buffer, and the profile line reader, whose written form must read back equal. One store
// serves all inputs and takes the caller's table once.
const OsCfgLookup kSections[] = {{"dsIdentity", 1001}, {"Caller", 1002}, {nullptr, 1000}};
const OsCfgLookup kTags[] = {{"Debug", 1001}, {"ForceLockTimeout", 1002}, {nullptr, 1000}};
// One cell for each pair of section and tag, counting the closing null rows.
OsCfgEntry s_callerData[3 * 3];

void CheckValuesInside(const COsCfgImpl& store, const char* buffer, size_t length)
{
    for (const auto& section : store.m_aoscfgentry) {
        for (const OsCfgEntry& entry : section) {
            if (entry.szValue == nullptr)
                continue;
            const char* value = entry.szValue;
            // The terminator sits at buffer[length], so a value may start there and be empty. With
            // length 10 and a value at 4, the search covers the 7 bytes from 4 to 10.
            if (value < buffer || value > buffer + length ||
                std::memchr(value, 0, buffer + length + 1 - value) == nullptr)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > COsCfgImpl::kIniBufferSize - 1)
        return 0;
    static const auto store = std::make_unique<COsCfgImpl>("fuzz", OS_CFG_ENTITY_UTILITY);
    static const bool tableTaken = [] {
        char arguments[256];
        // The tables' addresses travel as text, so they must outlive the store's use of them; all
        // three are at namespace scope.
        std::snprintf(arguments, sizeof arguments,
                      "<cfgsectionptr>%p</cfgsectionptr><cfgtagptr>%p</cfgtagptr><cfgdataptr>%p</cfgdataptr>",
                      static_cast<const void*>(kSections), static_cast<const void*>(kTags),
                      static_cast<void*>(s_callerData));
        store->TakeCallerTable(arguments);
        return true;
    }();
    (void)tableTaken;

    // A first byte of 13 gives mode 1, the prefix and debugInUse set.
    const int mode = data[0] % 3;
    const char* const prefix = (data[0] & 4) != 0 ? "twain." : "";
    const bool debugInUse = (data[0] & 8) != 0;
    std::memcpy(store->m_szFileData, data + 1, size - 1);
    store->m_szFileData[size - 1] = '\0';
    // Entries point into the file buffer just overwritten, so those of the previous input must go
    // before the checks.
    store->ClearEntries();
    for (OsCfgEntry& entry : s_callerData)
        entry = {};
    store->ApplyIniText(store->m_szFileData, size - 1, mode, prefix, debugInUse);
    CheckValuesInside(*store, store->m_szFileData, size - 1);
    for (const OsCfgEntry& entry : s_callerData) {
        if (entry.szValue != nullptr &&
            (entry.szValue < store->m_szFileData || entry.szValue > store->m_szFileData + size - 1))
            std::abort();
    }

    // This half reads the whole input, first byte included.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = OsCfgProfileLines(text);
    // A first line that itself begins like a byte order mark reads back without it; that is the format.
    const bool markLike = !lines.empty() && lines.front().starts_with("\xEF\xBB\xBF");
    if (!markLike && OsCfgProfileLines(OsCfgProfileWrittenForm(lines)) != lines)
        std::abort();
    return 0;
}
