// sessionbegin (open and lock, relay, report the configuration), getconfig, getversionuser and querysupport.
#include <cstring>
#include <string>

#include "device/dev_cdevio.h"
#include "device/dev_cdevprocesscommands.h"
#include "device/dev_cdevprocesscommands_block.h"
#include "device/dev_cdevprocesscommands_text.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosusbfind.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"

namespace {

// Opens a session and answers questions about the configuration, the version and the supported
// features. For sessionbegin the device must be open and locked before the device manager is told,
// and it is closed again if the device manager refuses. Replies are written into one shared task
// builder, which the relay also uses, so whatever is wanted from a relayed answer has to be taken
// out before the builder is cleared. For querysupport the extra data is instead added by a
// callback while the relay is still writing the reply.
constexpr size_t kSessionText = 512;
constexpr size_t kFlatbedType = 128;

// The words serve as search keys in the device configuration, so they have to match its spelling.
// A null result stands for a wire with no word, and querysupport then fails.
const char* WireElement(EOSUSBWIRE a_eosusbwire)
{
    switch (a_eosusbwire) {
    case OS_USBWIRE_USB:
        return "usb";
    case OS_USBWIRE_ETHER:
        return "ether";
    case OS_USBWIRE_WIFI:
        return "wifi";
    case OS_USBWIRE_1394:
        return "1394";
    case OS_USBWIRE_STATICIP:
        return "staticip";
    default:
        return nullptr;
    }
}

} // namespace

EOSSTS CDevProcessCommands::EnterSessionbegin(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Without this, a sessionbegin that names no device would reuse the file name of an earlier
    // request.
    m_pblock->pdevdata->SetDeviceFilename("");
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitSessionbegin(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevProcessCommandsBlock& block = *m_pblock;
    CDevData& data = *block.pdevdata;
    CDevIO& devio = *block.pdevio;
    // An empty name means that there is no callback to register. Registration comes before the
    // open, so the callback is already in place when the device opens, and its result does not
    // stop the session.
    if (data.GetCallbackName()[0] != '\0')
        devio.RegisterCallback(data.GetCallbackName(), data.GetFunctionPtr(), data.GetUserArgumentPtr());

    switch (const EOSSTS opened = devio.OpenAndLockDevice()) {
    case OS_STS_SUCCESS:
        break;
    case OS_STS_BUSY: // the open has closed again
        CreateReportStatus(DEV_STS_BUSY);
        return OS_STS_SUCCESS;
    default:
        devio.CloseAndUnlockDevice();
        // The reason for the failure goes into the reply, while the method itself returns success;
        // only "notowner" is kept apart from the general "fail".
        CreateReportStatus(opened == OS_STS_NOTOWNER ? DEV_STS_NOTOWNER : DEV_STS_FAIL);
        return OS_STS_SUCCESS;
    }

    // The format below pastes the text straight into markup, so the serial number has to go
    // through DevElementSafe first.
    const std::string serial = DevElementSafe(devio.GetSerialNumber());
    char session[kSessionText] = "";
    COsString::SStrPrintf(
        session, sizeof session,
        "\n\t\t<monitorbuttonevents>%s</monitorbuttonevents>\n\t\t<eolmode>%s</eolmode>\n\t\t<language>%s"
        "</language>\n\t\t<serialnumber>%s</serialnumber>\n",
        data.GetMonitorButtonEvents() ? "true" : "false", data.GetEolMode(), data.GetLanguage(), serial.c_str());
    // The resource element is optional and is appended only when a model was given.
    if (data.GetResourceModel()[0] != '\0')
        COsString::SStrCatf(
            session, sizeof session,
            "\t\t<resource>\n\t\t\t<model>%s</model>\n\t\t\t<devicetype>%s</devicetype>\n\t\t</resource>\n",
            data.GetResourceModel(), data.GetResourceDeviceType());
    // Standalone use ends here with the device open and locked: nothing is relayed, and the reply
    // is a bare "success" without the configuration.
    if (data.IsStandalone()) {
        CreateReportStatus(DEV_STS_SUCCESS);
        return OS_STS_SUCCESS;
    }
    (void)SendDeviceManagerCommand("sessionbegin", session, nullptr);
    // Covers a refusal by the device manager as well as a failed relay. The device is released
    // before the reply, which then carries the status word that was stored.
    if (const EDEVSTS status = GetLastDeviceManagerStatus(); status != DEV_STS_SUCCESS) {
        devio.CloseAndUnlockDevice();
        CreateReportStatus(status);
        return OS_STS_SUCCESS;
    }
    // Replaces the device manager's own answer in the builder with the scanner's model, wire and
    // serial number.
    ReplyConfig(devio.GetModel());
    return OS_STS_SUCCESS;
}

// "success" with the scanner's model, wire and serial number.
void CDevProcessCommands::ReplyConfig(const char* a_szModel)
{
    CDevProcessCommandsBlock& block = *m_pblock;
    CDevData& data = *block.pdevdata;
    COsXmlTask& builder = *data.GetXmlTask();
    // Allows for a missing device I/O object: the wire then comes from the request data and the
    // serial number is empty.
    const char* const wire = block.pdevio != nullptr ? block.pdevio->GetWire() : data.GetWire();
    const std::string serial = DevElementSafe(block.pdevio != nullptr ? block.pdevio->GetSerialNumber() : "");
    builder.Clear();
    builder.StartTask(data.GetTaskId(), data.GetReplyId(), "success", nullptr);
    builder.StartCommand("reportconfig", 1);
    builder.AddArgument("model", a_szModel != nullptr ? a_szModel : "");
    builder.AddArgument("wire", wire != nullptr ? wire : "");
    builder.AddArgument("serialnumber", serial.c_str());
    builder.FinalizeCommand("reportconfig");
    builder.FinalizeTask();
}

EOSSTS CDevProcessCommands::ExitGetconfig(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevData& data = *m_pblock->pdevdata;
    // Compared before the id is emptied, as the result would otherwise be false for every request.
    const bool model = std::strcmp(data.GetLexiconId(), "model") == 0;
    // An id is the request's own: the next getconfig without one must not see it.
    data.SetLexiconId("");
    if (model) {
        // The model comes from the stored data, not from the device I/O as in sessionbegin.
        ReplyConfig(data.GetModelName());
        return OS_STS_SUCCESS;
    }
    return SendDeviceManagerCommand(a_posxmlcallback, nullptr);
}

EOSSTS CDevProcessCommands::ExitGetversionuser(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevProcessCommandsBlock& block = *m_pblock;
    CDevData& data = *block.pdevdata;
    COsXmlTask& builder = *data.GetXmlTask();
    // The return value matters here because the rebuilt answer is taken apart below; a failed
    // relay leaves nothing to read a version from.
    if (SendDeviceManagerCommand(a_posxmlcallback, nullptr) != OS_STS_SUCCESS) {
        CreateReportStatus(DEV_STS_FAIL);
        return OS_STS_FAIL;
    }
    COsXml& xml = *block.posxml;
    // The relay has already freed its document, so the reply it wrote into the builder is parsed
    // again. This has to come before builder.Clear.
    if (const EOSSTS status = xml.DocumentLoad(builder.GetTaskBuffer()); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Fail to DocumentLoad...%d", int(status));
        CreateReportStatus(DEV_STS_FAIL);
        return OS_STS_FAIL;
    }
    char* const content = block.pszContent.get();
    // A relayed answer that holds only a status is not an error; the content stays empty and the
    // reply reports versiondevice alone.
    content[0] = '\0';
    // The element that follows reportstatus.
    if (xml.NodeChild() != OS_STS_SUCCESS || xml.NodeSibling() != OS_STS_SUCCESS ||
        xml.NodeGetContent(content, int32_t(kDevContent), true) != OS_STS_SUCCESS)
        content[0] = '\0';
    // The wanted text is now in the content buffer, so both the document and the builder can be
    // given up.
    xml.DocumentFree();
    builder.Clear();
    builder.StartTask(data.GetTaskId(), data.GetReplyId(), "success", nullptr);
    builder.StartCommand("reportversionuser", 1);
    const char* const version = COsCfg::GetVersion();
    builder.AddArgument("versiondevice", version != nullptr ? version : "");
    // Puts the device manager's entries behind our own: an element holding "<a>1</a>" after the
    // status gives versiondevice followed by "<a>1</a>" inside a single reportversionuser.
    builder.AddPassThrough(content, std::strlen(content), 0);
    builder.FinalizeCommand("reportversionuser");
    builder.FinalizeTask();
    if (builder.IsError(true)) {
        CreateReportStatus(DEV_STS_FAIL);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitQuerysupport(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // The relay calls the handler for each element after reportstatus, when its content is written
    // but its end tag is not. What the handler adds therefore lands inside that element, and a
    // failing result turns the whole reply into "fail".
    return SendDeviceManagerCommand(a_posxmlcallback, &CDevProcessCommands::QuerySupportCallback);
}

EOSSTS CDevProcessCommands::QuerySupportCallback(CDevProcessCommands* a_pdevprocesscommands, COsXmlTask* a_posxmltask,
                                                 const char* a_szName, const char* a_szContent)
{
    // Other elements of the answer are left as they are, and success lets the relay go on to the
    // next one.
    if (a_szName == nullptr || std::strcmp(a_szName, "reportinquiry") != 0) {
        OS_LOG_DEBUG("not reportinquiry");
        return OS_STS_SUCCESS;
    }
    CDevIO* const devio = a_pdevprocesscommands->m_pblock->pdevio;
    COsUsb* const usb = devio != nullptr ? devio->GetUsbDevicePtr() : nullptr;
    if (usb == nullptr) {
        OS_LOG_ERROR("no USB pointer");
        return OS_STS_FAIL;
    }
    OsUsbFind device{};
    if (usb->FindFirstDeviceSelection(&device) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("no USB device found");
        return OS_STS_FAIL;
    }
    const char* const wire = WireElement(device.eosusbwire);
    if (wire == nullptr) {
        OS_LOG_ERROR("unrecognized eosusbwire...%d", int(device.eosusbwire));
        return OS_STS_FAIL;
    }
    // An empty text counts as no configuration, but its buffer still has to be freed, hence the
    // second test below.
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    if (config == nullptr || config[0] == '\0') {
        OS_LOG_ERROR("no device config data");
        if (config != nullptr && g_posmem != nullptr)
            g_posmem->Free(config, __FILE__, __LINE__);
        return OS_STS_FAIL;
    }
    // Level 2, because it is nested in the reportinquiry that the relay opened at level 1.
    a_posxmltask->StartCommand("devdevicelist", 2);
    const char* block = nullptr;
    size_t length = 0;
    // Both the model and the wire select the entry. A scanner that is not listed is no error; the
    // element is just left out.
    if (COsXml::FindBlock(&block, &length, config, "devicelist", "device", "model", device.szModelName, wire) ==
        OS_STS_SUCCESS) {
        a_posxmltask->StartCommand("devicelist", 3);
        a_posxmltask->AddPassThrough(block, length, 3);
        a_posxmltask->FinalizeCommand("devicelist");
    }
    // Finds out from the inquiry which flatbed is attached, then looks that name up among those
    // the configuration lists for use through the feeder. If either search fails, flatbedviaadf is
    // left out and the rest still goes out.
    if (COsXml::FindBlock(&block, &length, a_szContent, "inquiryflatbed", "enum", "id", "flatbedtype", "value") ==
        OS_STS_SUCCESS) {
        char type[kFlatbedType] = "";
        // The block is given by pointer and length, while GetContent takes a terminated string, so
        // a copy is made first.
        COsXml::GetContent(std::string(block, length).c_str(), "<value>", "</value>", type, sizeof type);
        if (COsXml::FindBlock(&block, &length, config, "flatbedviaadf", "device", "model", type, nullptr) ==
            OS_STS_SUCCESS) {
            a_posxmltask->StartCommand("flatbedviaadf", 3);
            a_posxmltask->AddPassThrough(block, length, 3);
            a_posxmltask->FinalizeCommand("flatbedviaadf");
        }
    }
    a_posxmltask->FinalizeCommand("devdevicelist");
    // Freed only after the last use of block, which was found by searching this text.
    if (g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    return OS_STS_SUCCESS;
}
