// The three coding steps of one chunk and their inverses: block sort, move-to-front and the run-length code.
#include <algorithm>
#include <cstring>

#include "packages/os_cosfile_compress.h"
#include "runtime/os_base_log.h"

namespace {

// The list of byte values, ascending at the start of every chunk.
struct MoveToFrontList
{
    uint8_t values[256];
    MoveToFrontList()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = uint8_t(i);
    }
};

} // namespace

void OsFileBwtWork::Reserve(uint32_t n)
{
    if (uCapacity >= n)
        return;
    const size_t counts = std::max<size_t>(n, 256);
    order.assign(n + 1, 0);
    shifted.assign(n + 1, 0);
    classes.assign(n + 1, 0);
    next.assign(n + 1, 0);
    count.assign(counts + 1, 0);
    uCapacity = n;
}

// Sorts the n rotations by prefix doubling with counting sorts: O(n log n) whatever the content, so that runs of
// one byte value, which make a comparison sort scan the whole chunk per comparison, cost no more than text.
// Equal rotations end in any order among themselves; the restored bytes are the same.
static void SortRotations(const uint8_t* in, uint32_t n, OsFileBwtWork& w)
{
    uint32_t* const p = w.order.data();
    uint32_t* c = w.classes.data();
    uint32_t* cn = w.next.data();
    uint32_t* const pn = w.shifted.data();
    uint32_t* const cnt = w.count.data();

    std::fill(cnt, cnt + 256, 0);
    for (uint32_t i = 0; i < n; ++i)
        ++cnt[in[i]];
    for (uint32_t v = 1; v < 256; ++v)
        cnt[v] += cnt[v - 1];
    for (uint32_t i = n; i-- > 0;)
        p[--cnt[in[i]]] = i;
    uint32_t groups = 1;
    c[p[0]] = 0;
    for (uint32_t i = 1; i < n; ++i) {
        if (in[p[i]] != in[p[i - 1]])
            ++groups;
        c[p[i]] = groups - 1;
    }
    for (uint32_t k = 1; k < n && groups < n; k <<= 1) {
        // Sorted by the second half already: shift back by k and sort stably by the first half.
        for (uint32_t i = 0; i < n; ++i)
            pn[i] = p[i] >= k ? p[i] - k : p[i] + n - k;
        std::fill(cnt, cnt + groups, 0);
        for (uint32_t i = 0; i < n; ++i)
            ++cnt[c[pn[i]]];
        for (uint32_t g = 1; g < groups; ++g)
            cnt[g] += cnt[g - 1];
        for (uint32_t i = n; i-- > 0;)
            p[--cnt[c[pn[i]]]] = pn[i];
        const uint32_t before = groups;
        groups = 1;
        cn[p[0]] = 0;
        for (uint32_t i = 1; i < n; ++i) {
            const uint32_t a = p[i];
            const uint32_t b = p[i - 1];
            const uint32_t a2 = a + k < n ? a + k : a + k - n;
            const uint32_t b2 = b + k < n ? b + k : b + k - n;
            if (c[a] != c[b] || c[a2] != c[b2])
                ++groups;
            cn[a] = groups - 1;
        }
        std::swap(c, cn);
        // Prefixes of 2k that split no group of k never will at 4k either: the rest are equal rotations.
        if (groups == before)
            break;
    }
}

EOSSTS COsFileImpl::BWTTransform(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, uint32_t* primary,
                                 OsFileBwtWork& work)
{
    *primary = 0;
    if (n == 0)
        return OS_STS_SUCCESS;
    if (uint64_t(n) + 1 > UINT32_MAX) {
        OS_LOG_ALWAYS("Buffer overflow, need a bigger uNumber_t...");
        return OS_STS_FAIL;
    }
    if (capacity < n) {
        OS_LOG_ALWAYS("a_szOutput buffer is too small...");
        return OS_STS_FAIL;
    }
    if (n == 1) {
        out[0] = in[0];
        *primary = 1;
        return OS_STS_SUCCESS;
    }
    const auto size = uint32_t(n);
    work.Reserve(size);
    SortRotations(in, size, work);
    const uint32_t* const order = work.order.data();
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t offset = order[i];
        out[i] = in[offset == 0 ? size - 1 : offset - 1];
        if (offset == 0)
            *primary = i;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::MoveToFront(uint8_t* out, size_t capacity, const uint8_t* in, size_t n)
{
    if (capacity < n) {
        OS_LOG_ALWAYS("Output buffer is too small...");
        return OS_STS_FAIL;
    }
    MoveToFrontList list;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t value = in[i];
        uint8_t position = 0;
        while (list.values[position] != value)
            ++position;
        std::memmove(list.values + 1, list.values, position);
        list.values[0] = value;
        out[i] = position;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::UnmoveToFront(uint8_t* out, size_t capacity, const uint8_t* in, size_t n)
{
    if (capacity < n) {
        OS_LOG_ALWAYS("Output buffer is too small...");
        return OS_STS_FAIL;
    }
    MoveToFrontList list;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t position = in[i];
        const uint8_t value = list.values[position];
        std::memmove(list.values + 1, list.values, position);
        list.values[0] = value;
        out[i] = value;
    }
    return OS_STS_SUCCESS;
}

size_t COsFileImpl::PackBound(size_t n)
{
    return n + (n + 126) / 127 + 4;
}

// Plain literals: a control byte of up to 127 before each stretch.
static size_t PackLiterals(uint8_t* out, const uint8_t* in, size_t n)
{
    size_t o = 0;
    for (size_t p = 0; p < n;) {
        const size_t count = std::min<size_t>(127, n - p);
        out[o++] = uint8_t(count);
        std::memcpy(out + o, in + p, count);
        o += count;
        p += count;
    }
    return o;
}

EOSSTS COsFileImpl::PackBits(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, size_t* packed)
{
    *packed = 0;
    if (capacity < PackBound(n)) {
        OS_LOG_ALWAYS("Output buffer is too small...");
        return OS_STS_FAIL;
    }
    // Runs of three (grey pixels) cost four bytes each: past the length of plain literals, those are used.
    const size_t literal = n + (n + 126) / 127;
    size_t control = 0;
    size_t o = 1;
    out[0] = 0;
    size_t p = 0;
    while (p < n && o <= literal) {
        if (p + 2 < n && in[p] == in[p + 1] && in[p] == in[p + 2]) {
            if (out[control] != 0) {
                control = o;
                out[o++] = 0;
            }
            size_t stretch = 3;
            while (p + stretch < n && in[p + stretch] == in[p] && stretch <= 128)
                ++stretch;
            const size_t covered = std::min<size_t>(stretch - 1, 127);
            out[control] = uint8_t(128 + covered);
            out[o++] = in[p];
            p += covered;
            control = o;
            out[o++] = 0;
        } else {
            out[o++] = in[p++];
            if (++out[control] == 127) {
                control = o;
                out[o++] = 0;
            }
        }
    }
    if (p == n && out[control] == 0)
        --o;
    if (p < n || o > literal)
        o = PackLiterals(out, in, n);
    *packed = o;
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::UnpackBits(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, size_t* unpacked)
{
    *unpacked = 0;
    size_t o = 0;
    size_t i = 0;
    while (i + 1 < n) {
        const uint8_t c = in[i++];
        if (c == 0)
            continue;
        if (c == 128) {
            ++i;
            continue;
        }
        if (c < 128) {
            if (c > n - i || c > capacity - o) {
                OS_LOG_ERROR("Output buffer is too small...");
                return OS_STS_FAIL;
            }
            std::memcpy(out + o, in + i, c);
            o += c;
            i += c;
        } else {
            const size_t count = c - 128u;
            if (count > capacity - o) {
                OS_LOG_ERROR("Output buffer is too small...");
                return OS_STS_FAIL;
            }
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    *unpacked = o;
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::BWTUntransform(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, uint32_t primary,
                                   OsFileBwtWork& work)
{
    if (capacity < n) {
        OS_LOG_ALWAYS("Output buffer is too small...");
        return OS_STS_FAIL;
    }
    if (n == 0)
        return OS_STS_SUCCESS;
    if (n == 1) { // one byte restores whatever its index
        out[0] = in[0];
        return OS_STS_SUCCESS;
    }
    if (primary >= n || uint64_t(n) + 1 > UINT32_MAX) {
        OS_LOG_ERROR("BWTUntransform failed...");
        return OS_STS_FAIL;
    }
    const auto size = uint32_t(n);
    work.Reserve(size);
    // Positions in the stable order of their byte values; the spare entry n stays 0.
    uint32_t start[256] = {};
    for (uint32_t i = 0; i < size; ++i)
        ++start[in[i]];
    uint32_t sum = 0;
    for (uint32_t& slot : start) {
        const uint32_t count = slot;
        slot = sum;
        sum += count;
    }
    uint32_t* const entry = work.order.data();
    for (uint32_t i = 0; i < size; ++i)
        entry[start[in[i]]++] = i;
    entry[size] = 0;
    uint32_t k = entry[primary];
    for (uint32_t i = 0; i < size; ++i) {
        out[i] = in[k];
        k = entry[k];
    }
    return OS_STS_SUCCESS;
}
