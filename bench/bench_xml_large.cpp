// xml-large: DocumentLoad of 60 KB, against pugixml's load_string.
#include "bench_xml_text.h"

int main()
{
    vtxtest::EnterSandbox();
    return vtxbench::LoadRow("xml-large", &vtxbench::Large60k, 20);
}
