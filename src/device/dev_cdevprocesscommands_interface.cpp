// interfaceopen and its static-address variant: find the scanner, relay, and report the resource, the
// simulation lists and the inquiry.
#include <cstring>
#include <memory>
#include <string>

#include "device/dev_cdevio.h"
#include "device/dev_cdevprocesscommands.h"
#include "device/dev_cdevprocesscommands_block.h"
#include "device/dev_cdevprocesscommands_text.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosusbopen.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Answers interfaceopen in one of two ways, chosen by whether a static address was collected. The
// enter handler empties the address and ports, the sub-element handlers fill them, and the exit
// handler acts on them, so they have to run in that order. Without an address it searches for a
// scanner, relays the element, and then rebuilds the shared task builder after copying out what
// the relay left there. With an address it only asks the USB layer what is found there and reports
// that list.
constexpr size_t kDiscovered = 4096;
constexpr size_t kLongText = 512;
// The relay looks for this exact text, so a switch written with blanks around the word does not
// count as one-time and goes out unchanged.
constexpr const char* kSimOnce = "<simulation>once</simulation>";
constexpr const char* kSimTrue = "<simulation>true</simulation>";

// What the search fills besides the open settings.
struct FoundFlatbed
{
    // An empty folder stands for "no flatbed found", and the reply then leaves out reportresource.
    char szFolder[kDevText] = "";
    char szType[kDevText] = "";
    char szDeviceFile[kLongText] = "";
    char szFriendlyName[kLongText] = "";
    char szSerialNumber[kDevText] = "";
};

void CopyPort(char (&a_szTarget)[kDevPortText], const OsXmlCallback* a_posxmlcallback)
{
    // sizeof gives the array's size here only because the parameter is a reference to an array;
    // with a plain pointer it would give the size of the pointer.
    COsString::SStrCpy(a_szTarget, sizeof a_szTarget,
                       a_posxmlcallback->szData != nullptr ? a_posxmlcallback->szData : "");
}

// One element per simulation model of a group (and type), with the default flag for TWAIN callers.
void AddSimModels(CDevIO& a_devio, COsXmlTask& a_builder, const char* a_szGroup, const char* a_szType,
                  const char* a_szElement, bool a_blDefaults)
{
    char model[kDevText] = "";
    bool isDefault = false;
    // Every call fills model and isDefault afresh. Any status other than success ends the walk, so
    // an error looks the same as the end of the list, and a group without models adds nothing.
    for (EOSSTS status = a_devio.FindFirstSimModel(a_szGroup, a_szType, model, sizeof model, &isDefault);
         status == OS_STS_SUCCESS;
         status = a_devio.FindNextSimModel(a_szGroup, a_szType, model, sizeof model, &isDefault)) {
        a_builder.AddArgument(a_szElement, model);
        // The flag is a sibling placed right after its model, not a part of it, so the order of
        // these two calls is what ties them together.
        if (a_blDefaults)
            a_builder.AddArgument("simdefault", isDefault ? 1 : 0);
    }
}

// The flatbeds that the model's device configuration lists as usable through its feeder.
void AddFlatbedsViaAdf(COsXmlTask& a_builder)
{
    // The buffer belongs to the caller and goes back through g_posmem.
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    if (config == nullptr)
        return;
    // The section is copied into a string, which lets the configuration be freed before the parse
    // and leaves one place to free it.
    const std::string part = DevContentOf(config, "flatbedviaadf");
    if (g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    size_t at = 0;
    // Each search resumes at the end tag of the previous device. With
    // "<device>A</device><device>B" the first block is read, and the second, having no end tag,
    // ends the loop.
    for (size_t start = part.find("<device>"); start != std::string::npos; start = part.find("<device>", at)) {
        const size_t end = part.find("</device>", start);
        if (end == std::string::npos)
            break;
        at = end;
        const std::string model = DevContentOf(std::string_view(part).substr(start, end - start), "model");
        // A device without a model, or with a name of kDevText characters or more, is skipped and
        // the walk goes on.
        if (!model.empty() && model.size() < kDevText)
            a_builder.AddArgument("simflatbed", model.c_str());
    }
}

// The reply of interfaceopen: the flatbed resource, the simulation lists and the answer's own simulate and
// inquiry, taken from whatever the relay left in the builder.
void ReplyInterfaceopen(CDevData& a_data, CDevIO& a_devio, const char* a_szWord, const FoundFlatbed& a_flatbed)
{
    COsXmlTask& builder = *a_data.GetXmlTask();
    // Both pieces have to be copied out before Clear, since they live in the same builder that the
    // reply is then written into.
    const std::string text = builder.GetTaskBuffer();
    const std::string simulate = DevContentOf(text, "simulate");
    const std::string inquiry = DevContentOf(text, "reportinquiry");

    builder.Clear();
    builder.StartTask(a_data.GetTaskId(), a_data.GetReplyId(), a_szWord, nullptr);
    if (a_flatbed.szFolder[0] != '\0') {
        builder.StartCommand("reportresource", 1);
        builder.AddArgument("flatbed", a_flatbed.szFolder);
        builder.StartCommand("resource", 2);
        builder.AddArgument("devicetype", a_flatbed.szType);
        builder.AddArgumentSafe("devicefilename", a_flatbed.szDeviceFile);
        builder.FinalizeCommand("resource");
        builder.FinalizeCommand("reportresource");
    }
    builder.StartCommand("reportinterfaceopen", 1);
    builder.StartCommand("simulate", 2);
    // Written before the relay's own simulate content, which is appended after the model lists;
    // when the relay left none, this is the only simulation value in the reply.
    builder.AddArgument("simulation", "false");
    const bool twain = g_poslog != nullptr && g_poslog->GetIsTWAIN() != 0;
    AddSimModels(a_devio, builder, "models", nullptr, "simmodel", twain);
    AddSimModels(a_devio, builder, "flatbed", "flatbedaccessory", "simflatbed", false);
    AddFlatbedsViaAdf(builder);
    AddSimModels(a_devio, builder, "flatbed", "flatbedintegrated", "simflatbedintegrated", false);
    builder.AddPassThrough(simulate.c_str(), simulate.size(), 0);
    builder.FinalizeCommand("simulate");
    builder.FinalizeCommand("reportinterfaceopen");
    if (!inquiry.empty()) {
        builder.StartCommand("reportinquiry", 1);
        builder.AddPassThrough(inquiry.c_str(), inquiry.size(), 0);
        builder.FinalizeCommand("reportinquiry");
    }
    builder.FinalizeTask();
    // The adds above are not checked one by one; this single test after FinalizeTask covers them,
    // and a reply that failed is replaced by a "fail" report.
    if (builder.IsError(true)) {
        OS_LOG_ERROR("The <interfaceopen> reply does not fit...");
        a_data.CreateReportStatus("fail");
    }
}

} // namespace

EOSSTS CDevProcessCommands::EnterInterfaceopen(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // The block outlives a request. An address left from an earlier interfaceopen would send this
    // one down the static-address path in ExitInterfaceopen.
    m_pblock->szStaticAddress[0] = '\0';
    m_pblock->szLockPortOut[0] = '\0';
    m_pblock->szLockPortIn[0] = '\0';
    m_pblock->szEventPortIn[0] = '\0';
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitTaskInterfaceopenStaticipIpdns(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // A missing or empty value leaves the address empty, and interfaceopen then does the normal
    // device search.
    COsString::SStrCpy(m_pblock->szStaticAddress, sizeof m_pblock->szStaticAddress,
                       a_posxmlcallback->szData != nullptr ? a_posxmlcallback->szData : "");
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitTaskInterfaceopenStaticipLockportout(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CopyPort(m_pblock->szLockPortOut, a_posxmlcallback);
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitTaskInterfaceopenStaticipLockportin(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CopyPort(m_pblock->szLockPortIn, a_posxmlcallback);
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitTaskInterfaceopenStaticipEventportin(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CopyPort(m_pblock->szEventPortIn, a_posxmlcallback);
    return OS_STS_SUCCESS;
}

// The return value tells only that the query was made, because the result of the USB call is not
// passed on. Callers judge by a_szOut, which is zeroed before anything else can fail, so an empty
// string means that nothing was reported.
EOSSTS CDevProcessCommands::DiscoverStaticipModel(const char* a_szAddress, const char* a_szLockPortOut,
                                                  const char* a_szLockPortIn, const char* a_szEventPortIn,
                                                  char* a_szOut, uint32_t a_u32Out)
{
    if (a_szOut == nullptr || a_u32Out == 0)
        return OS_STS_FAIL;
    std::memset(a_szOut, 0, a_u32Out);
    COsUsb* usb = OS_NEW(COsUsb);
    if (usb == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    usb->DiscoverStaticipModel(a_szAddress, a_szLockPortOut, a_szLockPortIn, a_szEventPortIn, a_szOut, a_u32Out);
    OS_DELETE(usb);
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitInterfaceopen(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // The address alone picks this path; ports sent without an address have no effect.
    if (m_pblock->szStaticAddress[0] != '\0')
        return ReplyStaticipModel();

    CDevProcessCommandsBlock& block = *m_pblock;
    CDevData& data = *block.pdevdata;
    auto open = std::make_unique<OsUsbOpen>();
    // Clearing by bytes is valid only while OsUsbOpen stays a plain structure; a member with a
    // constructor of its own would be overwritten.
    std::memset(open.get(), 0, sizeof *open);
    FoundFlatbed flatbed;
    EOSUSBVERSION version{};
    const EOSSTS found = block.pdevio->FindDevices(
        open.get(), flatbed.szFolder, sizeof flatbed.szFolder, flatbed.szType, sizeof flatbed.szType,
        flatbed.szDeviceFile, sizeof flatbed.szDeviceFile, flatbed.szFriendlyName, sizeof flatbed.szFriendlyName,
        flatbed.szSerialNumber, sizeof flatbed.szSerialNumber, &version, data.GetDeviceFilename());

    // Standalone use answers "success" whatever the search found. Otherwise the element is relayed
    // when the search succeeded or came to the end of its list, and any other search error keeps
    // "fail" with no relay at all.
    const char* word = "fail";
    if (data.IsStandalone()) {
        word = "success";
    } else if (found == OS_STS_SUCCESS || found == OS_STS_ENDOFLIST) {
        // A failure here means that no default model was found and a "fail" report has already
        // been made, so the full reply must not be written over it.
        if (const EOSSTS relayed = RelayInterfaceopen(a_posxmlcallback); relayed != OS_STS_SUCCESS)
            return relayed;
        // A device manager's refusal does not come back as a return value, so the word is taken
        // from the status that the relay stored.
        word = GetLastDeviceManagerStatus() != DEV_STS_SUCCESS ? "fail" : "success";
    }
    // Also runs for "fail", so the caller gets the simulation lists even when no scanner could be
    // opened.
    ReplyInterfaceopen(data, *block.pdevio, word, flatbed);
    return OS_STS_SUCCESS;
}

// Only what the network scanner at the address says it is; nothing is opened or relayed.
EOSSTS CDevProcessCommands::ReplyStaticipModel()
{
    CDevProcessCommandsBlock& block = *m_pblock;
    CDevData& data = *block.pdevdata;
    char discovered[kDiscovered];
    // The return value is not needed: on failure the buffer is an empty string, and the reply is a
    // "success" with an empty device list.
    DiscoverStaticipModel(block.szStaticAddress, block.szLockPortOut, block.szLockPortIn, block.szEventPortIn,
                          discovered, sizeof discovered);
    std::string list = discovered;
    // The list may come with or without its wrapper, and reportdevicelist takes the wrapper's
    // place: "<devicelist><device>X</device></devicelist>" is passed on as "<device>X</device>".
    if (list.find("<devicelist>") != std::string::npos)
        list = DevContentOf(list, "devicelist");
    COsXmlTask& builder = *data.GetXmlTask();
    builder.Clear();
    builder.StartTask(data.GetTaskId(), data.GetReplyId(), "success", nullptr);
    builder.StartCommand("reportdevicelist", 1);
    builder.AddPassThrough(list.c_str(), list.size(), 0);
    builder.FinalizeCommand("reportdevicelist");
    builder.FinalizeTask();
    return OS_STS_SUCCESS;
}

// The element as it came, or, for a one-time simulation, with the default model and simulation switched on.
EOSSTS CDevProcessCommands::RelayInterfaceopen(OsXmlCallback* a_posxmlcallback)
{
    CDevProcessCommandsBlock& block = *m_pblock;
    const char* const content = a_posxmlcallback->szData != nullptr ? a_posxmlcallback->szData : "";
    // A failed relay shows in the last device-manager status, which picks the reply's word.
    if (std::strstr(content, kSimOnce) == nullptr) {
        (void)SendDeviceManagerCommand(a_posxmlcallback, nullptr);
        return OS_STS_SUCCESS;
    }

    std::string changed = content;
    // Only an element that names a model gets the default one; without simmodel just the switch is
    // changed.
    if (const size_t cut = changed.find("<simmodel>"); cut != std::string::npos) {
        char model[kDevText] = "";
        if (!DefaultSimModel(model, sizeof model)) {
            OS_LOG_ERROR("Error - could not get simulation model name...");
            CreateReportStatus(DEV_STS_FAIL);
            return OS_STS_FAIL;
        }
        // With default model M, "<simmodel>X</simmodel><simulation>once</simulation>" becomes
        // "<simmodel>M</simmodel><simulation>true</simulation>" after the replacement below. If
        // the end tag is missing, everything after the opening tag is dropped and the element is
        // closed here.
        const size_t rest = changed.find("</simmodel>", cut);
        std::string tail = rest != std::string::npos ? changed.substr(rest) : std::string("</simmodel>");
        changed = changed.substr(0, cut) + "<simmodel>" + model + tail;
    }
    // The cut above may have taken the switch with it, when it stood inside the model element.
    if (const size_t once = changed.find(kSimOnce); once != std::string::npos)
        changed.replace(once, std::strlen(kSimOnce), kSimTrue);
    // The terminator needs a byte too, so the longest text that fits is 131071 characters. Success
    // is returned on purpose: ExitInterfaceopen then reads the stored status and builds its usual
    // reply with the word "fail".
    if (changed.size() >= kDevContent) {
        block.u32LastStatus = DEV_STS_FAIL;
        return OS_STS_SUCCESS;
    }
    // The relay writes this text into its task before it uses the same buffer for the elements of
    // the answer, so the two uses do not collide.
    std::memcpy(block.pszContent.get(), changed.c_str(), changed.size() + 1);
    (void)SendDeviceManagerCommand(a_posxmlcallback->szName, block.pszContent.get(), nullptr);
    return OS_STS_SUCCESS;
}

// The default simulation model of group "models", or the first one when none is marked.
bool CDevProcessCommands::DefaultSimModel(char* a_szModel, unsigned int a_uModel)
{
    CDevIO& devio = *m_pblock->pdevio;
    bool isDefault = false;
    // Tells the caller that there is no model at all; a list without a marked default still yields
    // a name.
    if (devio.FindFirstSimModel("models", nullptr, a_szModel, a_uModel, &isDefault) != OS_STS_SUCCESS)
        return false;
    // Each further find overwrites a_szModel, so the first name is kept aside. For A, B with B
    // marked the result is B; with none marked the walk runs out and A is put back.
    const std::string first = a_szModel;
    while (!isDefault) {
        if (devio.FindNextSimModel("models", nullptr, a_szModel, a_uModel, &isDefault) != OS_STS_SUCCESS) {
            COsString::SStrCpy(a_szModel, a_uModel, first.c_str());
            break;
        }
    }
    return true;
}
