// The device-configuration table: loads of text and of the built resource, lookups, limits and failures that
// leave the table as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dc_cdeviceconfig.h"
#include "os_cosmem.h"
#include "os_cosresource.h"
#include "os_cosusb.h"
#include "os_test_sandbox.h"
#include "../xml/os_cosjson_tracker.h"
#include "config/os_cosresource_static.h"

namespace {

// Fills a device-configuration table from literal XML or from a resource block, then checks what
// each lookup gives back for present, missing and wrongly typed settings. The fixture writes a
// module for each test by joining the bytes of /bin/true and the built resource block. Text loads
// work straight away, while resource loads follow an Init with that module's path. Several tests
// load twice or more, because a load adds to the table and a failed one must change nothing. The
// last test reads the same resource through COsUsb::DeviceConfig and compares it with the built
// file.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates any earlier file of that name. The stream closes on return, so a caller can open the
// complete file at once.
void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A setcontext comes either with a name child or with plain text, and holds for the settings after
// it: the two label entries become label_front and label_rear. Children of reportinquiry are
// stored under their own element name, with no context added.
constexpr const char* kSample = R"(<deviceconfig>
	<common>
		<setcontext><name>front</name></setcontext>
		<reportenum><name>colour</name><value>bw</value><comment>skipped</comment><value>gray</value><value>rgb</value></reportenum>
		<reportrange><name>dpi</name><min>100</min><max>600</max><step>50</step><disable>0</disable></reportrange>
		<reportstring><name>label</name><value><![CDATA[Front side]]></value></reportstring>
		<setcontext>rear</setcontext>
		<reportstring><name>label</name><value>Rear side</value></reportstring>
		<reportinquiry>
			<devretrytimeout>302000</devretrytimeout>
			<devnested><a>1</a><b>2</b></devnested>
		</reportinquiry>
		<other><name>x</name></other>
	</common>
	<Vantrel_Alpha>
		<reportinquiry><devduplex>true</devduplex></reportinquiry>
	</Vantrel_Alpha>
</deviceconfig>)";

class DeviceConfigTable : public testing::Test
{
protected:
    OsTestTracker m_tracker; // first: made before and deleted after everything else
    // The process id and the counter make the path unique, so neither a parallel run nor the next
    // test meets another test's module.
    void SetUp() override
    {
        m_module = "/tmp/device-" + std::to_string(getpid()) + "-" + std::to_string(s_next++) + ".so";
        WriteAll(m_module, ReadAll("/bin/true") + ReadAll(vtxtest::BuildDir() + "/resources/resource.block"));
    }
    // Runs while the fixture's members still exist, so the static resource state is cleaned up
    // before m_table and, last of all, m_tracker are destroyed.
    void TearDown() override { OsResourceCleanupStatic(); }

    static inline int s_next = 0;
    std::string m_module;
    CDeviceConfig m_table;
};

TEST_F(DeviceConfigTable, EveryKindOfSetting)
{
    ASSERT_EQ(m_table.Load(DC_LOADTYPE_TEXT, kSample, "common"), OS_STS_SUCCESS);
    // Name and context are joined with '_', so this asks for colour_front. The one-argument form
    // takes the joined id directly, as with dpi_front below.
    const uint64_t* colour = m_table.DeviceConfigGetEnum("colour", "front");
    ASSERT_NE(colour, nullptr);
    // Only "value" children are items.
    ASSERT_EQ(colour[0], 3u);
    // Element 0 of the array is the count and the texts are reached through DeviceConfigEnumItems.
    // With the comment child left out, bw, gray and rgb take indexes 0, 1 and 2.
    EXPECT_STREQ(DeviceConfigEnumItems(colour)[0], "bw");
    EXPECT_STREQ(DeviceConfigEnumItems(colour)[2], "rgb");
    const DeviceConfigRange* dpi = m_table.DeviceConfigGetRange("dpi_front");
    ASSERT_NE(dpi, nullptr);
    EXPECT_EQ(dpi->i64Min, 100);
    EXPECT_EQ(dpi->i64Max, 600);
    EXPECT_EQ(dpi->i64Step, 50);
    EXPECT_EQ(dpi->i64Disable, 0);
    // The CDATA wrapper is removed and the blank inside the text is kept.
    EXPECT_STREQ(m_table.DeviceConfigGetString("label", "front"), "Front side");
    EXPECT_STREQ(m_table.DeviceConfigGetString("label_rear"), "Rear side");
    EXPECT_EQ(m_table.DeviceConfigGetLong("devretrytimeout"), 302000);
    // An inquiry setting with child elements comes back as their markup in one string.
    EXPECT_STREQ(m_table.DeviceConfigGetString("devnested"), "<a>1</a><b>2</b>");
    // IDs are case-sensitive; a miss is null or 0.
    EXPECT_EQ(m_table.DeviceConfigGetString("DevRetryTimeout"), nullptr);
    // devduplex exists only in the Vantrel_Alpha section, and this load named common, so the
    // lookup misses.
    EXPECT_EQ(m_table.DeviceConfigGetLong("devduplex"), 0);
    EXPECT_EQ(m_table.DeviceConfigGetLong("dpi_front"), 0) << "a range is not a number text";
    // An element that is not one of the known setting kinds is passed over without failing the
    // load.
    EXPECT_EQ(m_table.GetDCData("x_front"), nullptr);
}

TEST_F(DeviceConfigTable, RangesAndEnumerationsOnlyOfTheirOwnKind)
{
    ASSERT_EQ(m_table.Load(DC_LOADTYPE_TEXT, kSample, "common"), OS_STS_SUCCESS);
    // A short text read as four numbers or as a pointer table would read past it.
    EXPECT_EQ(m_table.DeviceConfigGetRange("devretrytimeout"), nullptr);
    EXPECT_EQ(m_table.DeviceConfigGetEnum("label", "rear"), nullptr);
    EXPECT_EQ(m_table.DeviceConfigGetRange("colour_front"), nullptr);
    EXPECT_EQ(m_table.DeviceConfigGetEnum("dpi_front"), nullptr);
    // The same ids succeed with their own kind, which shows that the nulls above come from the
    // kind check and not from missing entries.
    EXPECT_NE(m_table.DeviceConfigGetRange("dpi_front"), nullptr);
    EXPECT_NE(m_table.DeviceConfigGetEnum("colour_front"), nullptr);
}

TEST_F(DeviceConfigTable, SettingsBeforeAnyContextHaveAnEmptyOne)
{
    ASSERT_EQ(m_table.Load(DC_LOADTYPE_TEXT,
                           "<r><s><reportstring><name>early</name><value>1</value></reportstring></s></r>", "s"),
              OS_STS_SUCCESS);
    // The '_' is added even when no context has been set, so the id ends with it.
    EXPECT_STREQ(m_table.DeviceConfigGetString("early_"), "1");
}

TEST_F(DeviceConfigTable, BuiltResourceOfTheModule)
{
    // Names the module whose resources the later loads search, so it has to come before a resource
    // load.
    ASSERT_EQ(m_table.Init(m_module.c_str()), OS_STS_SUCCESS);
    ASSERT_EQ(m_table.Load(DC_LOADTYPE_RESOURCE, "DEVICECONFIG", "common"), OS_STS_SUCCESS);
    EXPECT_EQ(m_table.DeviceConfigGetLong("devretrytimeout"), 302000);
    EXPECT_STREQ(m_table.DeviceConfigGetString("devsingleimageendpoint"), "true");
    const std::string list = m_table.DeviceConfigGetString("devdevicelist");
    EXPECT_NE(list.find("<devicelist>"), std::string::npos);
    EXPECT_NE(list.find("Vantrel Alpha"), std::string::npos);
    EXPECT_NE(std::string(m_table.DeviceConfigGetString("devosusbopen")).find("OS_USBPIPE_BULKINTERRUPT"),
              std::string::npos);
    // The common section has no devduplex. It appears only after the model's own section is loaded
    // below.
    EXPECT_EQ(m_table.DeviceConfigGetString("devduplex"), nullptr);
    // A model name with a blank names its section with '_'.
    ASSERT_EQ(m_table.Load(DC_LOADTYPE_RESOURCE, "DEVICECONFIG", "Vantrel Alpha"), OS_STS_SUCCESS);
    EXPECT_STREQ(m_table.DeviceConfigGetString("devduplex"), "true");
    EXPECT_EQ(m_table.DeviceConfigGetLong("maxbuttons"), 20);
    EXPECT_EQ(m_table.DeviceConfigGetLong("devretrytimeout"), 302000) << "earlier loads stay";
}

TEST_F(DeviceConfigTable, FailuresLeaveTheTableAsItWas)
{
    // The text load after these two failures still succeeds, so text needs no module.
    EXPECT_EQ(m_table.Init(nullptr), OS_STS_FAIL);
    EXPECT_EQ(m_table.Init("/tmp/nothing-here.so"), OS_STS_FAIL);
    ASSERT_EQ(m_table.Load(DC_LOADTYPE_TEXT, kSample, "common"), OS_STS_SUCCESS);
    EXPECT_EQ(m_table.Load(DC_LOADTYPE_TEXT, kSample, "missing"), OS_STS_FAIL);
    // The range has a min but no max, step or disable. The whole load fails, and the lookup of
    // cut_ at the end shows that no partial entry was kept.
    EXPECT_EQ(
        m_table.Load(DC_LOADTYPE_TEXT, "<r><s><reportrange><name>cut</name><min>1</min></reportrange></s></r>", "s"),
        OS_STS_FAIL);
    // An element name of 88 characters is too long for an id, so the load must fail and not store
    // a shortened name.
    const std::string longId =
        "<r><s><reportinquiry><" + std::string(88, 'i') + ">1</" + std::string(88, 'i') + "></reportinquiry></s></r>";
    EXPECT_EQ(m_table.Load(DC_LOADTYPE_TEXT, longId.c_str(), "s"), OS_STS_FAIL);
    EXPECT_EQ(m_table.Load(DC_LOADTYPE_TEXT, "not xml at all", "s"), OS_STS_FAIL);
    EXPECT_EQ(m_table.Load(DC_LOADTYPE_RESOURCE, "DEVICECONFIG", nullptr), OS_STS_FAIL);
    // A load type outside the known ones is refused even though the text and section are good.
    EXPECT_EQ(m_table.Load(EDCLOADTYPE(7), kSample, "common"), OS_STS_FAIL);
    EXPECT_EQ(m_table.DeviceConfigGetLong("devretrytimeout"), 302000);
    EXPECT_STREQ(m_table.DeviceConfigGetString("label_rear"), "Rear side");
    EXPECT_EQ(m_table.GetDCData("cut_"), nullptr);
}

TEST_F(DeviceConfigTable, AtMostEightLoadsAndDuplicatesStay)
{
    // Each load takes one of eight places although the ids repeat, so the ninth fails while
    // lookups still find a value.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(m_table.Load(DC_LOADTYPE_TEXT, kSample, "common"), OS_STS_SUCCESS) << i;
    EXPECT_EQ(m_table.Load(DC_LOADTYPE_TEXT, kSample, "common"), OS_STS_FAIL);
    EXPECT_EQ(m_table.DeviceConfigGetLong("devretrytimeout"), 302000);
    // Empties the table and gives the places back, so the same load that was just refused works
    // again.
    m_table.Unload();
    EXPECT_EQ(m_table.GetDCData("devretrytimeout"), nullptr);
    EXPECT_EQ(m_table.Load(DC_LOADTYPE_TEXT, kSample, "common"), OS_STS_SUCCESS);
}

TEST_F(DeviceConfigTable, DeviceConfigTextOfALibrary)
{
    char* text = COsUsb::DeviceConfig(m_module.c_str(), false, nullptr);
    ASSERT_NE(text, nullptr);
    const std::string config = text;
    // The returned text belongs to the caller and goes back through g_posmem, not through delete
    // or free.
    g_posmem->Free(text, __FILE__, __LINE__);
    EXPECT_EQ(config, ReadAll(vtxtest::BuildDir() + "/resources/DEVICECONFIG"));

    COsResource* kept = nullptr;
    // With a third argument the caller also receives the resource object and must delete it, apart
    // from freeing the text. Its size does not count a terminating zero.
    text = COsUsb::DeviceConfig(m_module.c_str(), false, &kept);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetSize(), config.size());
    delete kept;
    g_posmem->Free(text, __FILE__, __LINE__);

    // A missing file and a program without the resource give the same result: an allocated empty
    // text, which still has to be freed, and a null object. kept holds the deleted object's
    // address on entry, so the null proves that the call resets it.
    for (const char* missing : {"/tmp/missing-device.so", "/bin/true"}) {
        text = COsUsb::DeviceConfig(missing, false, &kept);
        ASSERT_NE(text, nullptr) << missing;
        EXPECT_EQ(text[0], '\0') << missing;
        EXPECT_EQ(kept, nullptr);
        g_posmem->Free(text, __FILE__, __LINE__);
    }
    // The twin library is named with "wia.dll" in place of the last extension.
    const std::string twin = m_module.substr(0, m_module.rfind('.')) + "wia.dll";
    // For example /tmp/device-12-6.so gives /tmp/device-12-6wia.dll; the dot goes with the old
    // extension.
    WriteAll(twin, ReadAll(m_module));
    text = COsUsb::DeviceConfig(m_module.c_str(), true, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), config);
    g_posmem->Free(text, __FILE__, __LINE__);
}

} // namespace
