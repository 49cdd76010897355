// pnp.list: what changed since the last read, as a <pnpchange> document of removals, additions and events.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/os_cosusbpnplist_impl.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_log.h"

namespace {
constexpr size_t kMaxEvents = 1024;
constexpr size_t kMaxRemovals = 1023;
constexpr size_t kMaxAdditions = 255;
constexpr const char* kKinds[] = {"devicefilename", "mdnsname", "ipdns"};

// Which scanner an entry stands for: its model and the first present of its device file, mDNS name and
// address; the kind is taken from one entry and looked up in the other.
struct Identity
{
    std::string model;
    int kind = -1;
    std::string value;
    bool Valid() const { return !model.empty() && kind >= 0; }
};

Identity IdentityOf(std::string_view entry)
{
    Identity id;
    id.model = ospnplist::Element(entry, "model");
    for (int k = 0; k < 3; ++k) {
        std::string value = ospnplist::Element(entry, kKinds[k]);
        if (!value.empty()) {
            id.kind = k;
            id.value = std::move(value);
            break;
        }
    }
    if (!id.Valid())
        OS_LOG_ERROR("usbpnp>>> missing modelname or (devicefilename and mdnsname and ipdns)...<%.*s>",
                     static_cast<int>(entry.size()), entry.data());
    return id;
}

bool SameScanner(const Identity& id, std::string_view other)
{
    return id.Valid() && ospnplist::Element(other, "model") == id.model &&
           ospnplist::Element(other, kKinds[id.kind]) == id.value;
}

enum class Change
{
    None,
    Event,
    Other,
};

// An <events> element added before "</device>", changed in place, or dropped.
Change Classify(std::string_view before, std::string_view now)
{
    if (before == now)
        return Change::None;
    const size_t inNow = now.find("<events>");
    if (inNow != std::string_view::npos) {
        const std::string_view rest = before.substr(std::min(inNow, before.size()));
        if (before.substr(0, inNow) == now.substr(0, inNow) &&
            (rest.substr(0, 8) == "<events>" || rest.substr(0, 9) == "</device>"))
            return Change::Event;
        return Change::Other;
    }
    const size_t inBefore = before.find("<events>");
    if (inBefore != std::string_view::npos && before.substr(0, inBefore) == now.substr(0, inBefore) &&
        now.substr(inBefore) == "</device>")
        return Change::None;
    return Change::Other;
}

void AppendMarked(std::string& out, const char* marker, std::string_view entry, bool asResource)
{
    const std::string_view body = entry.substr(std::min<size_t>(8, entry.size())); // after "<device>"
    out += "<device><pnp>";
    out += marker;
    out += "</pnp>";
    if (!asResource) {
        out.append(body);
        return;
    }
    out += "<resource>";
    const size_t close = body.rfind("</device>");
    if (close == std::string_view::npos) {
        out.append(body);
        out += "</resource></device>";
        return;
    }
    out.append(body.substr(0, close));
    out += "</resource></device>";
    out.append(body.substr(close + 9));
}
} // namespace

EOSSTS COsUsbPnpList::FileCompare(char* a_szText, size_t a_sizetText, bool a_blAll)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    if (a_szText != nullptr && a_sizetText > 0)
        a_szText[0] = '\0';
    // A fresh read: the previous copy becomes the state of the last read. A failed read released the lock.
    if (const EOSSTS sts = FileRead(false); sts != OS_STS_SUCCESS)
        return sts;
    const uint32_t count = impl.u32Count;
    const uint32_t before = impl.u32CountPrevious;
    const uint32_t slots = std::max(count, before);
    auto oldEntry = [&](uint32_t s) { return impl.EntryAt(impl.previous, before, s); };
    auto newEntry = [&](uint32_t s) { return impl.EntryAt(impl.current, count, s); };
    auto changed = [&](uint32_t s) {
        return impl.SlotData(impl.previous, before, s) != impl.SlotData(impl.current, count, s);
    };

    std::vector<uint32_t> events;
    std::vector<bool> isEvent(slots, false);
    for (uint32_t s = 1; s < slots; ++s) {
        if (oldEntry(s).empty() || !changed(s))
            continue;
        if (Classify(oldEntry(s), newEntry(s)) == Change::Event && !newEntry(s).empty()) {
            if (events.size() >= kMaxEvents) {
                OS_LOG_ERROR("usbpnp>>> Overflowed the events buffer...");
                break;
            }
            events.push_back(s);
            isEvent[s] = true;
        }
    }
    auto unchangedNow = [&](uint32_t s) { return !changed(s); };

    std::vector<uint32_t> removals;
    for (uint32_t s = 1; s < slots && removals.size() < kMaxRemovals + 1; ++s) {
        if (isEvent[s] || oldEntry(s).empty() || !changed(s) || Classify(oldEntry(s), newEntry(s)) == Change::None)
            continue;
        const Identity id = IdentityOf(oldEntry(s));
        if (!id.Valid())
            continue;
        bool stands = false;
        for (uint32_t o = 1; o < count && !stands; ++o)
            stands = unchangedNow(o) && SameScanner(id, newEntry(o));
        for (const uint32_t r : removals)
            stands = stands || SameScanner(id, oldEntry(r));
        if (stands)
            continue;
        if (removals.size() >= kMaxRemovals) {
            OS_LOG_ERROR("usbpnp>>> Overflowed the removal buffer...");
            break;
        }
        removals.push_back(s);
        if (s < COsUsbPnpListImpl::kAnnounced)
            impl.announced[s] = false;
    }

    std::vector<uint32_t> additions;
    for (uint32_t s = 1; s < count; ++s) {
        if (s >= COsUsbPnpListImpl::kAnnounced) {
            OS_LOG_ERROR("usbpnp>>> slot %u is beyond the announced table...", s);
            break;
        }
        if (newEntry(s).empty() || isEvent[s] || (!changed(s) && impl.announced[s]))
            continue;
        if (changed(s) && Classify(oldEntry(s), newEntry(s)) == Change::None && impl.announced[s])
            continue;
        const Identity id = IdentityOf(newEntry(s));
        if (!id.Valid())
            continue;
        bool known = false;
        if (!a_blAll)
            for (uint32_t o = 1; o < before && !known; ++o)
                known = o != s && unchangedNow(o) && SameScanner(id, oldEntry(o));
        for (const uint32_t a : additions)
            known = known || SameScanner(id, newEntry(a));
        if (known)
            continue;
        if (additions.size() >= kMaxAdditions) {
            OS_LOG_ERROR("usbpnp>>> Overflowed the addition buffer...");
            break;
        }
        additions.push_back(s);
        impl.announced[s] = true;
    }

    std::string out;
    auto flatbed = [](std::string_view entry) { return entry.find("<devicetype>flatbed") != std::string_view::npos; };
    for (const uint32_t s : removals)
        if (a_blAll || flatbed(oldEntry(s)))
            AppendMarked(out, "removed", oldEntry(s), !a_blAll);
    for (const uint32_t s : additions)
        if (a_blAll || flatbed(newEntry(s)))
            AppendMarked(out, "added", newEntry(s), !a_blAll);
    for (const uint32_t s : events)
        AppendMarked(out, "events", newEntry(s), false);
    if (out.empty())
        return OS_STS_SUCCESS;
    out = "<pnpchange>\n" + out + "</pnpchange>";
    OS_LOG_DEBUG("usbpnp>>> pnpchange: %s", out.c_str());
    if (a_szText == nullptr || out.size() + 1 > a_sizetText) {
        OS_LOG_ERROR("usbpnp>>> pnpchange does not fit...%zu", out.size());
        return OS_STS_FAIL;
    }
    std::memcpy(a_szText, out.c_str(), out.size() + 1);
    return OS_STS_SUCCESS;
}
