// The panel-button file: setocpbuttons writes the model's .buttons file, getocpbuttons reads it back.
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent.h"
#include "device/dev_cdevdeviceevent_block.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosxmltask.h"
#include "runtime/os_costhread_owner.h"
#include "runtime/os_base_log.h"

namespace {

constexpr size_t kPaperSource = 32;
constexpr size_t kGraphicLocation = 32;
// The file's readers take at most this many characters.
constexpr size_t kButtonFileMax = 65535;
constexpr int32_t kFileTimeout = 10000;

std::string ButtonsPath()
{
    char path[512] = "";
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
    return path;
}

// Nothing that does not fit is cut: the whole task is refused instead.
void CopyChecked(std::string& a_szTarget, const OsXmlCallback* a_posxmlcallback, size_t a_sizetWidth,
                 std::string& a_szTooLong, const char* a_szName)
{
    const char* const text = DevEventContent(a_posxmlcallback);
    if (std::strlen(text) >= a_sizetWidth) {
        if (a_szTooLong.empty())
            a_szTooLong = a_szName;
        return;
    }
    a_szTarget = text;
}

bool IsKept(const CDevDeviceEventButton& a_button, int a_iSlot)
{
    if (a_button.iNumber < 1 || a_button.iNumber > kDevEventButtons || a_button.szProgram.empty() ||
        a_button.szOwner.empty()) {
        OS_LOG_DEBUG("Skipping #%d: no data...%d <%s> <%s>", a_iSlot, a_button.iNumber, a_button.szProgram.c_str(),
                     a_button.szOwner.c_str());
        return false;
    }
    if (!COsFile::Exists(a_button.szProgram.c_str())) {
        OS_LOG_DEBUG("Skipping #%d: program not found...<%s>", a_button.iNumber, a_button.szProgram.c_str());
        return false;
    }
    if (a_button.szOwner != "any" && !COsFile::Exists(a_button.szOwner.c_str())) {
        OS_LOG_DEBUG("Skipping #%d: owner not found...<%s>", a_button.iNumber, a_button.szOwner.c_str());
        return false;
    }
    return true;
}

void AppendButton(std::string& a_szText, const CDevDeviceEventButton& a_button)
{
    a_szText += "\t\t<button>\n\t\t\t<buttonnumber>" + std::to_string(a_button.iNumber) + "</buttonnumber>\n";
    a_szText += "\t\t\t<text><![CDATA[" + a_button.szText + "]]></text>\n";
    a_szText += "\t\t\t<papersource>" + a_button.szPaperSource + "</papersource>\n";
    a_szText += "\t\t\t<filename><![CDATA[" + a_button.szFileName + "]]></filename>\n";
    a_szText += "\t\t\t<ocpgraphiclocation>" + a_button.szGraphicLocation + "</ocpgraphiclocation>\n";
    a_szText += "\t\t\t<owner><![CDATA[" + a_button.szOwner + "]]></owner>\n";
    a_szText += "\t\t\t<program><![CDATA[" + a_button.szProgram + "]]></program>\n";
    for (const std::string& argument : a_button.aszArgument) {
        if (!argument.empty())
            a_szText += "\t\t\t<argument><![CDATA[" + argument + "]]></argument>\n";
    }
    a_szText += "\t\t</button>\n";
}

// The file as it is; empty when there is none.
std::string ReadButtonFile(const std::string& a_szPath)
{
    char* existing = nullptr;
    size_t read = 0;
    std::string text;
    if (COsFile::ReadFile(a_szPath.c_str(), &existing, true, 0, &read, kFileTimeout) == OS_STS_SUCCESS &&
        existing != nullptr)
        text.assign(existing, read);
    if (existing != nullptr && g_posmem != nullptr)
        g_posmem->Free(existing, __FILE__, __LINE__);
    return text;
}

// The file's text for the kept buttons in ascending number; empty when no button is kept.
std::string ButtonFileText(const CDevDeviceEventBlock& a_block)
{
    std::string text = "\t<ocpbuttons>\n";
    if (!a_block.szSecurityPin.empty())
        text += "\t\t<securitypin>" + a_block.szSecurityPin + "</securitypin>\n";
    for (int slot = 1; slot <= kDevEventButtons; ++slot) {
        const CDevDeviceEventButton& button = a_block.abutton[size_t(slot - 1)];
        if (IsKept(button, slot))
            AppendButton(text, button);
    }
    text += "\t</ocpbuttons>";
    if (text.find("</button>") == std::string::npos)
        text.clear();
    return text;
}

} // namespace

EOSSTS CDevDeviceEvent::EnterSetocpbuttons(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->szSecurityPin.clear();
    m_pblock->szTooLong.clear();
    m_pblock->abutton.fill(CDevDeviceEventButton{});
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitSetocpbuttonsSecuritypin(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CopyChecked(m_pblock->szSecurityPin, a_posxmlcallback, kDevEventPin, m_pblock->szTooLong, "securitypin");
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::EnterSetocpbuttonsButton(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->button = CDevDeviceEventButton{};
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitSetocpbuttonsButtonButtonnumber(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->button.iNumber = int32_t(std::strtol(DevEventContent(a_posxmlcallback), nullptr, 10));
    return OS_STS_SUCCESS;
}

#define DEV_EVENT_BUTTON_TEXT(Handler, Member, Width, Name)                                                            \
    EOSSTS CDevDeviceEvent::Handler(OsXmlCallback* a_posxmlcallback)                                                   \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        CopyChecked(m_pblock->button.Member, a_posxmlcallback, Width, m_pblock->szTooLong, Name);                      \
        return OS_STS_SUCCESS;                                                                                         \
    }
DEV_EVENT_BUTTON_TEXT(ExitSetocpbuttonsButtonText, szText, kDevEventText, "text")
DEV_EVENT_BUTTON_TEXT(ExitSetocpbuttonsButtonPapersource, szPaperSource, kPaperSource, "papersource")
DEV_EVENT_BUTTON_TEXT(ExitSetocpbuttonsButtonFilename, szFileName, kDevEventPath, "filename")
DEV_EVENT_BUTTON_TEXT(ExitSetocpbuttonsButtonOcpgraphiclocation, szGraphicLocation, kGraphicLocation,
                      "ocpgraphiclocation")
DEV_EVENT_BUTTON_TEXT(ExitSetocpbuttonsButtonOwner, szOwner, kDevEventPath, "owner")
DEV_EVENT_BUTTON_TEXT(ExitSetocpbuttonsButtonProgram, szProgram, kDevEventPath, "program")
#undef DEV_EVENT_BUTTON_TEXT

EOSSTS CDevDeviceEvent::ExitSetocpbuttonsButtonArgument(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    std::string value;
    CopyChecked(value, a_posxmlcallback, kDevEventPath, m_pblock->szTooLong, "argument");
    if (value.empty())
        return OS_STS_SUCCESS;
    for (std::string& slot : m_pblock->button.aszArgument) {
        if (slot.empty()) {
            slot = value;
            return OS_STS_SUCCESS;
        }
    }
    OS_LOG_ALWAYS("Ran out of room for arguments...");
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitSetocpbuttonsButton(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    const int32_t number = m_pblock->button.iNumber;
    if (number >= 1 && number <= kDevEventButtons)
        m_pblock->abutton[size_t(number - 1)] = m_pblock->button;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitSetocpbuttons(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    const std::string path = ButtonsPath();
    if (!block.szTooLong.empty()) {
        // The name of the field only: the PIN itself never reaches the log.
        OS_LOG_ERROR("Value too long...<%s>", block.szTooLong.c_str());
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    const std::string previous = ReadButtonFile(path);
    const std::string text = ButtonFileText(block);
    if (text.size() > kButtonFileMax) {
        OS_LOG_ERROR("Button file too long...<%s> %d", path.c_str(), int(text.size()));
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    if (text.empty()) {
        const char* const model =
            g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL) : nullptr;
        if (!COsCfg::UseLegacyButtons(model != nullptr ? model : "") && COsFile::Exists(path.c_str()))
            COsFile::Delete(path.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    } else if (text == previous) {
        // The texts themselves: a sum misses a PIN whose digits only moved.
        OS_LOG_DEBUG("Checksums match, no need to update the button file...<%s> <%s>", path.c_str(),
                     DevRedactForLog(text).c_str());
    } else {
        OS_LOG_DEBUG("Updating the button file...<%s> <%s>", path.c_str(), DevRedactForLog(text).c_str());
        if (OsWriteNamingFile(path.c_str(), text, kFileTimeout) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Write failed...<%s>", path.c_str());
            AnswerCanned(COsXmlTask::ReportStatusFail());
            return OS_STS_SUCCESS;
        }
    }
    AnswerCanned(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitGetocpbuttons(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    const std::string path = ButtonsPath();
    if (block.szButtonFile != nullptr && g_posmem != nullptr)
        g_posmem->Free(block.szButtonFile, __FILE__, __LINE__);
    block.szButtonFile = nullptr;
    size_t read = 0;
    const EOSSTS status = COsFile::ReadFile(path.c_str(), &block.szButtonFile, true, 0, &read, kFileTimeout);
    if (status != OS_STS_SUCCESS || block.szButtonFile == nullptr) {
        OS_LOG_ERROR("OsFileReadFile failed...%d <%s>", int(status), path.c_str());
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    std::string inner = DevEventElement(std::string_view(block.szButtonFile, read), "ocpbuttons");
    if (const size_t last = inner.rfind('>'); last != std::string::npos)
        inner.resize(last + 1);
    if (const size_t tab = inner.find('\t'); tab != std::string::npos)
        inner.erase(0, tab);
    COsString::SStrCpy(block.szButtonFile, read + 1, inner.c_str());
    // A text the builder could not hold is no success.
    if (!AnswerElement("ocpbuttons", inner))
        OS_LOG_ERROR("Button file does not fit the reply...<%s>", path.c_str());
    return OS_STS_SUCCESS;
}
