// Values of the scanner's own that go into XML, and element contents taken from answers.
#include <gtest/gtest.h>

#include "device/dev_cdevdeviceevent_internal.h"
#include "device/dev_cdevprocesscommands_text.h"

namespace {

TEST(DevCommandText, ScannerValuesCannotAddElements)
{
    EXPECT_EQ(DevElementSafe("SN</serialnumber><model>x</model><serialnumber>"),
              "SN_/serialnumber__model_x_/model__serialnumber_");
    EXPECT_EQ(DevElementSafe("A1B2-c3"), "A1B2-c3");
    EXPECT_EQ(DevContentOf("<a><simulate><x/></simulate><simulate>2</simulate>", "simulate"), "<x/>");
    EXPECT_EQ(DevContentOf("<simulate>open", "simulate"), "");
    EXPECT_EQ(DevContentOf("none", "simulate"), "");
}

// A value in CDATA, as the device configuration writes its model names, is the text inside it.
TEST(DevCommandText, AValueInCdataIsTheTextInside)
{
    EXPECT_EQ(DevContentOf("<device><model><![CDATA[Vantrel Flatbed]]></model></device>", "model"), "Vantrel Flatbed");
    EXPECT_EQ(DevEventElement("<eventitem><folder><![CDATA[vtx_alpha]]></folder></eventitem>", "folder"), "vtx_alpha");
    EXPECT_EQ(DevContentOf("<model><![CDATA[a]]>b</model>", "model"), "<![CDATA[a]]>b");
}

} // namespace
