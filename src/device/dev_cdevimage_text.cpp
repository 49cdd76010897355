// Reading device-manager replies and building the image replies.
#include "device/dev_cdevimage_text.h"

#include <cstring>
#include <string>

#include "os_cosxmltask.h"
#include "xml/os_cosxml_element.h"

namespace vtxdevimage {

std::string_view ElementContent(const char* a_szText, std::string_view a_svName)
{
    if (a_szText == nullptr)
        return {};
    // Never a null data pointer for an element that is present, even when it is empty.
    return OsXmlElementRaw(a_szText, a_svName);
}

namespace {
void Build(COsXmlTask& a_posxmltask, uint32_t a_u32TaskId, uint32_t a_u32ReplyId, const char* a_szStatus,
           const char* a_szReportimage)
{
    a_posxmltask.StartTask(a_u32TaskId, a_u32ReplyId, nullptr, nullptr);
    a_posxmltask.StartCommand("reportstatus", 1);
    if (std::strstr(a_szStatus, "<status>") != nullptr)
        a_posxmltask.AddPassThrough(a_szStatus, std::strlen(a_szStatus), 0);
    else
        a_posxmltask.AddArgument("status", a_szStatus);
    a_posxmltask.FinalizeCommand("reportstatus");
    if (a_szReportimage != nullptr && *a_szReportimage != '\0') {
        a_posxmltask.StartCommand("reportimage", 1);
        a_posxmltask.AddPassThrough(a_szReportimage, std::strlen(a_szReportimage), 0);
        a_posxmltask.FinalizeCommand("reportimage");
    }
    a_posxmltask.FinalizeTask(false, false);
}
} // namespace

void BuildReply(COsXmlTask& a_posxmltask, uint32_t a_u32TaskId, uint32_t a_u32ReplyId, const char* a_szStatus,
                const char* a_szReportimage)
{
    Build(a_posxmltask, a_u32TaskId, a_u32ReplyId, a_szStatus != nullptr ? a_szStatus : "fail", a_szReportimage);
    if (a_posxmltask.IsError(true))
        Build(a_posxmltask, a_u32TaskId, a_u32ReplyId, "fail", nullptr);
}

} // namespace vtxdevimage
