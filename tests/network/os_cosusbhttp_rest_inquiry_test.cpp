// Which filter texts count as the same list when a settings read decides whether to rewrite the filter.
#include <gtest/gtest.h>

#include "network/rest/os_cosusbhttp_rest_inquiry.h"

namespace {

// Passes one base filter text and five variants through OsUsbHttpNormalizeFilter and compares the
// results for equality. Each row names the difference it brings and says whether the two texts
// must still match, so a further rule can be covered by adding a row.
TEST(FilterComparison, OnlyWhatTheListSaysCounts)
{
    const std::string base =
        "<devicelist>\r\n\t<device>\n\t\t<model><![CDATA[Vantrel Beta]]></model>\n\t\t<usb><vid>0x1209</vid>"
        "<pid>0x2</pid></usb>\n\t\t<ipv4><![CDATA[127.0.1.2]]></ipv4>\n\t</device>\n</devicelist>";
    const struct
    {
        const char* what;
        std::string other;
        bool same;
    } cases[] = {
        {"white space and case",
         "<DEVICELIST><device><model>VANTREL   BETA</model><usb><vid>0X1209</vid><pid>0x2</pid>"
         "</usb><ipv4>127.0.1.2</ipv4></device></DEVICELIST>",
         true},
        {"simdefault",
         "<devicelist><device><simdefault>true</simdefault><model>Vantrel Beta</model><usb><vid>0x1209"
         "</vid><pid>0x2</pid></usb><ipv4>127.0.1.2</ipv4><simdefault>FALSE</simdefault></device>"
         "</devicelist>",
         true},
        {"a leading zero of an id",
         "<devicelist><device><model>Vantrel Beta</model><usb><vid>0x01209</vid><pid>0x02"
         "</pid></usb><ipv4>127.0.1.2</ipv4></device></devicelist>",
         true},
        {"an address with the same checksum",
         "<devicelist><device><model>Vantrel Beta</model><usb><vid>0x1209</vid>"
         "<pid>0x2</pid></usb><ipv4>127.0.2.1</ipv4></device></devicelist>",
         false},
        {"another product",
         "<devicelist><device><model>Vantrel Beta</model><usb><vid>0x1209</vid><pid>0x3</pid>"
         "</usb><ipv4>127.0.1.2</ipv4></device></devicelist>",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OsUsbHttpNormalizeFilter(base) == OsUsbHttpNormalizeFilter(c.other), c.same) << c.what;
}

} // namespace
