// The device-configuration table's private side: the records of every load, sorted by ID, and the areas of
// each load that their values point into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dc_cdeviceconfig.h"

class COsResource;
class COsXml;

struct DeviceConfigSlot
{
    char szResource[64];
    char szSection[64];
    char* pszText;             // the load's texts
    DeviceConfigRange* pRange; // 32 bytes per range
    uint64_t* pu64Enum;        // per enumeration: its count, then its item pointers
    size_t sizetText;
};

// What a section holds, counted before anything is allocated.
struct DeviceConfigSizes
{
    size_t records = 0;
    size_t ranges = 0;
    size_t enums = 0;
    size_t items = 0;
    size_t text = 0;
};

class CDeviceConfigImpl
{
public:
    CDeviceConfigImpl() = default;
    ~CDeviceConfigImpl() { Unload(); }
    CDeviceConfigImpl(const CDeviceConfigImpl&) = delete;
    CDeviceConfigImpl& operator=(const CDeviceConfigImpl&) = delete;

    EOSSTS Init(const char* file);
    EOSSTS Load(EDCLOADTYPE type, const char* nameOrText, const char* section);
    DeviceConfigData* GetDCData(const char* id);
    const char* Compose(const char* name, const char* context);
    EOSSTS LogDCData();
    void Unload();

    // The steps of Load.
    bool GetSection(COsXml& xml, const char* section);
    // The section's document from the named resource of the module file, and the section's safe name.
    EOSSTS LoadResourceDocument(COsXml& xml, COsResource& resource, const char* name, const char* section,
                                std::string& safeSection);
    EOSSTS AllocateData(COsXml& xml, const char* section, DeviceConfigSizes& sizes);
    EOSSTS SetData(COsXml& xml, const char* section, const DeviceConfigSizes& sizes);

    char m_szFile[512] = {};
    DeviceConfigData* m_pdata = nullptr;
    size_t m_sizetData = 0; // bytes
    DeviceConfigSlot m_aslot[DC_MAX_LOADS] = {};
    uint32_t m_u32Loads = 0;
    char m_szWork[65536] = {};
};
