// Logged traffic hides the security PIN and nothing else.
#include <gtest/gtest.h>

#include "device/dev_cdevdata_redact.h"

namespace {

TEST(DevRedact, SecurityPinIsMaskedWhereverItStands)
{
    const struct
    {
        const char* text;
        const char* logged;
    } cases[] = {
        {"<a><securitypin>1234</securitypin></a>", "<a><securitypin>(redacted)</securitypin></a>"},
        {"<securitypin><![CDATA[9 9]]></securitypin><securitypin>5</securitypin>",
         "<securitypin>(redacted)</securitypin><securitypin>(redacted)</securitypin>"},
        {"<securitypin kind='x'>77</securitypin>", "<securitypin kind='x'>(redacted)</securitypin>"},
        {"<securitypin/><b>1</b>", "<securitypin/><b>1</b>"},
        {"<securitypinhint>ask</securitypinhint>", "<securitypinhint>ask</securitypinhint>"},
        {"<securitypin>1234", "<securitypin>(redacted)"},
        {"no pin here", "no pin here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevRedactForLog(c.text), c.logged) << c.text;
}

} // namespace
