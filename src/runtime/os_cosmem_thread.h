// Per-thread named blocks: the index that finds a thread's block by name, and what callers may cache.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

struct OsMemInfo;

// The calling thread's kernel id, kept per thread and renewed in a forked child.
uint64_t OsMemThreadId() noexcept;

// Moves on whenever a per-thread block is freed, a tracker is made or the process forks. A block that a caller
// kept is still its block only while the epoch it was fetched in lasts.
uint64_t OsMemThreadBlockEpoch() noexcept;
void OsMemThreadBlockReleased() noexcept;

// True when a record name is ":" + name + ":" + the id in hexadecimal + ":", compared without formatting it.
bool OsMemThreadBlockNamed(const char* recordName, const char* name, size_t nameLength, uint64_t threadId) noexcept;

// (thread id, name) -> block address. Only a hint: every hit is checked against the tracker's record, so a block
// freed or renamed behind its back is simply looked up again. The tracker lock guards it.
class OsMemThreadIndex
{
public:
    OsMemThreadIndex() noexcept;
    void* Find(uint64_t threadId, const char* name, size_t nameLength) const;
    void Set(uint64_t threadId, const char* name, size_t nameLength, void* address);
    void Erase(uint64_t threadId, const char* name, size_t nameLength);
    // Drops what no longer names a tracked block of its thread; valid(address, tid, name) decides.
    template <class Valid> void Prune(Valid valid);
    size_t Count() const noexcept { return m_count; }

private:
    struct Entry
    {
        std::string name;
        void* address;
    };
    std::unordered_map<uint64_t, std::vector<Entry>> m_threads;
    size_t m_count = 0;
};

template <class Valid> void OsMemThreadIndex::Prune(Valid valid)
{
    for (auto thread = m_threads.begin(); thread != m_threads.end();) {
        std::vector<Entry>& entries = thread->second;
        for (size_t at = 0; at < entries.size();) {
            if (valid(entries[at].address, thread->first, entries[at].name)) {
                ++at;
                continue;
            }
            entries[at] = std::move(entries.back());
            entries.pop_back();
            --m_count;
        }
        thread = entries.empty() ? m_threads.erase(thread) : std::next(thread);
    }
}
