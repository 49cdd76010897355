// list-grow: a million items appended to a pooled list of small pools, which grows its pool table many times,
// then walked in order, against std::list.
#include <list>

#include "os_bench.h"
#include "os_coslnk.h"
#include "os_cosmem.h"

namespace {

constexpr int kItems = 1000000;
// As the JSON edit tree's lists have.
constexpr uint32_t kItemsPerPool = 8;

struct Item
{
    uint64_t u64Key;
    uint64_t u64Value;
};

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    const vtxbench::Side ours{[] {
        COsLnk list(sizeof(Item), kItemsPerPool, nullptr);
        for (int i = 0; i < kItems; ++i) {
            const Item item{uint64_t(i), uint64_t(i) * 3};
            if (!list.Add(&item, nullptr, false))
                return false;
        }
        uint64_t expected = 0;
        bool inOrder = true;
        for (void* at = list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true); at != nullptr;
             at = list.GetNext(at))
            inOrder = inOrder && static_cast<Item*>(at)->u64Key == expected++;
        list.Unlock();
        return inOrder && expected == kItems && list.GetCount(true) == kItems;
    }};
    const vtxbench::Side peer{[] {
        std::list<Item> list;
        for (int i = 0; i < kItems; ++i)
            list.push_back(Item{uint64_t(i), uint64_t(i) * 3});
        uint64_t expected = 0;
        bool inOrder = true;
        for (const Item& item : list)
            inOrder = inOrder && item.u64Key == expected++;
        return inOrder && expected == kItems && list.size() == size_t(kItems);
    }};
    return vtxbench::Row("list-grow", 7, ours, peer);
}
