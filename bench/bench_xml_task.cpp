// xml-task: DocumentLoad of a 350-byte task, against pugixml's load_string.
#include "bench_xml_text.h"

int main()
{
    vtxtest::EnterSandbox();
    return vtxbench::LoadRow("xml-task", &vtxbench::Task350, 2000);
}
