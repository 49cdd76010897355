// The scanner's side of the resource lock exchange, shared by the simulated network and USB scanners: it takes a
// lock or unlock request as text and says what the scanner answers. Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vtxtest {

struct LockDeskOptions
{
    uint32_t vid = 0x1209;
    uint32_t pid = 0x0001;
    uint32_t firstLockId = 4660;
    // Data pipes listed in a reply to a request with <getinquiry>, in this order, by element name.
    std::vector<std::string> inquiry;
    uint32_t readTimeoutSeconds = 0;
    std::string lockMode = "normal";
    uint32_t wakingMax = 5;
};

struct LockAnswer
{
    enum Kind
    {
        kNone,   // not a lock message: nothing to answer
        kReply,  // send text
        kSilent, // answer nothing
        kReset,  // drop the lock connections (or the pipes) instead of answering
    };
    Kind kind = kNone;
    bool unlock = false;
    bool granted = false; // a lock request that the scanner granted
    std::string text;
};

// The element's content between its first start tag and the next end tag; empty when absent.
std::string LockDeskBetween(const std::string& text, const std::string& element);

class LockDesk
{
public:
    // New options; lock ids start again at the first one. The counts and a held lock stay.
    void Configure(const LockDeskOptions& options);
    const LockDeskOptions& Options() const { return m_options; }

    // One request. ownerGone tells that the connection holding the lock has gone away, which frees it for another
    // computer; portOf gives the port of an inquiry element ("bulkin"), 0 when unused.
    LockAnswer Answer(const std::string& request, bool ownerGone,
                      const std::function<int(const std::string&)>& portOf = {});

    // What the next lock requests get, one entry each, then "success": "success", "busy", "waking", "notowner",
    // "badvid" (a vendor id not the record's), "bogus" (an unknown status), "reset", "silent".
    void Script(const std::vector<std::string>& script);
    // The next lock-out message of either kind is answered by a reset.
    void ResetOnNextMessage(bool reset) { m_resetNext = reset; }
    bool ResetPending() const { return m_resetNext; }
    // The scanner forgets its lock, as after a power cycle.
    void Forget();

    bool Held() const { return m_held; }
    uint32_t LockId() const { return m_lockId; }
    const std::string& OwnerPcid() const { return m_ownerPcid; }
    int LockRequests() const { return m_lockRequests; }
    int UnlockRequests() const { return m_unlockRequests; }

private:
    std::string Reply(const std::string& request, const std::string& status,
                      const std::function<int(const std::string&)>& portOf) const;

    LockDeskOptions m_options;
    bool m_held = false;
    uint32_t m_lockId = 0;
    uint32_t m_nextLockId = 0;
    std::string m_ownerPcid;
    std::deque<std::string> m_script;
    bool m_resetNext = false;
    int m_lockRequests = 0;
    int m_unlockRequests = 0;
    uint32_t m_wakingCount = 0;
};

} // namespace vtxtest
