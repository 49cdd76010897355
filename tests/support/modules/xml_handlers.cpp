// A module of its own whose dispatch handlers are found as its exported symbols: the dispatcher test builds it
// as a shared library and loads it.
#include <string>

#include "os_cosxml.h"

namespace vtxmodule {
class CRemote
{
public:
    std::string trace;

    EOSSTS Enter(OsXmlCallback* cb) { return Note("Enter", cb); }
    EOSSTS Exit(OsXmlCallback* cb) { return Note("Exit", cb); }
    EOSSTS Unknown(OsXmlCallback* cb) { return Note("Unknown", cb); }
    EOSSTS Unordered(OsXmlCallback* cb) { return Note("Unordered", cb); }

    OS_XML_DISPATCH_ENTRY(CRemote, Enter)
    OS_XML_DISPATCH_ENTRY(CRemote, Exit)
    OS_XML_DISPATCH_ENTRY(CRemote, Unknown)
    OS_XML_DISPATCH_ENTRY(CRemote, Unordered)

private:
    EOSSTS Note(const char* what, OsXmlCallback* cb)
    {
        trace += std::string(what) + ":" + cb->szName + "@" + std::to_string(cb->lDepth) + "=" + cb->szData + ";";
        return OS_STS_SUCCESS;
    }
};
} // namespace vtxmodule

extern "C" __attribute__((visibility("default"))) void* VtxModuleCreate()
{
    return new vtxmodule::CRemote;
}

extern "C" __attribute__((visibility("default"))) const char* VtxModuleTrace(void* object)
{
    return static_cast<vtxmodule::CRemote*>(object)->trace.c_str();
}

extern "C" __attribute__((visibility("default"))) void VtxModuleDestroy(void* object)
{
    delete static_cast<vtxmodule::CRemote*>(object);
}
