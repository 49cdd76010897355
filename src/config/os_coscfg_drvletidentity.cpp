// The identity XML that a process hands to the drvlets it starts.
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "config/os_coscfg_identity.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_peers.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "runtime/os_base_log.h"

using namespace oscfg;

namespace {

constexpr std::string_view kOpen = "<identity>";
constexpr std::string_view kClose = "</identity>";

bool Given(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

std::string Element(std::string_view name, std::string_view value)
{
    return "<" + std::string(name) + ">" + std::string(value) + "</" + std::string(name) + ">";
}

// Replaces the element's content when it exists, else inserts it after "<identity>" or before "</identity>".
void Put(std::string& text, std::string_view name, std::string_view value, bool atStart)
{
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = text.find(open);
    const size_t end = start == std::string::npos ? std::string::npos : text.find(close, start + open.size());
    if (end != std::string::npos) {
        text.replace(start + open.size(), end - start - open.size(), value);
        return;
    }
    const size_t at = atStart ? text.find(kOpen) + kOpen.size() : text.find(kClose);
    text.insert(at, Element(name, value));
}

std::string BrandWithoutTabs()
{
    std::string brand = Brand(OS_CFG_BRAND_BRANDXML);
    std::erase(brand, '\t');
    return brand;
}

std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

std::string Normalised(std::string text)
{
    if (!text.starts_with(kOpen)) {
        const size_t first = text.find('<');
        if (first != std::string::npos)
            text.replace(first, 1, "<identity><");
        else
            text.insert(0, kOpen);
    }
    const size_t close = text.find(kClose);
    if (close != std::string::npos)
        text.resize(close + kClose.size());
    else
        text.append(kClose);
    return text;
}

std::string Fresh(const char* modelDir, const char* configKey, const char* simModel, const char* addr, const char* port,
                  const char* portRead, const char* portWrite, bool appSave, bool devSave)
{
    const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    const std::string pid = Decimal(uint64_t(::getpid()));
    std::string xml(kOpen);
    xml += Element("modeldir", text(modelDir));
    xml += Element("langid", LanguageLexicon());
    xml += Element("configkey", text(configKey));
    xml += Element("simmodel", text(simModel));
    xml += Element("debug", std::to_string(int32_t(LogLevel())));
    xml += Element("appsave", appSave ? "true" : "false");
    xml += Element("devsave", devSave ? "true" : "false");
    xml += Element("pidapp", pid);
    xml += Element("piddriverext", pid);
    if (Given(port)) {
        xml += Element("addr", text(addr));
        xml += Element("port", port);
    } else if (Given(portRead) && Given(portWrite)) {
        xml += Element("addr", text(addr));
        xml += Element("portwrite", portWrite);
        xml += Element("portread", portRead);
    }
    xml += BrandWithoutTabs();
    xml += kClose;
    return xml;
}

} // namespace

char* COsCfg::BuildDrvletIdentity(const char* identity, const char* modelDir, const char* configKey,
                                  const char* simModel, uint64_t pidApp, uint64_t pidDriverExt, const char* addr,
                                  const char* port, const char* portRead, const char* portWrite, bool appSave,
                                  bool devSave)
{
    std::string base = Trim(Given(identity) ? identity : Drvlet().szIdentity);
    std::string xml;
    if (!base.empty()) {
        xml = Normalised(std::move(base));
        if (Given(modelDir))
            Put(xml, "modeldir", modelDir, true);
        Put(xml, "langid", LanguageLexicon(), true);
        if (Given(configKey))
            Put(xml, "configkey", configKey, true);
        if (Given(simModel))
            Put(xml, "simmodel", simModel, true);
        Put(xml, "debug", std::to_string(int32_t(LogLevel())), true);
        Put(xml, "appsave", appSave ? "true" : "false", true);
        Put(xml, "devsave", devSave ? "true" : "false", true);
        Put(xml, "pidapp", Decimal(pidApp), false);
        Put(xml, "piddriverext", Decimal(pidDriverExt), false);
        if (Given(port)) {
            Put(xml, "addr", addr != nullptr ? addr : "", false);
            Put(xml, "port", port, false);
        }
        if (Given(portWrite)) {
            Put(xml, "portwrite", portWrite, false);
            Put(xml, "portread", portRead != nullptr ? portRead : "", false);
        }
        if (xml.find("<brand>") == std::string::npos)
            xml.insert(xml.find(kClose), BrandWithoutTabs());
    } else {
        xml = Fresh(modelDir, configKey, simModel, addr, port, portRead, portWrite, appSave, devSave);
    }

    COsMem* const mem = g_posmem;
    const size_t blockSize = xml.size() * 2 + 16;
    char* const block = mem != nullptr ? static_cast<char*>(mem->Alloc(blockSize, __FILE__, __LINE__)) : nullptr;
    if (block == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return nullptr;
    }
    std::memset(block, 0, blockSize);
    const std::string encoded = "--identityb64=" + Base64Encode(xml);
    CopyOut(block, blockSize, encoded);
    return block;
}
