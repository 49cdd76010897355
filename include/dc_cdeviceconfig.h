// The device-configuration table: one section of a device-configuration XML as settings looked up by text ID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class CDeviceConfigImpl;

// Where Load takes its XML from.
enum EDCLOADTYPE : uint32_t
{
    DC_LOADTYPE_TEXT = 0,     // the argument is the XML text
    DC_LOADTYPE_RESOURCE = 1, // the argument names a resource of the file given to Init
};

// The kind of a setting record.
enum EDCKIND : uint32_t
{
    DC_KIND_EMPTY = 0,
    DC_KIND_ENUM = 1,   // value: uint64_t count, then that many const char* items
    DC_KIND_RANGE = 2,  // value: DeviceConfigRange
    DC_KIND_STRING = 3, // value: NUL-terminated text
};

inline constexpr size_t DC_ID_SIZE = 88;
inline constexpr uint32_t DC_MAX_LOADS = 8;

struct DeviceConfigData
{
    char szId[DC_ID_SIZE];
    uint32_t u32Kind; // EDCKIND
    void* pvValue;
};

struct DeviceConfigRange
{
    int64_t i64Min;
    int64_t i64Max;
    int64_t i64Step;
    int64_t i64Disable;
};

// A table is used from one thread at a time: the name-and-context getters and the dump share a work buffer. It owns
// its records and texts and frees them on Unload or destruction. A member without an implementation returns
// OS_STS_FAIL, null or 0.
class OS_EXPORT CDeviceConfig
{
public:
    CDeviceConfig();
    ~CDeviceConfig();
    CDeviceConfig(const CDeviceConfig&) = delete;
    CDeviceConfig& operator=(const CDeviceConfig&) = delete;

    // The module file whose resources Load reads: OS_STS_SUCCESS, or OS_STS_FAIL when it does not exist.
    EOSSTS Init(const char* file);
    // Adds the records of one section (null: the root's children) of the XML: OS_STS_SUCCESS, or OS_STS_FAIL for
    // unreadable XML, a missing section or resource, or more than DC_MAX_LOADS loads.
    EOSSTS Load(EDCLOADTYPE type, const char* nameOrText, const char* section);

    // Getters hand out pointers into the table, valid until Unload; a miss logs and gives null or 0. The name forms
    // look up name, '_' and context. A range or an enumeration asked for by an ID of another kind is null (and
    // logged); GetLong reads only text. GetString hands out the value of any kind.
    const char* DeviceConfigGetString(const char* id);
    const char* DeviceConfigGetString(const char* name, const char* context);
    long DeviceConfigGetLong(const char* id);
    long DeviceConfigGetLong(const char* name, const char* context);
    const DeviceConfigRange* DeviceConfigGetRange(const char* id);
    const DeviceConfigRange* DeviceConfigGetRange(const char* name, const char* context);
    // Points at the item count, followed by that many const char* items.
    const uint64_t* DeviceConfigGetEnum(const char* id);
    const uint64_t* DeviceConfigGetEnum(const char* name, const char* context);

    // The record of an ID, or null; no log line for a miss.
    const DeviceConfigData* GetDCData(const char* id);
    // Writes "DeviceConfig.txt" into the log folder: OS_STS_SUCCESS, or OS_STS_FAIL when it cannot be written.
    EOSSTS LogDCData();
    // Frees every record; the table is empty, and Init's file is kept.
    void Unload();

private:
    CDeviceConfigImpl* m_pdeviceconfigimpl;
};

// The items of an enumeration record's value; they belong to the table.
inline const char* const* DeviceConfigEnumItems(const uint64_t* value)
{
    return reinterpret_cast<const char* const*>(value + 1);
}
