// Element texts, the roaming folders of the scanner service and the model's inquiry file.
#include <string>

#include "device/dev_cdevdeviceevent_internal.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_cosmem.h"
#include "xml/os_cosxml_element.h"

std::string DevEventElement(std::string_view a_svText, const char* a_szTag)
{
    // A value written in CDATA is the text inside it.
    return OsXmlElement(a_svText, a_szTag);
}

std::string DevEventRoamingFolder(const char* a_szLeaf, bool a_blCreate)
{
    char base[512] = "";
    if (COsCfg::GetPath(base, sizeof base, OS_PATH_WRITEABLE_FOLDER_BRAND_ROAMING) != OS_STS_SUCCESS || base[0] == '\0')
        return {};
    std::string path = base;
    for (const char* part : {"common", "qescannerservice", a_szLeaf}) {
        path += "/";
        path += part;
        if (a_blCreate && !COsFile::Exists(path.c_str()))
            COsFile::Create(path.c_str());
    }
    return path;
}

void DevEventInquiryGraphic(std::string& a_szFormat, std::string& a_szHeight, std::string& a_szWidth)
{
    char path[512] = "";
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY) != OS_STS_SUCCESS)
        return;
    char* text = nullptr;
    size_t read = 0;
    if (COsFile::ReadFile(path, &text, true, 0, &read, 5000) != OS_STS_SUCCESS || text == nullptr)
        return;
    COsJson json;
    if (json.Load(text)) {
        char value[16];
        // The inquiry file keeps the panel graphic under its system status.
        const struct
        {
            const char* szKey;
            std::string* pszValue;
        } kKeys[] = {{"SystemStatus.OCPGraphicFormat", &a_szFormat},
                     {"SystemStatus.OCPGraphicHeight", &a_szHeight},
                     {"SystemStatus.OCPGraphicWidth", &a_szWidth}};
        for (const auto& key : kKeys) {
            value[0] = '\0';
            if (json.Get(key.szKey, value, sizeof value))
                *key.pszValue = value;
        }
    }
    if (g_posmem != nullptr)
        g_posmem->Free(text, __FILE__, __LINE__);
}
