// Texts shared by the XML benchmark rows.
#pragma once

#include <string>

namespace vtxbench {

// A task of about 350 bytes, as a caller sends it.
inline std::string Task350()
{
    return "<task bytes='00000000000000000350' id='00000000000000000007' reply='00000000000000000000'>\n"
           "\t<scanbegin>\n"
           "\t\t<mode>color</mode>\n"
           "\t\t<resolution>300</resolution>\n"
           "\t\t<pixeltype>rgb</pixeltype>\n"
           "\t\t<duplex>true</duplex>\n"
           "\t\t<window left='0' top='0' right='2550' bottom='3300'/>\n"
           "\t\t<note><![CDATA[batch <7>]]></note>\n"
           "\t\t<count>25</count>\n"
           "\t</scanbegin>\n"
           "</task>\n";
}

// About 60 KB: a device list of many entries.
inline std::string Large60k()
{
    std::string text = "<devicelist>\n";
    for (int i = 0; text.size() < 60000; ++i)
        text += "\t<device id='" + std::to_string(i) + "'>\n\t\t<model>Vantrel Alpha</model>\n\t\t<serial>SN" +
                std::to_string(100000 + i) +
                "</serial>\n\t\t<wire>usb</wire>\n\t\t<address>127.0.0.1</address>\n\t</device>\n";
    return text + "</devicelist>\n";
}

} // namespace vtxbench
