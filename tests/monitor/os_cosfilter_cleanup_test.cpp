// Cleaning filter and pnp-list texts of the device configuration's own elements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "monitor/os_cosfilter.h"
#include "os_services.h"

namespace {

std::string Clean(const std::string& text, bool prettify, size_t spare = 4096)
{
    std::string buffer = text;
    buffer.resize(text.size() + spare, '\0');
    FilterPnpListTagCleanup(buffer.data(), static_cast<unsigned long>(buffer.size()), prettify);
    return buffer.c_str();
}

TEST(FilterCleanup, EveryForeignElementGoesWithItsLine)
{
    const std::string text = "<devicelist>\n"
                             "\t<device>\n\t\t<group>models</group>\n\t\t<simdefault>true</simdefault>\n"
                             "\t\t<usenewpnplist>true</usenewpnplist>\n\t\t<uselocalfolder>true</uselocalfolder>\n"
                             "\t\t<validate>yes</validate>\n\t\t<compname>pc</compname>\n"
                             "\t\t<usb><vid>0x1209</vid></usb>\n\t</device>\n"
                             "\t<device>\n\t\t<simdefault>false</simdefault>\n\t\t<group>models</group>\n\t</device>\n"
                             "</devicelist>";
    EXPECT_EQ(Clean(text, false),
              "<devicelist>\n"
              "\t<device>\n\t\t<group>models</group>\n\t\t<usb><vid>0x1209</vid></usb>\n\t</device>\n"
              "\t<device>\n\t\t<group>models</group>\n\t</device>\n"
              "</devicelist>");
    // Text without them, and elements that only begin alike, stay as they are.
    const std::string plain = "<devicelist>\n\t<device>\n\t\t<simdefaults>1</simdefaults>\n\t</device>\n</devicelist>";
    EXPECT_EQ(Clean(plain, false), plain);
}

TEST(FilterCleanup, PrettifyReindentsInTheSameBuffer)
{
    OsServicesStart(nullptr, false, nullptr);
    const std::string text =
        "<devicelist>\r\n\t<device><group>models</group><simdefault>true</simdefault><usb><vid>0x1209</vid></usb>"
        "</device>\r\n</devicelist>";
    const std::string pretty = Clean(text, true);
    EXPECT_EQ(pretty.find("simdefault"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("\t\t<group>models</group>"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("\t\t\t<vid>0x1209</vid>"), std::string::npos) << pretty;
    // Cleaning a clean, indented text again changes nothing.
    EXPECT_EQ(Clean(pretty, true), pretty);
    FilterPnpListTagCleanup(nullptr, 10, true);
    OsServicesStop();
}

} // namespace
