// The .buttons reader: the handlers the dispatcher calls with each element's text while the panel is pushed.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "xml/os_cosxml_content.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr auto TextOf = OsXmlContent;

void ClearButton(OsUsbHttpButton& button)
{
    OS_MEM_FREE(button.image);
    std::memset(&button, 0, sizeof button);
}

// The display string with " - " and the host name when ForceHttpEventAddHostname asks for it.
void AppendHostName(char* target, size_t size)
{
    if (OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEHTTPEVENTADDHOSTNAME, 0) == 0)
        return;
    const char* const host = COsCfg::InfoGetString(OS_CFGINFO_NETWORK_HOSTNAME, 0, false);
    COsString::SStrCatf(target, size, " - %s", host != nullptr ? host : "");
}

} // namespace

EOSSTS COsUsbHttpImpl::EnterOcpbuttons(OsXmlCallback*)
{
    OS_MEM_FREE(panel.eventButtonsJson);
    panel.eventButtonsJson = nullptr;
    OS_MEM_FREE(panel.displayImageBase64);
    panel.displayImageBase64 = nullptr;
    panel.displayImageFile[0] = '\0';
    panel.securityPin[0] = '\0';
    ClearButton(panel.currentButton);
    for (OsUsbHttpButton& button : panel.buttons)
        ClearButton(button);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttpImpl::ExitOcpbuttonsDisplayimage(OsXmlCallback* callback)
{
    OsUsbHttpCopy(panel.displayImageFile, sizeof panel.displayImageFile, TextOf(callback));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttpImpl::ExitOcpbuttonsDisplaystring(OsXmlCallback* callback)
{
    std::lock_guard guard(user.lock);
    OsUsbHttpCopy(user.displayString, sizeof user.displayString, TextOf(callback));
    AppendHostName(user.displayString, sizeof user.displayString);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttpImpl::ExitOcpbuttonsSecuritypin(OsXmlCallback* callback)
{
    OsUsbHttpCopy(panel.securityPin, sizeof panel.securityPin, TextOf(callback));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttpImpl::EnterOcpbuttonsButton(OsXmlCallback*)
{
    ClearButton(panel.currentButton);
    return OS_STS_SUCCESS;
}

// A button of an accepted number replaces any earlier one of that number; any other is dropped with its picture.
EOSSTS COsUsbHttpImpl::ExitOcpbuttonsButton(OsXmlCallback*)
{
    OsUsbHttpButton& current = panel.currentButton;
    const uint32_t number = current.number;
    if (number < 1 || number > panel.maxButtons || number >= OS_USBHTTP_BUTTONS) {
        ClearButton(current);
        return OS_STS_SUCCESS;
    }
    OsUsbHttpButton& stored = panel.buttons[number];
    OS_MEM_FREE(stored.image);
    std::memcpy(&stored, &current, sizeof stored);
    current.image = nullptr;
    ClearButton(current);
    if (stored.image == nullptr)
        stored.image = static_cast<char*>(OS_MEM_ALLOC(1)); // every stored button has a picture text
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttpImpl::ExitOcpbuttonsButtonButtonnumber(OsXmlCallback* callback)
{
    panel.currentButton.number = static_cast<uint32_t>(std::atoi(TextOf(callback)));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttpImpl::ExitOcpbuttonsButtonText(OsXmlCallback* callback)
{
    OsUsbHttpCopy(panel.currentButton.text, sizeof panel.currentButton.text, TextOf(callback));
    return OS_STS_SUCCESS;
}

// Only "adf" ignores letter case: stored files rely on the exact words for the others.
EOSSTS COsUsbHttpImpl::ExitOcpbuttonsButtonPapersource(OsXmlCallback* callback)
{
    const char* const text = TextOf(callback);
    const char* source = "Either";
    if (strcasecmp(text, "adf") == 0) {
        source = "ADF";
    } else if (std::strcmp(text, "flatbed") == 0) {
        source = "Flatbed";
    } else if (std::strcmp(text, "either") != 0) {
        OS_LOG_ERROR("unrecognized papersource...<%s>..using either", text);
    }
    OsUsbHttpCopy(panel.currentButton.paperSource, sizeof panel.currentButton.paperSource, source);
    return OS_STS_SUCCESS;
}

// The picture file in URL-safe Base64; an unreadable file leaves the picture as it is.
EOSSTS COsUsbHttpImpl::ExitOcpbuttonsButtonFilename(OsXmlCallback* callback)
{
    const char* const path = TextOf(callback);
    if (path[0] == '\0')
        return OS_STS_SUCCESS;
    // Read with the rights of the user whose .buttons file names it: no file of root's goes to the scanner.
    const OsFd fd = OsOpenNamedFile(path, panel.namer);
    std::string content;
    if (!fd || !OsReadAll(fd.Get(), content))
        return OS_STS_SUCCESS;
    const size_t length = content.size();
    const size_t size = length * 2 + 16;
    auto* const encoded = size <= INT32_MAX ? static_cast<char*>(OS_MEM_ALLOC(size)) : nullptr;
    int count = 0;
    if (encoded != nullptr && COsMem::ConvertToBase64(encoded, static_cast<int>(size), &count, content.data(),
                                                      static_cast<int>(length), true) == OS_STS_SUCCESS) {
        OS_MEM_FREE(panel.currentButton.image);
        panel.currentButton.image = encoded;
    } else {
        OS_MEM_FREE(encoded);
    }
    return OS_STS_SUCCESS;
}

// Only "leftoftext" ignores letter case, as stored files expect.
EOSSTS COsUsbHttpImpl::ExitOcpbuttonsButtonOcpgraphiclocation(OsXmlCallback* callback)
{
    const char* const text = TextOf(callback);
    const char* location = "Left";
    if (strcasecmp(text, "leftoftext") == 0) {
        location = "Left";
    } else if (std::strcmp(text, "topoftext") == 0) {
        location = "Top";
    } else if (std::strcmp(text, "bottomoftext") == 0) {
        location = "Bottom";
    } else if (std::strcmp(text, "rightoftext") == 0) {
        location = "Right";
    } else {
        OS_LOG_ERROR("unrecognized ocpgraphiclocation...<%s>..using leftoftext", text);
    }
    OsUsbHttpCopy(panel.currentButton.graphicLocation, sizeof panel.currentButton.graphicLocation, location);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttpImpl::ExitOcpbuttonsButtonProgram(OsXmlCallback* callback)
{
    OsUsbHttpCopy(panel.currentButton.program, sizeof panel.currentButton.program, TextOf(callback));
    return OS_STS_SUCCESS;
}
