// task-build: building a reply of ten elements, against building and printing it with pugixml.
#include <cstring>
#include <sstream>

#include "os_bench.h"
#include "os_cosxmltask.h"

#if defined(VTX_BENCH_PUGIXML)
#include <pugixml.hpp>
#endif

// Times 2,000 builds per round of a small reply with ten arguments, once with COsXmlTask and once
// with a pugixml tree that is then printed. Both sides take their element names from kNames and
// require more than 300 bytes from each build, so an empty result fails the round. Without pugixml
// it prints a placeholder row and ends with 0.
int main()
{
    vtxtest::EnterSandbox();
#if !defined(VTX_BENCH_PUGIXML)
    std::printf("%-18s %16s %16s %8s\n", "task-build", "no peer linked", "-", "-");
    return 0;
#else
    constexpr int kLoops = 2000;
    static const char* const kNames[] = {"status", "mode", "resolution", "pixeltype", "duplex",
                                         "left",   "top",  "right",      "bottom",    "count"};
    COsXmlTask task;
    const vtxbench::Side ours{[&] {
        bool good = true;
        for (int i = 0; i < kLoops; ++i) {
            // One task object serves all builds, so StartTask has to begin a new reply each time.
            task.StartTask(i, 7, nullptr, nullptr);
            task.StartCommand("reportstatus", 1);
            for (const char* name : kNames)
                task.AddArgument(name, "value");
            task.FinalizeCommand("reportstatus");
            task.FinalizeTask(false, false);
            good = good && !task.IsError(true) && task.Size() > 300;
        }
        return good;
    }};
    std::ostringstream out;
    const vtxbench::Side theirs{[&] {
        bool good = true;
        for (int i = 0; i < kLoops; ++i) {
            pugi::xml_document doc;
            pugi::xml_node root = doc.append_child("task");
            root.append_attribute("bytes") = "00000000000000000000";
            root.append_attribute("id") = i;
            root.append_attribute("reply") = 7;
            pugi::xml_node command = root.append_child("reportstatus");
            for (const char* name : kNames)
                command.append_child(name).text() = "value";
            // Emptying the stream puts its write position back to zero, so tellp below measures
            // this document alone and not the sum of all so far.
            out.str(std::string());
            doc.save(out, "\t", pugi::format_default | pugi::format_no_declaration);
            good = good && out.tellp() > 300;
        }
        return good;
    }};
    return vtxbench::Row("task-build", 31, ours, theirs);
#endif
}
