// The <osusbopen> reader as the connection drives it: names, numbers, flags and the pipe list's end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "os_cosusbopen.h"
#include "os_cosxml.h"

namespace {

// Loads the text into a zeroed record the way the connection's loader driver does.
std::unique_ptr<OsUsbOpen> Load(const std::string& text, EOSSTS* status = nullptr)
{
    // The loader writes into this record through a plain pointer, so the record must exist before
    // the document is dispatched. The loader is declared ahead of the parser that is given its
    // address, so the parser is destroyed first.
    auto record = std::make_unique<OsUsbOpen>();
    std::memset(record.get(), 0, sizeof *record);
    COsUsbOpenLoader loader;
    loader.SetOsUsbOpen(record.get());
    COsXml xml;
    EXPECT_EQ(xml.DispatchAddObject("this", "COsUsbOpenLoader", &loader), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DispatchLoad(COsUsbOpenLoader::Template()), OS_STS_SUCCESS);
    const EOSSTS result = xml.DocumentLoadAndDispatch(text.c_str(), nullptr);
    if (status != nullptr)
        *status = result;
    else
        EXPECT_EQ(result, OS_STS_SUCCESS);
    return record;
}

// Each pipe element fills one entry of the table, in document order. The body is inserted as it
// is, without escaping.
std::string Pipe(const std::string& body)
{
    return "<pipe>" + body + "</pipe>";
}

TEST(UsbOpenLoader, BuiltInTableOfEveryModel)
{
    const std::string text =
        "<osusbopen><configuration>1</configuration><interface>0</interface><alternate>0</alternate>" +
        Pipe("<eosusbpipe>OS_USBPIPE_LOCKIN</eosusbpipe><endpoint>1</endpoint>") +
        Pipe("<eosusbpipe>OS_USBPIPE_LOCKOUT</eosusbpipe><endpoint>1</endpoint>") +
        Pipe("<eosusbpipe>OS_USBPIPE_BULKIN</eosusbpipe><endpoint>2</endpoint>") +
        Pipe("<eosusbpipe>OS_USBPIPE_BULKOUT</eosusbpipe><endpoint>2</endpoint>") +
        Pipe("<eosusbpipe>OS_USBPIPE_BULKINTERRUPT</eosusbpipe><endpoint>3</endpoint>"
             "<flag>OS_USBPIPEFLAGS_BULKINTERRUPT</flag><flag>OS_USBPIPEFLAGS_MONITORBUTTONEVENTS</flag>"
             "<flag>OS_USBPIPEFLAGS_REMOVEFROMNET</flag>") +
        Pipe("<eosusbpipe>OS_USBPIPE_BULKOUTINTERRUPT</eosusbpipe><endpoint>3</endpoint>"
             "<flag>OS_USBPIPEFLAGS_MONITORBUTTONEVENTS</flag><flag>OS_USBPIPEFLAGS_REMOVEFROMNET</flag>"
             "<socketport>9101</socketport>") +
        "</osusbopen>";
    const auto record = Load(text);
    EXPECT_EQ(record->u8Configuration, 1);
    EXPECT_EQ(record->u8Interface, 0);
    // Flags of one pipe are combined by OR. Entries 4 and 5 share two flags worth 0x44 together;
    // entry 4 adds OS_USBPIPEFLAGS_BULKINTERRUPT, 0x10, which makes 0x54. The last row checks that
    // the entry after the six pipes is still zero, which marks the end of the list.
    const struct
    {
        int32_t kind;
        uint8_t endpoint;
        uint32_t flags;
    } expected[] = {
        {OS_USBPIPE_LOCKIN, 1, 0},    {OS_USBPIPE_LOCKOUT, 1, 0},          {OS_USBPIPE_BULKIN, 2, 0},
        {OS_USBPIPE_BULKOUT, 2, 0},   {OS_USBPIPE_BULKINTERRUPT, 3, 0x54}, {OS_USBPIPE_BULKOUTINTERRUPT, 3, 0x44},
        {OS_USBPIPE_UNDEFINED, 0, 0},
    };
    for (size_t at = 0; at < std::size(expected); ++at) {
        EXPECT_EQ(record->aosusbopenpipe[at].eosusbpipe, expected[at].kind) << at;
        EXPECT_EQ(record->aosusbopenpipe[at].u8Endpoint, expected[at].endpoint) << at;
        EXPECT_EQ(record->aosusbopenpipe[at].u32Flags, expected[at].flags) << at;
    }
    // The port belongs to the sixth pipe alone and must not show up in its neighbour.
    EXPECT_STREQ(record->aosusbopenpipe[5].szSocketPort, "9101");
    EXPECT_STREQ(record->aosusbopenpipe[4].szSocketPort, "");
}

TEST(UsbOpenLoader, NamesNumbersAndTheirOddities)
{
    const auto record =
        Load("<osusbopen><configuration>256</configuration><interface>3x</interface><alternate>x</alternate>" +
             // Lower-case names match; a hexadecimal flag converts as decimal 0; names and numbers combine.
             Pipe("<eosusbpipe>os_usbpipe_bulkin</eosusbpipe><flag>os_usbpipeflags_pause</flag><flag>0x10</flag>"
                  "<flag>8</flag><flag>OS_USBPIPEFLAGS_PAUSE</flag><flag>nosuch</flag><flag></flag>") +
             // The end marker as a flag sets pause and window-skip-reset; blanks match no name.
             Pipe("<eosusbpipe> OS_USBPIPE_BULKOUT</eosusbpipe><flag>OS_USBPIPEFLAGS_LAST</flag>"
                  "<socketport>1234567890123456</socketport>") +
             Pipe("<eosusbpipe>99</eosusbpipe><endpoint>258</endpoint>") + "</osusbopen>");
    // 256 does not fit in eight bits and wraps to 0. "3x" converts up to the first character that
    // is no digit, and "x" has no digits, so it gives 0.
    EXPECT_EQ(record->u8Configuration, 0);
    EXPECT_EQ(record->u8Interface, 3);
    EXPECT_EQ(record->u8Alternate, 0);
    EXPECT_EQ(record->aosusbopenpipe[0].eosusbpipe, OS_USBPIPE_BULKIN);
    // Pause is 0x1 and the number 8 adds 0x8. Naming pause twice changes nothing, as the bits are
    // combined by OR, and "0x10", "nosuch" and the empty flag each add 0.
    EXPECT_EQ(record->aosusbopenpipe[0].u32Flags, 0x9u);
    // With the leading blank the text matches no name and converts as a number, which gives 0, the
    // undefined kind.
    EXPECT_EQ(record->aosusbopenpipe[1].eosusbpipe, OS_USBPIPE_UNDEFINED);
    EXPECT_EQ(record->aosusbopenpipe[1].u32Flags, 0x101u);
    // A port of sixteen characters is too long for the field: it is left empty, not cut short.
    EXPECT_STREQ(record->aosusbopenpipe[1].szSocketPort, "");
    // A number without a named kind is kept as it stands. The endpoint wraps at eight bits: 258 -
    // 256 = 2. The undefined kind in entry 1 does not stop later pipes from being stored.
    EXPECT_EQ(record->aosusbopenpipe[2].eosusbpipe, 99);
    EXPECT_EQ(record->aosusbopenpipe[2].u8Endpoint, 2);
}

TEST(UsbOpenLoader, AtMostThirteenPipesLeaveTheLastEntryFree)
{
    std::string text = "<osusbopen>";
    // The kinds run from 1 to 12 and start over, so none is 0, the end marker. The endpoint equals
    // the pipe's position, which shows which of the twenty were kept.
    for (int i = 0; i < 20; ++i)
        text += Pipe("<eosusbpipe>" + std::to_string(1 + i % 12) + "</eosusbpipe><endpoint>" + std::to_string(i) +
                     "</endpoint>");
    text += "</osusbopen>";
    auto record = std::make_unique<OsUsbOpen>();
    // Fills the whole record with a nonzero pattern and then clears just the pipe table, so a
    // write that runs past the table would change the pattern in u8Session.
    std::memset(record.get(), 0xee, sizeof *record);
    std::memset(record->aosusbopenpipe, 0, sizeof record->aosusbopenpipe);
    const uint8_t session = record->u8Session;
    COsUsbOpenLoader loader;
    loader.SetOsUsbOpen(record.get());
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "COsUsbOpenLoader", &loader), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad(COsUsbOpenLoader::Template()), OS_STS_SUCCESS);
    // Surplus pipes are no error: the load succeeds and the last seven are dropped.
    ASSERT_EQ(xml.DocumentLoadAndDispatch(text.c_str(), nullptr), OS_STS_SUCCESS);
    for (size_t at = 0; at < OS_USBOPEN_PIPES_USED; ++at)
        EXPECT_EQ(record->aosusbopenpipe[at].u8Endpoint, at) << at;
    // The entry after the last usable one stays zero, so a reader that stops at the undefined kind
    // finds an end even in a full table.
    EXPECT_EQ(record->aosusbopenpipe[OS_USBOPEN_PIPES_USED].eosusbpipe, OS_USBPIPE_UNDEFINED);
    // Nothing beyond the pipe table is touched.
    EXPECT_EQ(record->u8Session, session);

    // A second document starts its list at the first entry again.
    ASSERT_EQ(xml.DocumentLoadAndDispatch(("<osusbopen>" + Pipe("<eosusbpipe>2</eosusbpipe>") + "</osusbopen>").c_str(),
                                          nullptr),
              OS_STS_SUCCESS);
    // Entry 0 held kind 1 after the first document. Kind 2 here shows that the same loader went
    // back to the start, though the table was full.
    EXPECT_EQ(record->aosusbopenpipe[0].eosusbpipe, OS_USBPIPE_BULKOUT);
    EXPECT_EQ(record->aosusbopenpipe[0].u8Endpoint, 0);
}

} // namespace
