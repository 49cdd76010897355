// xml-million: DocumentLoad of a text of 1.6 million elements into a fresh document, against pugixml's
// load_string into a fresh document.
#include <string>

#include "bench_xml_text.h"
#include "os_cosmem.h"

namespace {

constexpr int kElements = 1600000;

std::string Million()
{
    std::string text = "<devicelist>\n";
    text.reserve(size_t(kElements) * 40);
    for (int i = 0; i < kElements; ++i)
        text += "\t<device id='" + std::to_string(i) + "'>usb</device>\n";
    return text + "</devicelist>\n";
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
#if !defined(VTX_BENCH_PUGIXML)
    std::printf("%-18s %16s %16s %8s\n", "xml-million", "no peer linked", "-", "-");
    return 0;
#else
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    const std::string text = Million();
    // The root, then an element and its property for each device.
    const int32_t atoms = 1 + 2 * kElements;
    const vtxbench::Side ours{[&] {
        COsXml xml;
        return xml.DocumentLoad(text.c_str(), static_cast<int32_t>(text.size())) == OS_STS_SUCCESS &&
               xml.GetAtomsInuse() == atoms;
    }};
    const vtxbench::Side peer{[&] {
        pugi::xml_document document;
        return document.load_string(text.c_str()) &&
               document.first_child().last_child().attribute("id").as_int() == kElements - 1;
    }};
    return vtxbench::Row("xml-million", 5, ours, peer);
#endif
}
