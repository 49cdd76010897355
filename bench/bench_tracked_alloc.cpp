// Alloc and Free of 256 bytes while 10,000 blocks are held, against calloc and free.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os_bench.h"
#include "os_cosmem.h"

namespace {

// Times 200,000 pairs of allocate and free per round while each allocator already holds 10,000
// blocks of 256 bytes. The held blocks are made before the row and released after it, so both
// sides work against the same standing load throughout.
constexpr int kHeld = 10000;
constexpr int kCycles = 200000;

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    std::vector<void*> held;
    std::vector<void*> heldPeer;
    for (int i = 0; i < kHeld; ++i) {
        held.push_back(mem.Alloc(256, __FILE__, __LINE__));
        heldPeer.push_back(std::calloc(256, 1));
    }
    const vtxbench::Side ours{[&] {
        bool good = true;
        for (int i = 0; i < kCycles; ++i) {
            auto* block = static_cast<unsigned char*>(mem.Alloc(256, __FILE__, __LINE__));
            // The last byte must be zero, which holds Alloc to the zero filling that calloc gives.
            good = good && block != nullptr && block[255] == 0;
            block[0] = 1;
            mem.Free(block, __FILE__, __LINE__);
        }
        return good;
    }};
    const vtxbench::Side peer{[&] {
        bool good = true;
        for (int i = 0; i < kCycles; ++i) {
            auto* block = static_cast<unsigned char*>(std::calloc(256, 1));
            good = good && block != nullptr && block[255] == 0;
            block[0] = 1;
            std::free(block);
        }
        return good;
    }};
    const int result = vtxbench::Row("tracked-alloc", 15, ours, peer);
    // Each list goes back to the allocator it came from: held through mem, heldPeer through free.
    for (int i = 0; i < kHeld; ++i) {
        mem.Free(held[size_t(i)], __FILE__, __LINE__);
        std::free(heldPeer[size_t(i)]);
    }
    return result;
}
