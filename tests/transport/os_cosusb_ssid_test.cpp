// The Wi-Fi network-name record in its three forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os_cosusb.h"

namespace {

// Checks that the count, octets, hex digits and text of one record agree after it is set from a
// name, from hex digits or from raw octets, and that refused input returns false. Calls within a
// test share a record, so a later check can rest on what an earlier setter left there.
TEST(UsbSsid, FromNameKeepsTextOctetsAndLowerHexInStep)
{
    OsUsbSsidName record;
    // The non-zero fill makes stale bytes visible: octets[2] would still read 0x7f if the setter
    // wrote only the two octets of the name.
    std::memset(&record, 0x7f, sizeof record);
    ASSERT_TRUE(COsUsb::SsidNameSetFromName(&record, "\xc3\xa9"));
    EXPECT_EQ(record.count, 2);
    EXPECT_STREQ(record.hex, "c3a9");
    EXPECT_EQ(record.octets[0], 0xc3);
    EXPECT_EQ(record.octets[2], 0);
    EXPECT_STREQ(record.text, "\xc3\xa9");

    const std::string longest(32, 'N');
    ASSERT_TRUE(COsUsb::SsidNameSetFromName(&record, longest.c_str()));
    EXPECT_EQ(record.count, 32);
    EXPECT_EQ(std::string(record.text), longest);
    EXPECT_EQ(std::strlen(record.hex), 64u);
    // A refused name must leave the whole record as it was, so the 33-octet attempt is compared
    // byte for byte with this copy.
    OsUsbSsidName kept = record;
    EXPECT_FALSE(COsUsb::SsidNameSetFromName(&record, (longest + "N").c_str()));
    EXPECT_EQ(std::memcmp(&record, &kept, sizeof record), 0);

    ASSERT_TRUE(COsUsb::SsidNameSetFromName(&record, ""));
    // An empty name is accepted and zeroes the record, whereas a count of 0 is refused when
    // setting from octets.
    OsUsbSsidName zero{};
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    EXPECT_FALSE(COsUsb::SsidNameSetFromName(nullptr, "x"));
    EXPECT_FALSE(COsUsb::SsidNameSetFromName(&record, nullptr));
}

TEST(UsbSsid, FromHexKeepsTheDigitsAsGiven)
{
    OsUsbSsidName record{};
    ASSERT_TRUE(COsUsb::SsidNameSetFromHex(&record, "4A4b"));
    EXPECT_EQ(record.count, 2);
    EXPECT_EQ(record.octets[0], 0x4a);
    EXPECT_EQ(record.octets[1], 0x4b);
    EXPECT_STREQ(record.hex, "4A4b");
    EXPECT_STREQ(record.text, "JK");
    // Refused in turn: an odd digit count, 66 digits (33 octets, one over the limit) and
    // characters that are not hex.
    EXPECT_FALSE(COsUsb::SsidNameSetFromHex(&record, "4A4"));
    EXPECT_FALSE(COsUsb::SsidNameSetFromHex(&record, std::string(66, 'a').c_str()));
    EXPECT_FALSE(COsUsb::SsidNameSetFromHex(&record, "zz"));
    EXPECT_STREQ(record.hex, "4A4b");
    ASSERT_TRUE(COsUsb::SsidNameSetFromHex(&record, std::string(64, 'f').c_str()));
    EXPECT_EQ(record.count, 32);
}

TEST(UsbSsid, FromOctetsClearAndCopy)
{
    // With the zero octet first, strlen would give 0, so the count of 3 has to come from the
    // argument.
    const uint8_t octets[] = {0x00, 0xff, 0x41};
    OsUsbSsidName record{};
    ASSERT_TRUE(COsUsb::SsidNameSetFromOctet(&record, octets, 3));
    EXPECT_EQ(record.count, 3);
    EXPECT_STREQ(record.hex, "00ff41");
    EXPECT_EQ(std::memcmp(record.octets, octets, 3), 0);
    uint8_t many[40] = {};
    EXPECT_FALSE(COsUsb::SsidNameSetFromOctet(&record, many, 33));
    EXPECT_FALSE(COsUsb::SsidNameSetFromOctet(&record, many, 0));
    EXPECT_FALSE(COsUsb::SsidNameSetFromOctet(&record, nullptr, 2));
    ASSERT_TRUE(COsUsb::SsidNameSetFromOctet(&record, many, 32));

    OsUsbSsidName copy;
    std::memset(&copy, 1, sizeof copy);
    ASSERT_TRUE(COsUsb::SsidNameCopy(&copy, &record));
    EXPECT_EQ(std::memcmp(&copy, &record, sizeof copy), 0);
    EXPECT_FALSE(COsUsb::SsidNameCopy(nullptr, &record));
    EXPECT_FALSE(COsUsb::SsidNameCopy(&copy, nullptr));
    ASSERT_TRUE(COsUsb::SsidNameClear(&copy));
    EXPECT_EQ(copy.count, 0);
    EXPECT_EQ(copy.hex[0], '\0');
    EXPECT_FALSE(COsUsb::SsidNameClear(nullptr));
}

} // namespace
