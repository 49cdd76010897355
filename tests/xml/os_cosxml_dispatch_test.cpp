// The dispatcher against real exported handler symbols of this program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os_cosxml.h"
#include "xml/os_cosxml_impl.h"

// Handlers are found by symbol name, so the receiving class has external linkage.
class CRecorder
{
public:
    std::vector<std::string> calls;
    EOSSTS stopAt = OS_STS_SUCCESS;
    std::string stopName;

    EOSSTS Record(const char* what, OsXmlCallback* cb)
    {
        calls.push_back(std::string(what) + ":" + cb->szName + "@" + std::to_string(cb->lDepth) + "=" + cb->szData);
        if (!stopName.empty() && stopName == cb->szName)
            return stopAt;
        return OS_STS_SUCCESS;
    }

    EOSSTS EnterTask(OsXmlCallback* cb) { return Record("EnterTask", cb); }
    EOSSTS EnterA(OsXmlCallback* cb) { return Record("EnterA", cb); }
    EOSSTS ExitA(OsXmlCallback* cb) { return Record("ExitA", cb); }
    EOSSTS ExitB(OsXmlCallback* cb) { return Record("ExitB", cb); }
    EOSSTS Unknown(OsXmlCallback* cb) { return Record("Unknown", cb); }
    EOSSTS Unordered(OsXmlCallback* cb) { return Record("Unordered", cb); }
    EOSSTS ExitTask(OsXmlCallback* cb)
    {
        char id[32];
        cb->posxml->NodeGetProperty("id", id, sizeof(id));
        calls.push_back(std::string("ExitTask:id=") + id + " arg=" + static_cast<const char*>(cb->pvArg) +
                        " user=" + std::to_string(reinterpret_cast<uintptr_t>(cb->pvNameArg)));
        return OS_STS_SUCCESS;
    }

    OS_XML_DISPATCH_ENTRY(CRecorder, EnterTask)
    OS_XML_DISPATCH_ENTRY(CRecorder, ExitTask)
    OS_XML_DISPATCH_ENTRY(CRecorder, EnterA)
    OS_XML_DISPATCH_ENTRY(CRecorder, ExitA)
    OS_XML_DISPATCH_ENTRY(CRecorder, ExitB)
    OS_XML_DISPATCH_ENTRY(CRecorder, Unknown)
    OS_XML_DISPATCH_ENTRY(CRecorder, Unordered)
};

namespace {
constexpr char kTemplate[] = "<task enter='this.EnterTask' unordered='this.Unordered' unknown='this.Unknown'>"
                             "<a enter='this.EnterA' exit='this.ExitA'/>"
                             "<b exit='this.ExitB'/>"
                             "</task>";

void* Self()
{
    return dlopen(nullptr, RTLD_LAZY);
}
} // namespace

TEST(OsXmlDispatch, SymbolNamesAreThoseOfTheStaticMembers)
{
    EXPECT_NE(dlsym(Self(), "_ZN9CRecorder19CRecorder_EnterTaskEP13OsXmlCallback"), nullptr);
}

TEST(OsXmlDispatch, CallTraceWithUnorderedRepeatedAndUnknownElements)
{
    CRecorder recorder;
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad(kTemplate, Self()), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DocumentLoadAndDispatch("<task><b>2</b><a>1</a><c><d>x</d></c><a>3</a></task>", nullptr),
              OS_STS_SUCCESS);
    const std::vector<std::string> expected = {
        "EnterTask:task@0=<b>2</b><a>1</a><c><d>x</d></c><a>3</a>",
        "Unordered:b@1=2",
        "ExitB:b@1=2", // found by searching
        "EnterA:a@1=1",
        "ExitA:a@1=1",          // the template wrapped round to a: found in step
        "Unknown:c@1=<d>x</d>", // not in the template: its children are skipped
        "EnterA:a@1=3",
        "ExitA:a@1=3",
    };
    EXPECT_EQ(recorder.calls, expected);

    // In template order: one comparison each, no unordered calls.
    recorder.calls.clear();
    ASSERT_EQ(xml.DocumentLoadAndDispatch("<task><a>1</a><b>2</b></task>", nullptr), OS_STS_SUCCESS);
    const std::vector<std::string> inOrder = {"EnterTask:task@0=<a>1</a><b>2</b>", "EnterA:a@1=1", "ExitA:a@1=1",
                                              "ExitB:b@1=2"};
    EXPECT_EQ(recorder.calls, inOrder);
}

TEST(OsXmlDispatch, HandlersAreFoundInTheServicesModuleByDefault)
{
    CRecorder recorder;
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad(kTemplate), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DocumentLoadAndDispatch("<task><a>1</a></task>", nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST(OsXmlDispatch, ExitHandlerReadsPropertiesArgumentAndUserValue)
{
    CRecorder recorder;
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad("<task exit='this.ExitTask' user='0x2a'><a/></task>", Self()), OS_STS_SUCCESS);
    char arg[] = "A";
    ASSERT_EQ(xml.DocumentLoadAndDispatch("<task id='7'><a>1</a></task>", arg), OS_STS_SUCCESS);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], "ExitTask:id=7 arg=A user=42");
}

TEST(OsXmlDispatch, TemplateLeafPassesEachChildToItsUnknownHandler)
{
    CRecorder recorder;
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad("<list unknown='this.Unknown'/>", Self()), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DocumentLoadAndDispatch("<list><x>1</x><y><z/></y></list>", nullptr), OS_STS_SUCCESS);
    const std::vector<std::string> expected = {"Unknown:x@1=1", "Unknown:y@1=<z/>"};
    EXPECT_EQ(recorder.calls, expected);
}

TEST(OsXmlDispatch, StopStatusEndsTheWalkAndTheNextDispatchWorks)
{
    CRecorder recorder;
    recorder.stopName = "b";
    recorder.stopAt = OS_STS_LOCKED;
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad(kTemplate, Self()), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DocumentLoadAndDispatch("<task><a>1</a><b>2</b><a>3</a></task>", nullptr), OS_STS_LOCKED);
    EXPECT_EQ(recorder.calls.back(), "ExitB:b@1=2");
    EXPECT_EQ(recorder.calls.size(), 4u);
    // Back at the start position.
    char name[16];
    EXPECT_EQ(xml.NodeGetName(name, sizeof(name)), OS_STS_SUCCESS);
    EXPECT_STREQ(name, "task");

    recorder.calls.clear();
    recorder.stopName.clear();
    EXPECT_EQ(xml.DocumentLoadAndDispatch("<task><a>1</a></task>", nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST(OsXmlDispatch, OtherTopElementGetsOnlyUnknown)
{
    CRecorder recorder;
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad(kTemplate, Self()), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DocumentLoadAndDispatch("<other><a>1</a></other>", nullptr), OS_STS_SUCCESS);
    const std::vector<std::string> expected = {"Unknown:other@0=<a>1</a>"};
    EXPECT_EQ(recorder.calls, expected);
}

TEST(OsXmlDispatch, TemplateAndDocumentRefusals)
{
    CRecorder recorder;
    COsXml xml;
    EXPECT_EQ(xml.DispatchLoad("<task enter='this.EnterTask'/>", Self()), OS_STS_FAIL); // no objects yet
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DispatchAddObject("", "CRecorder", &recorder), OS_STS_FAIL);
    EXPECT_EQ(xml.DispatchAddObject("that", "CRecorder", nullptr), OS_STS_FAIL);
    EXPECT_EQ(xml.DispatchLoad("<task enter='EnterTask'/>", Self()), OS_STS_FAIL);
    EXPECT_EQ(xml.DispatchLoad("<task enter='x.EnterTask'/>", Self()), OS_STS_FAIL);
    EXPECT_EQ(xml.DispatchLoad("<task enter='this.NoSuchHandler'/>", Self()), OS_STS_FAIL);
    EXPECT_EQ(xml.Dispatch(nullptr), OS_STS_FAIL);
    ASSERT_EQ(xml.DispatchLoad(kTemplate, Self()), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DocumentLoadAndDispatch("<task><a>1</b></task>", nullptr), OS_STS_BADXML);
    EXPECT_EQ(xml.DocumentLoadAndDispatch(nullptr, nullptr), OS_STS_BADXML);
    // A template that no longer loads leaves nothing to dispatch against.
    EXPECT_EQ(xml.DispatchLoad("<task><a></task>", Self()), OS_STS_FAIL);
    EXPECT_EQ(xml.DocumentLoadAndDispatch("<task><a>1</a></task>", nullptr), OS_STS_FAIL);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(OsXmlDispatch, ObjectTableGrowsPast256)
{
    CRecorder recorder;
    COsXml xml;
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 600; ++i)
        names.push_back("o" + std::to_string(i));
    for (const std::string& name : names)
        ASSERT_EQ(xml.DispatchAddObject(name.c_str(), "CRecorder", &recorder), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad("<task enter='o599.EnterTask'/>", Self()), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DocumentLoadAndDispatch("<task>1</task>", nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(OsXmlDispatch, FullNodeStackIsReportedNotSwallowed)
{
    CRecorder recorder;
    COsXml xml;
    ASSERT_EQ(xml.DispatchAddObject("this", "CRecorder", &recorder), OS_STS_SUCCESS);
    std::string tmpl, doc;
    for (int i = 0; i < 64; ++i) {
        tmpl += "<e enter='this.EnterA'>";
        doc += "<e>";
    }
    doc += "1";
    for (int i = 0; i < 64; ++i) {
        tmpl += "</e>";
        doc += "</e>";
    }
    ASSERT_EQ(xml.DispatchLoad(tmpl.c_str(), Self()), OS_STS_SUCCESS);
    EXPECT_EQ(xml.DocumentLoadAndDispatch(doc.c_str(), nullptr), OS_STS_LOWMEMORY);
}

// Handlers of another module, in a namespace, reached through the handle of the loaded library.
TEST(OsXmlDispatch, HandlersOfALoadedLibrary)
{
    const std::string library = std::string(VTX_TEST_BUILD_DIR) + "/tests/xml_handlers.so";
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    // Not in the program's own scope: only the module's handle finds them.
    EXPECT_EQ(dlsym(Self(), "_ZN9vtxmodule7CRemote13CRemote_EnterEP13OsXmlCallback"), nullptr);
    auto create = reinterpret_cast<void* (*)()>(dlsym(module, "VtxModuleCreate"));
    auto trace = reinterpret_cast<const char* (*)(void*)>(dlsym(module, "VtxModuleTrace"));
    auto destroy = reinterpret_cast<void (*)(void*)>(dlsym(module, "VtxModuleDestroy"));
    ASSERT_TRUE(create && trace && destroy);
    void* remote = create();
    {
        COsXml xml;
        ASSERT_EQ(xml.DispatchAddObject("remote", "vtxmodule::CRemote", remote), OS_STS_SUCCESS);
        ASSERT_EQ(xml.DispatchLoad("<task enter='remote.Enter' exit='remote.Exit' unknown='remote.Unknown' "
                                   "unordered='remote.Unordered'><a enter='remote.Enter'/><b exit='remote.Exit'/>"
                                   "</task>",
                                   module),
                  OS_STS_SUCCESS);
        ASSERT_EQ(xml.DocumentLoadAndDispatch("<task><b>2</b><a>1</a><c/><b>3</b></task>", nullptr), OS_STS_SUCCESS);
        EXPECT_STREQ(trace(remote), "Enter:task@0=<b>2</b><a>1</a><c/><b>3</b>;"
                                    "Unordered:b@1=2;Exit:b@1=2;"
                                    "Enter:a@1=1;"
                                    "Unknown:c@1=;"
                                    "Unordered:b@1=3;Exit:b@1=3;"
                                    "Exit:task@0=<b>2</b><a>1</a><c/><b>3</b>;");
        // Without the module's handle the same template does not bind.
        EXPECT_EQ(xml.DispatchLoad("<task enter='remote.Enter'/>", Self()), OS_STS_FAIL);
    }
    destroy(remote);
    dlclose(module);
}

// Many objects: the table doubles instead of growing by a fixed step, and the last one added is still found.
TEST(OsXmlDispatch, TheObjectTableGrowsGeometrically)
{
    constexpr int kObjects = 1300;
    std::vector<std::string> names;
    std::vector<CRecorder> recorders(kObjects);
    for (int i = 0; i < kObjects; ++i)
        names.push_back("o" + std::to_string(i) + "x");
    COsXml xml;
    for (int i = 0; i < kObjects; ++i)
        ASSERT_EQ(xml.DispatchAddObject(names[i].c_str(), "CRecorder", &recorders[i]), OS_STS_SUCCESS) << i;
    // 256 doubled up to the first size with room for every object and the empty entry behind them.
    EXPECT_EQ(xml.GetImpl()->GetAllocatedObjects(), 2048);
    const std::string last = names.back();
    ASSERT_EQ(xml.DispatchLoad(("<task><a enter='" + last + ".EnterA'/></task>").c_str(), Self()), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DocumentLoadAndDispatch("<task><a>1</a></task>", nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(recorders.back().calls, std::vector<std::string>{"EnterA:a@1=1"});
    EXPECT_TRUE(recorders.front().calls.empty());
}
