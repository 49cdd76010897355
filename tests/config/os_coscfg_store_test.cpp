// The store: bounds of both id ranges, names reaching the built-in and the caller's table, and ownership.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"

namespace {

// The device layer's table: one section and nine tags.
const OsCfgLookup kCallerSections[] = {{"dsIdentity", 1001}, {nullptr, 1000}};
const OsCfgLookup kCallerTags[] = {
    {"ForceLockTimeout", 1001}, {"CallerTwo", 1002}, {"CallerThree", 1003}, {"CallerFour", 1004},
    {"CallerFive", 1005},       {"CallerSix", 1006}, {"CallerSeven", 1007}, {"CallerEight", 1008},
    {"CallerNine", 1009},       {nullptr, 1000},
};

std::string ArgumentsFor(const void* sections, const void* tags, const void* data)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "<arguments><cfgsectionptr>%p</cfgsectionptr><cfgtagptr>%p</cfgtagptr>"
                  "<cfgdataptr>%p</cfgdataptr></arguments>",
                  sections, tags, data);
    return text;
}

struct CallerTable
{
    OsCfgEntry data[2 * 10] = {};
};

TEST(CfgStore, BuiltinBoundsAndUnnamedId250)
{
    COsCfgImpl store("test", OS_CFG_ENTITY_UTILITY);
    static const char value[] = "x";
    for (const auto& [section, tag] : {std::pair{0u, 1u}, {5u, 1u}, {1u, 0u}, {1u, 348u}, {1001u, 5u}, {5u, 1001u}}) {
        EXPECT_STREQ(store.Get(section, tag), "") << section << "," << tag;
        EXPECT_EQ(store.Set(section, tag, value, false), OS_STS_BADARG) << section << "," << tag;
    }
    EXPECT_STREQ(store.Get(1, 250), "");
    EXPECT_EQ(store.Set(1, 250, value, false), OS_STS_SUCCESS);
    EXPECT_EQ(store.Get(1, 250), value);
    EXPECT_EQ(store.Set(1, 347, value, false), OS_STS_SUCCESS);
    EXPECT_EQ(store.Get(1, 347), value);
}

TEST(CfgStore, NamesReachBuiltinAndCallerEntries)
{
    CallerTable table;
    const std::string arguments = ArgumentsFor(kCallerSections, kCallerTags, table.data);
    COsCfgImpl store("test", OS_CFG_ENTITY_UTILITY);
    store.TakeCallerTable(arguments.c_str());
    EXPECT_EQ(store.m_u32CallerRows, 2u);
    EXPECT_EQ(store.m_u32CallerColumns, 10u);

    static const char lock[] = "5000";
    static const char debug[] = "3";
    EXPECT_EQ(store.Set("dsIdentity", "ForceLockTimeout", lock, false), OS_STS_SUCCESS);
    EXPECT_EQ(store.Get(1001, 1001), lock);
    EXPECT_EQ(table.data[11].szValue, lock);
    EXPECT_EQ(store.Set("DSIDENTITY", "debug", debug, false), OS_STS_SUCCESS);
    EXPECT_EQ(store.Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUG), debug);
    EXPECT_EQ(store.Get("dsidentity", "DEBUG"), debug);
    EXPECT_EQ(store.Set("NoSuchSection", "Debug", debug, false), OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(store.Set("dsIdentity", "NoSuchTag", debug, false), OS_STS_FILE_NOTFOUND);
    EXPECT_STREQ(store.Get("dsIdentity", "NoSuchTag"), "");

    for (uint32_t tag = 1001; tag <= 1009; ++tag)
        EXPECT_EQ(store.Set(1001, tag, lock, false), OS_STS_SUCCESS);
    EXPECT_EQ(store.Get(1001, 1009), lock);
    EXPECT_STREQ(store.Get(1002, 1001), "");
    EXPECT_STREQ(store.Get(1001, 1010), "");
    EXPECT_EQ(store.Set(1002, 1001, lock, false), OS_STS_BADARG);
    EXPECT_EQ(store.Set("VTX_ALL.DS", "JpegQuantization_Y_50", lock, false), OS_STS_SUCCESS);
    EXPECT_EQ(store.Get(OS_CFG_SECTION_VTXALLDS, OS_CFG_TAG_JPEGQUANTIZATION_Y_50), lock);
}

TEST(CfgStore, CallerTableNeedsAllThreeAddressesAndNamedRows)
{
    CallerTable table;
    const OsCfgLookup noTags[] = {{nullptr, 1000}};
    for (const std::string& arguments :
         {ArgumentsFor(kCallerSections, kCallerTags, nullptr), ArgumentsFor(kCallerSections, noTags, table.data),
          std::string("<arguments><cfgsectionptr>zz</cfgsectionptr></arguments>")}) {
        COsCfgImpl store("test", OS_CFG_ENTITY_UTILITY);
        store.TakeCallerTable(arguments.c_str());
        EXPECT_EQ(store.m_poscfgcallerdata, nullptr) << arguments;
        EXPECT_EQ(store.Set(1001, 1001, "x", false), OS_STS_BADARG);
    }
}

TEST(CfgStore, OwnedValuesAreReleasedOnceAndCallerEntriesForgetTheObject)
{
    CallerTable table;
    static const char callerOwn[] = "caller's own";
    {
        const std::string arguments = ArgumentsFor(kCallerSections, kCallerTags, table.data);
        COsCfgImpl store("test", OS_CFG_ENTITY_UTILITY);
        store.TakeCallerTable(arguments.c_str());
        // Replacing an owned value releases it; an unowned value over an owned one does too (the sanitizer counts).
        EXPECT_EQ(store.Set(1, OS_CFG_TAG_DEBUG, strdup("1"), true), OS_STS_SUCCESS);
        EXPECT_EQ(store.Set(1, OS_CFG_TAG_DEBUG, strdup("2"), true), OS_STS_SUCCESS);
        EXPECT_STREQ(store.Get(1, OS_CFG_TAG_DEBUG), "2");
        EXPECT_EQ(store.Set(1, OS_CFG_TAG_DEBUG, callerOwn, false), OS_STS_SUCCESS);
        EXPECT_EQ(store.Set(1, OS_CFG_TAG_LOGBACKUP, strdup("9"), true), OS_STS_SUCCESS);
        EXPECT_EQ(store.Set(1001, 1001, strdup("owned"), true), OS_STS_SUCCESS);
        std::strcpy(store.m_szFileData, "inside");
        EXPECT_EQ(store.Set(1001, 1002, store.m_szFileData, false), OS_STS_SUCCESS);
        EXPECT_EQ(store.Set(1001, 1003, callerOwn, false), OS_STS_SUCCESS);
    }
    EXPECT_EQ(table.data[11].szValue, nullptr);
    EXPECT_EQ(table.data[11].u8Owned, 0);
    EXPECT_EQ(table.data[12].szValue, nullptr);
    EXPECT_EQ(table.data[13].szValue, callerOwn);
}

TEST(CfgStore, WithoutImplementationTheFaceFails)
{
    // A face whose construction failed has no implementation; copy its bytes instead of constructing one.
    alignas(COsCfg) unsigned char raw[sizeof(COsCfg)] = {};
    auto* face = reinterpret_cast<COsCfg*>(raw);
    EXPECT_EQ(face->Get(1, 1), nullptr);
    EXPECT_EQ(face->Set(1, 1, "x", false), OS_STS_FAIL);
    char value[8];
    EXPECT_EQ(face->ProfileGet("/tmp/x.ini", "a", "b", value, sizeof value, true, false), OS_STS_FAIL);
    EXPECT_STREQ(face->GetBrandXml(0, false), "");
}

TEST(CfgStore, EveryTagHasItsNameAndTheDefaultsTableIsComplete)
{
    // Spot checks across the table: names as ini files write them, ids, and a default from each group.
    COsCfgImpl store("test", OS_CFG_ENTITY_UTILITY);
    store.WriteDefaultTexts();
    store.SetDefaults();
    const struct
    {
        const char* section;
        const char* name;
        const char* value;
    } rows[] = {
        {"dsIdentity", "ForceThreadAffinity", "0"},
        {"dsIdentity", "ForceReconenctionStart", "1"},
        {"dsIdentity", "ForceTleWriteTimout", "10"},
        {"dsIdentity", "ForceMaxChunkSocket", "-2130706432"},
        {"dsIdentity", "ForceDesktop", "WinSta0\\Default"},
        {"dsIdentity", "ForceRevereMaxMemory", "1800000000"},
        {"dsIdentity", "SaneTwainVersion", "00000000"},
        {"dsIdentity", "Debug", "0"},
        {"dsIdentity", "DebugDisplayLength", "512"},
        {"dsIdentity", "ForceUsbMonitorTimeout", "10"},
        {"dsIdentity", "ForceNetTimeoutMgrInRead", "120000"},
        {"dsIdentity", "ForceGuiModal", "-1"},
        {"dsIdentity", "ApplicationRelayscan", "0"},
        {"dsIdentity", "ApplicationRevere", ""},
        {"Brand", "ProductFamily", "Brightfield"},
        {"Brand", "ServiceName", "qescannerservice"},
        {"VTX_ALL.DS", "JpegQuantization_Y_100",
         "0101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010"
         "1010101010101010101"},
        {"VTX_ALL.DS", "JpegQuantization_Y_5", ""},
        {"SupportedSizes", "N50", ""},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(store.Get(row.section, row.name), row.value) << row.name;
    EXPECT_EQ(OS_CFG_TAG_N0, 297u);
    EXPECT_EQ(OS_CFG_TAG_JPEGQUANTIZATION_CBCR_40, 272u);
    EXPECT_EQ(OS_CFG_TAG_TALLOWTITLE, 245u);
    // Defaults point at the store's own texts, so changing the member changes the value.
    std::strcpy(store.m_szLogDebug, "7");
    EXPECT_STREQ(store.Get(1, OS_CFG_TAG_DEBUG), "7");
}

} // namespace

TEST(CfgStore, AnObjectDeletedByItsOwnerIsNoLongerTheGlobal)
{
    ASSERT_EQ(g_poscfg, nullptr);
    auto* const cfg = new COsCfg("owner", OS_CFG_ENTITY_UTILITY, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(g_poscfg, cfg);
    delete cfg;
    EXPECT_EQ(g_poscfg, nullptr);
}
