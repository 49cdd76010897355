// The operator panel as the .buttons file describes it: the panel picture and the list of buttons that the
// registration sends.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_panel.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr const char* kPlaceholder = "@@@DISPLAYIMAGE@@@";
constexpr size_t kButtonTextField = 2048;

// A picture file in URL-safe Base64, in a buffer of twice its length plus spare bytes; null when it cannot be read
// or does not fit. The descriptor was opened with the rights of the user whose file named it.
char* EncodeFile(const OsFd& fd, size_t spare)
{
    std::string content;
    if (!fd || !OsReadAll(fd.Get(), content))
        return nullptr;
    const size_t length = content.size();
    const size_t size = length * 2 + spare;
    char* encoded = size <= INT32_MAX ? static_cast<char*>(OS_MEM_ALLOC(size)) : nullptr;
    int count = 0;
    if (encoded != nullptr && COsMem::ConvertToBase64(encoded, static_cast<int>(size), &count, content.data(),
                                                      static_cast<int>(length), true) != OS_STS_SUCCESS) {
        OS_MEM_FREE(encoded);
        encoded = nullptr;
    }
    return encoded;
}

char* CopyText(const char* text)
{
    const size_t length = std::strlen(text);
    auto* const copy = static_cast<char*>(OS_MEM_ALLOC(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

std::string AvatarPath(const std::string& userName)
{
    const char* const root =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYSHARED) : nullptr;
    std::string path = root != nullptr ? root : "";
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "qescannerservice/avatars/" + userName + ".png";
}

void FreeImage(OsUsbHttpButton& button)
{
    OS_MEM_FREE(button.image);
    button.image = nullptr;
}

} // namespace

std::string OsUsbHttpPercentEncode(const char* text, size_t field)
{
    const size_t length = std::strlen(text);
    // Three bytes for each byte and the NUL: what needs more gives an empty member.
    if (length * 3 + 1 > field)
        return "";
    std::string out(field, '\0');
    int count = 0;
    if (COsMem::ConvertToUri(out.data(), static_cast<int>(field), &count, text, static_cast<int>(length)) !=
        OS_STS_SUCCESS)
        return "";
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string OsUsbHttpButtonJson(const OsUsbHttpButton& button)
{
    return "{\"ButtonNumber\":\"" + std::to_string(button.number) + "\",\"Text\":\"" +
           OsUsbHttpPercentEncode(button.text, kButtonTextField) + "\",\"PaperSource\":\"" + button.paperSource +
           "\",\"OcpGraphicLocation\":\"" + button.graphicLocation + "\",\"Image\":\"" +
           (button.image != nullptr ? button.image : "") + "\"}";
}

void COsUsbHttpImpl::BuildPanelPicture()
{
    OS_MEM_FREE(panel.displayImageBase64);
    panel.displayImageBase64 = nullptr;
    if (panel.displayImageFile[0] != '\0' && std::strstr(panel.displayImageFile, ".png") != nullptr) {
        panel.displayImageBase64 = EncodeFile(OsOpenNamedFile(panel.displayImageFile, panel.namer), 16);
        if (panel.displayImageBase64 != nullptr)
            OS_LOG_DEBUG("user image from registercallback caller...");
    }
    if (panel.displayImageBase64 == nullptr || panel.displayImageBase64[0] == '\0') {
        OS_MEM_FREE(panel.displayImageBase64);
        const std::string userName = UserName();
        panel.displayImageBase64 = EncodeFile(OsOpenUsersFile(AvatarPath(userName).c_str(), userName), 0);
        if (panel.displayImageBase64 != nullptr)
            OS_LOG_DEBUG("user image from username.png file...");
    }
    if (panel.displayImageBase64 == nullptr || panel.displayImageBase64[0] == '\0') {
        OS_LOG_DEBUG("user image not found...<%s>", panel.displayImageFile);
        OS_MEM_FREE(panel.displayImageBase64);
        panel.displayImageBase64 = CopyText(kPlaceholder);
    }
}

EOSSTS COsUsbHttpImpl::ExitOcpbuttons(OsXmlCallback*)
{
    BuildPanelPicture();
    OS_MEM_FREE(panel.eventButtonsJson);
    panel.eventButtonsJson = nullptr;
    // Sized from its parts, so that no button or picture is ever cut.
    std::string list = "\"EventButtons\":[";
    bool first = true;
    for (uint32_t number = 1; number < OS_USBHTTP_BUTTONS; ++number) {
        OsUsbHttpButton& button = panel.buttons[number];
        if (button.number == 0 || button.number > panel.maxButtons) {
            OS_LOG_DEBUG("Skipping #%u: no data...%u", number, button.number);
        } else if (!COsFile::Exists(button.program)) {
            OS_LOG_DEBUG("Skipping #%u: missing program...%u <%s>", number, button.number, button.program);
        } else {
            if (!first)
                list += ",";
            first = false;
            list += OsUsbHttpButtonJson(button);
        }
        FreeImage(button);
    }
    list += "]";
    if (list.find("ButtonNumber") == std::string::npos)
        list.clear();
    panel.eventButtonsJson = CopyText(list.c_str());
    if (panel.eventButtonsJson == nullptr)
        OS_LOG_ERROR("OsMemAlloc failed...");
    return OS_STS_SUCCESS;
}

bool COsUsbHttpImpl::UpdateOcp(bool cancelPoll)
{
    OS_LOG_DEBUG("event>>> COsUsbHttp::UpdateOcp(%d)", cancelPoll);
    monitor.pushNeeded = true;
    if (cancelPoll) {
        std::lock_guard guard(objectLock);
        if (network.requestSocket != nullptr)
            network.requestSocket->HttpCancel(false);
    }
    return true;
}

EOSSTS COsUsbHttp::UpdateOcpLaunchpad(void* fileMonitor)
{
    OsFileMonitorEvent event{};
    if (COsUsbHttp* const owner = OsUsbHttpWatchOwner(fileMonitor, event))
        owner->UpdateOcp(true);
    return OS_STS_SUCCESS;
}
