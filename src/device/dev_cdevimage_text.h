// Reading device-manager replies and building the image replies, shared by the slots and the managers.
#pragma once

#include <string_view>

class COsXmlTask;

namespace vtxdevimage {

// The content of the first <name> element of the text; a view with no data when the element is absent.
std::string_view ElementContent(const char* a_szText, std::string_view a_svName);

// A reply of reportstatus and, when not empty, reportimage. A status text that holds "<status>" is the whole
// content of reportstatus; texts are copied in unchanged. A reply that does not fit is rebuilt as "fail".
void BuildReply(COsXmlTask& a_posxmltask, uint32_t a_u32TaskId, uint32_t a_u32ReplyId, const char* a_szStatus,
                const char* a_szReportimage);

} // namespace vtxdevimage
