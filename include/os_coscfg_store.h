// Types of the configuration store, its loading and its ini profiles.
#pragma once

#include "os_coscfg_tags.h"
#include "os_types.h"

// The kind of process that starts the services layer; it decides the folder layout.
enum EOSCFGENTITY : int32_t
{
    OS_CFG_ENTITY_NONE = 0,
    OS_CFG_ENTITY_APPLICATION = 1,
    OS_CFG_ENTITY_DRIVER = 2,
    OS_CFG_ENTITY_UTILITY = 3,
    OS_CFG_ENTITY_APPUTILITY = 4,
    OS_CFG_ENTITY_DLL = 5,
};

// The program version as texts: "17", "11", "00", "00", "04", "08", "2025".
struct OsCfgVersion
{
    char szMajor[16];
    char szMinor[16];
    char szPatch[16];
    char szBuild[16];
    char szDay[16];
    char szMonth[16];
    char szYear[16];
};

// The two parts of the registry emulation in "registry.ini".
enum EOSCFGREGISTRY : int32_t
{
    OS_CFG_REGISTRY_MACHINE = 1,
    OS_CFG_REGISTRY_USER = 2,
};

// Brand values by number; any other value gives the empty text.
enum EOSCFGBRANDTAG : int32_t
{
    OS_CFG_BRAND_BRANDXML = 1,
    OS_CFG_BRAND_MASTER = 2,
    OS_CFG_BRAND_COMPANYNAME = 3,
    OS_CFG_BRAND_COMPANYNAMESHORT = 4,
    OS_CFG_BRAND_COMPANYPREFIX = 5,
    OS_CFG_BRAND_PRODUCTNAME = 6,
    OS_CFG_BRAND_URLCOMPANY = 7,
    OS_CFG_BRAND_URLSUPPORT = 8,
    OS_CFG_BRAND_URLSUPPORTMODEL = 9,
    OS_CFG_BRAND_MACMFGIDENTITY = 10,
    OS_CFG_BRAND_DEFAULTLANGUAGE = 11,
    OS_CFG_BRAND_SUPPORTEDLANGUAGES = 12,
    OS_CFG_BRAND_COPYRIGHT = 13,
    OS_CFG_BRAND_TALLOWTITLE = 14,
    OS_CFG_BRAND_COMPNAME = 15,
    OS_CFG_BRAND_CDTCHK = 16,
    OS_CFG_BRAND_SLG = 17,
    OS_CFG_BRAND_READABLEFOLDERNAME = 18,
    OS_CFG_BRAND_WRITEABLEFOLDERNAME = 19,
};

// One variable of an environment snapshot; the array ends with a null name.
struct OsCfgEnvPair
{
    const char* szName;
    const char* szValue;
};

// A row of a caller's name table; the table ends with a null name and id 1000.
struct OsCfgLookup
{
    const char* szName;
    uint32_t uId;
};

// One entry of the store: an owned value was allocated with malloc and is released with free.
struct OsCfgEntry
{
    uint8_t u8Owned;
    char* szValue;
};
