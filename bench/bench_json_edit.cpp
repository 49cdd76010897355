// json-edit: Load of a 20 MB JSON text with the edit flag (the parse and the edit tree) and one lookup, against
// nlohmann-json's DOM parse and the same lookup.
#include <cstdio>
#include <cstring>
#include <string>

#include "os_bench.h"
#include "os_cosjson.h"
#include "os_cosmem.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define VTX_BENCH_HAVE_PEER 1
#endif

namespace {

// Records of the kind that scanners report, as in json-load.
std::string MakeText(size_t bytes)
{
    std::string text = "{\"scanners\":[";
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0)
            text += ',';
        text += "{\"name\":\"Vantrel Alpha caf\xC3\xA9 " + std::to_string(i) + "\",\"serial\":\"SN" +
                std::to_string(100000 + i) +
                "\",\"dpi\":[100,200,300,600],\"speed\":-1.5e+3,\"duplex\":true,"
                "\"tls\":null,\"status\":{\"code\":" +
                std::to_string(i % 7) + ",\"text\":\"ready\"}}";
    }
    text += "],\"count\":1}";
    return text;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    const std::string text = MakeText(20 * 1024 * 1024);
    const vtxbench::Side ours{[&] {
        COsJson json;
        char value[64];
        return json.Load(text.c_str(), nullptr, true) &&
               json.Get("scanners[100000].status.text", value, sizeof value) && std::strcmp(value, "ready") == 0;
    }};
#ifdef VTX_BENCH_HAVE_PEER
    const vtxbench::Side peer{[&] {
        const nlohmann::json json = nlohmann::json::parse(text);
        return json["scanners"][100000]["status"]["text"] == "ready";
    }};
    return vtxbench::Row("json-edit", 5, ours, peer);
#else
    std::fprintf(stderr, "json-edit: the peer (nlohmann-json) is not installed\n");
    return 1;
#endif
}
