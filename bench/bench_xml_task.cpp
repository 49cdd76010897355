// xml-task: DocumentLoad of a 350-byte task, against pugixml's load_string.
#include "bench_xml_text.h"
#include "os_bench.h"
#include "os_cosxml.h"

#if defined(VTX_BENCH_PUGIXML)
#include <pugixml.hpp>
#endif

// Times 2,000 loads per round of one short task text, with COsXml and with pugixml. Each side
// loads into one document object that lives through all rounds, so the cost of making a document
// is left out.
int main()
{
    vtxtest::EnterSandbox();
#if !defined(VTX_BENCH_PUGIXML)
    std::printf("%-18s %16s %16s %8s\n", "xml-task", "no peer linked", "-", "-");
    return 0;
#else
    const std::string text = vtxbench::Task350();
    constexpr int kLoops = 2000;
    COsXml xml;
    pugi::xml_document peer;
    const vtxbench::Side ours{[&] {
        bool good = true;
        // Each load must succeed and leave more than one atom in use. After a failure the && skips
        // the remaining loads and the round reports false.
        for (int i = 0; i < kLoops; ++i)
            good = good && xml.DocumentLoad(text.c_str(), static_cast<int32_t>(text.size())) == OS_STS_SUCCESS &&
                   xml.GetAtomsInuse() > 1;
        return good;
    }};
    const vtxbench::Side theirs{[&] {
        bool good = true;
        for (int i = 0; i < kLoops; ++i)
            good = good && peer.load_string(text.c_str()) && peer.first_child();
        return good;
    }};
    return vtxbench::Row("xml-task", 31, ours, theirs);
#endif
}
