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

class OS_EXPORT CDeviceConfig
{
public:
    CDeviceConfig();
    ~CDeviceConfig();
    CDeviceConfig(const CDeviceConfig&) = delete;
    CDeviceConfig& operator=(const CDeviceConfig&) = delete;

    EOSSTS Init(const char* file);
    EOSSTS Load(EDCLOADTYPE type, const char* nameOrText, const char* section);

    // Getters hand out pointers into the table, valid until Unload; a miss logs and gives null or 0.
    const char* DeviceConfigGetString(const char* id);
    const char* DeviceConfigGetString(const char* name, const char* context);
    long DeviceConfigGetLong(const char* id);
    long DeviceConfigGetLong(const char* name, const char* context);
    const DeviceConfigRange* DeviceConfigGetRange(const char* id);
    const DeviceConfigRange* DeviceConfigGetRange(const char* name, const char* context);
    // Points at the item count, followed by that many const char* items.
    const uint64_t* DeviceConfigGetEnum(const char* id);
    const uint64_t* DeviceConfigGetEnum(const char* name, const char* context);

    const DeviceConfigData* GetDCData(const char* id);
    EOSSTS LogDCData();
    void Unload();

private:
    CDeviceConfigImpl* m_pdeviceconfigimpl;
};

// The items of an enumeration record's value.
inline const char* const* DeviceConfigEnumItems(const uint64_t* value)
{
    return reinterpret_cast<const char* const*>(value + 1);
}
