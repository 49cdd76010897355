// Texts shared by the XML benchmark rows.
#pragma once

#include <string>

#include "os_bench.h"
#include "os_cosxml.h"

#if defined(VTX_BENCH_PUGIXML)
#include <pugixml.hpp>
#endif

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

// A row of loops of DocumentLoad of one text, against the peer's load_string; the text is made only when a peer
// is linked.
inline int LoadRow(const char* row, std::string (*make)(), int loops)
{
#if !defined(VTX_BENCH_PUGIXML)
    (void)make;
    (void)loops;
    std::printf("%-18s %16s %16s %8s\n", row, "no peer linked", "-", "-");
    return 0;
#else
    const std::string text = make();
    COsXml xml;
    pugi::xml_document peer;
    const Side ours{[&] {
        bool good = true;
        for (int i = 0; i < loops; ++i)
            good = good && xml.DocumentLoad(text.c_str(), static_cast<int32_t>(text.size())) == OS_STS_SUCCESS &&
                   xml.GetAtomsInuse() > 1;
        return good;
    }};
    const Side theirs{[&] {
        bool good = true;
        for (int i = 0; i < loops; ++i)
            good = good && peer.load_string(text.c_str()) && peer.first_child();
        return good;
    }};
    return Row(row, 31, ours, theirs);
#endif
}

} // namespace vtxbench
