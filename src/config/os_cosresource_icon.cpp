// Icon resources: their directory is checked and described; writing icons is for another platform.
#include <cstdlib>
#include <cstring>
#include <string>

#include "os_cosresource.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 24;

template <class T> T Le(std::span<const std::byte> bytes, size_t at)
{
    T value{};
    OsReadLe(bytes, at, value); // the caller has checked the length
    return value;
}

} // namespace

EOSSTS COsResource::UpdateIconGetIds(const char* file, uint32_t firstId)
{
    char name[64] = {};
    if (file == nullptr || FindFirst(file, name, sizeof name) != OS_STS_SUCCESS) {
        FindClose();
        return OS_STS_FAIL;
    }
    const std::string expected = std::to_string(firstId);
    EOSSTS result = OS_STS_SUCCESS;
    do {
        if (expected != name) {
            OS_LOG_DEBUG("has too many icons %s", file);
            result = OS_STS_FAIL;
            break;
        }
    } while (FindNext(name, sizeof name) == OS_STS_SUCCESS);
    FindClose();
    return result;
}

EOSSTS COsResource::UpdateIconOne(const void* iconData, size_t dataSize, std::span<OsResourceIconInfo> records,
                                  uint32_t firstId)
{
    if (iconData == nullptr || dataSize < kHeaderSize || records.data() == nullptr)
        return OS_STS_FAIL;
    const auto bytes = OsBytes(iconData, dataSize);
    if (Le<uint16_t>(bytes, 0) != 0 || Le<uint16_t>(bytes, 2) != 1) {
        OS_LOG_DEBUG("Not a valid icon data");
        return OS_STS_FAIL;
    }
    const size_t count = Le<uint16_t>(bytes, 4);
    if (dataSize <= kHeaderSize + kEntrySize * count) {
        OS_LOG_DEBUG("Not enough icon data");
        return OS_STS_FAIL;
    }
    if (count > records.size())
        return OS_STS_FAIL;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kHeaderSize + kEntrySize * i;
        OsResourceIconInfo& record = records[i];
        record.u8Width = Le<uint8_t>(bytes, at);
        record.u8Height = Le<uint8_t>(bytes, at + 1);
        record.u8Colours = Le<uint8_t>(bytes, at + 2);
        record.u8Reserved = Le<uint8_t>(bytes, at + 3);
        record.u16Planes = Le<uint16_t>(bytes, at + 4);
        record.u16BitCount = Le<uint16_t>(bytes, at + 6);
        record.u64Size = Le<uint64_t>(bytes, at + 8);
        record.u32Id = firstId + uint32_t(i);
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsResource::UpdateIcon(const void* iconData, size_t dataSize, std::span<OsResourceIconInfo> records,
                               const char* file, uint32_t firstId)
{
    if (iconData == nullptr || dataSize < kHeaderSize || records.data() == nullptr) {
        OS_LOG_DEBUG("invalid parameter");
        return OS_STS_FAIL;
    }
    if (UpdateIconGetIds(file, firstId) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("unable to get icon resource ids");
        return OS_STS_FAIL;
    }
    if (UpdateIconOne(iconData, dataSize, records, firstId) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("unable to get icon info");
        return OS_STS_FAIL;
    }
    OS_LOG_DEBUG("Icon only valid for Windows");
    return OS_STS_FAIL;
}
