// pnp.list: what changed since the last read, as a <pnpchange> document of removals, additions and events.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/os_cosusbpnplist_impl.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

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
    id.model = OsXmlElement(entry, "model");
    for (int k = 0; k < 3; ++k) {
        std::string value = OsXmlElement(entry, kKinds[k]);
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
    return id.Valid() && OsXmlElement(other, "model") == id.model && OsXmlElement(other, kKinds[id.kind]) == id.value;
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

// The two reads being compared, slot by slot.
struct PnpDiff
{
    explicit PnpDiff(COsUsbPnpListImpl& impl_)
        : impl(impl_), count(impl_.u32Count), before(impl_.u32CountPrevious), slots(std::max(count, before)),
          isEvent(slots, false)
    {
    }

    std::string_view OldEntry(uint32_t s) const { return impl.EntryAt(impl.previous, before, s); }
    std::string_view NewEntry(uint32_t s) const { return impl.EntryAt(impl.current, count, s); }
    bool Changed(uint32_t s) const
    {
        return impl.SlotData(impl.previous, before, s) != impl.SlotData(impl.current, count, s);
    }

    COsUsbPnpListImpl& impl;
    const uint32_t count;
    const uint32_t before;
    const uint32_t slots;
    std::vector<uint32_t> events;
    std::vector<bool> isEvent;
    std::vector<uint32_t> removals;
    std::vector<uint32_t> additions;
};

// Slots whose only change is in their events.
void FindEvents(PnpDiff& diff)
{
    for (uint32_t s = 1; s < diff.slots; ++s) {
        if (diff.OldEntry(s).empty() || !diff.Changed(s))
            continue;
        if (Classify(diff.OldEntry(s), diff.NewEntry(s)) == Change::Event && !diff.NewEntry(s).empty()) {
            if (diff.events.size() >= kMaxEvents) {
                OS_LOG_ERROR("usbpnp>>> Overflowed the events buffer...");
                break;
            }
            diff.events.push_back(s);
            diff.isEvent[s] = true;
        }
    }
}

// Scanners that were listed and are no longer, whichever slot they stood in; each is taken back from the
// announced ones.
void FindRemovals(PnpDiff& diff)
{
    for (uint32_t s = 1; s < diff.slots && diff.removals.size() < kMaxRemovals + 1; ++s) {
        if (diff.isEvent[s] || diff.OldEntry(s).empty() || !diff.Changed(s) ||
            Classify(diff.OldEntry(s), diff.NewEntry(s)) == Change::None)
            continue;
        const Identity id = IdentityOf(diff.OldEntry(s));
        if (!id.Valid())
            continue;
        bool stands = false;
        for (uint32_t o = 1; o < diff.count && !stands; ++o)
            stands = !diff.Changed(o) && SameScanner(id, diff.NewEntry(o));
        for (const uint32_t r : diff.removals)
            stands = stands || SameScanner(id, diff.OldEntry(r));
        if (stands)
            continue;
        if (diff.removals.size() >= kMaxRemovals) {
            OS_LOG_ERROR("usbpnp>>> Overflowed the removal buffer...");
            break;
        }
        diff.removals.push_back(s);
        if (s < COsUsbPnpListImpl::kAnnounced)
            diff.impl.announced[s] = false;
    }
}

// Scanners listed now and not announced before; with all, also those that were already listed elsewhere.
void FindAdditions(PnpDiff& diff, bool all)
{
    const auto& announced = diff.impl.announced;
    for (uint32_t s = 1; s < diff.count; ++s) {
        if (s >= COsUsbPnpListImpl::kAnnounced) {
            OS_LOG_ERROR("usbpnp>>> slot %u is beyond the announced table...", s);
            break;
        }
        if (diff.NewEntry(s).empty() || diff.isEvent[s] || (!diff.Changed(s) && announced[s]))
            continue;
        if (diff.Changed(s) && Classify(diff.OldEntry(s), diff.NewEntry(s)) == Change::None && announced[s])
            continue;
        const Identity id = IdentityOf(diff.NewEntry(s));
        if (!id.Valid())
            continue;
        bool known = false;
        if (!all)
            for (uint32_t o = 1; o < diff.before && !known; ++o)
                known = o != s && !diff.Changed(o) && SameScanner(id, diff.OldEntry(o));
        for (const uint32_t a : diff.additions)
            known = known || SameScanner(id, diff.NewEntry(a));
        if (known)
            continue;
        if (diff.additions.size() >= kMaxAdditions) {
            OS_LOG_ERROR("usbpnp>>> Overflowed the addition buffer...");
            break;
        }
        diff.additions.push_back(s);
        diff.impl.announced[s] = true;
    }
}

// The marked entries; without all, only flatbeds are reported as added or removed, as resources.
std::string ComposeChanges(const PnpDiff& diff, bool all)
{
    std::string out;
    auto flatbed = [](std::string_view entry) { return entry.find("<devicetype>flatbed") != std::string_view::npos; };
    for (const uint32_t s : diff.removals)
        if (all || flatbed(diff.OldEntry(s)))
            AppendMarked(out, "removed", diff.OldEntry(s), !all);
    for (const uint32_t s : diff.additions)
        if (all || flatbed(diff.NewEntry(s)))
            AppendMarked(out, "added", diff.NewEntry(s), !all);
    for (const uint32_t s : diff.events)
        AppendMarked(out, "events", diff.NewEntry(s), false);
    return out;
}
} // namespace

EOSSTS COsUsbPnpList::FileCompare(char* a_szText, size_t a_sizetText, bool a_blAll)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_FAIL);
    if (a_szText != nullptr && a_sizetText > 0)
        a_szText[0] = '\0';
    // A fresh read: the previous copy becomes the state of the last read. A failed read released the lock.
    if (const EOSSTS sts = FileRead(false); sts != OS_STS_SUCCESS)
        return sts;
    PnpDiff diff(*m_posusbpnplistimpl);
    FindEvents(diff);
    FindRemovals(diff);
    FindAdditions(diff, a_blAll);
    std::string out = ComposeChanges(diff, a_blAll);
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
