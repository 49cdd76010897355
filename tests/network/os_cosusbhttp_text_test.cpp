// The texts the transport builds from what scanners and users send: log copies without the PIN, JSON string
// content, base URLs, the long-poll target and event records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_redact.h"
#include "os_cossocket.h"
#include "os_cosusbfind.h"
#include "os_services.h"

namespace {

// Checks the text builders of the transport with fixed inputs and exact expected outputs, mostly
// as tables with one row per rule. These functions take and return plain text, so no scanner is
// involved. Only the last group, which judges whether a record's program is the button's own, runs
// with the services started.
TEST(UsbHttpText, PinIsMaskedInXmlAndJson)
{
    // An escaped quote does not end the value, so 12\"34 is masked whole, and a value cut off
    // before its closing quote is masked to the end of the text. A number is left as it is, and so
    // is SecurityPin where it is itself a value.
    const struct
    {
        const char* text;
        const char* logged;
    } cases[] = {
        {"{\"SecurityPin\":\"1234\",\"x\":1}", "{\"SecurityPin\":\"(redacted)\",\"x\":1}"},
        {"{\"SecurityPin\" : \"12\\\"34\"}", "{\"SecurityPin\" : \"(redacted)\"}"},
        {"a\"SecurityPin\":\"\"b", "a\"SecurityPin\":\"(redacted)\"b"},
        {"{\"SecurityPin\":\"99", "{\"SecurityPin\":\"(redacted)"},
        {"{\"SecurityPin\":7}", "{\"SecurityPin\":7}"},
        {"\"SecurityPin\"SecurityPin\":\"55\"", "\"SecurityPin\"SecurityPin\":\"(redacted)\""},
        {"<securitypin>4321</securitypin>{\"SecurityPin\":\"4321\"}",
         "<securitypin>(redacted)</securitypin>{\"SecurityPin\":\"(redacted)\"}"},
        {"POST x\r\n\r\n{\"DisplayString\":\"SecurityPin\"}", "POST x\r\n\r\n{\"DisplayString\":\"SecurityPin\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OsUsbHttpRedactPin(c.text), c.logged) << c.text;
}

TEST(UsbHttpText, JsonEscapeCoversQuotesBackslashesAndControls)
{
    EXPECT_EQ(OsUsbHttpJsonEscape("a\"b\\c\nd\x01"), "a\\\"b\\\\c\\u000ad\\u0001");
    EXPECT_EQ(OsUsbHttpJsonEscape("/opt/ü {x}"), "/opt/ü {x}");
}

OsUsbFind Device(const char* ipv4, const char* ipdns, const char* mdns, EOSSOCKETTLS tls)
{
    // Zeroed first, so that the fields not set below have a defined value. The texts are copied
    // without a length check and must fit the fields.
    OsUsbFind device{};
    std::strcpy(device.szIpv4, ipv4);
    std::strcpy(device.szIpdns, ipdns);
    std::strcpy(device.szMdnsName, mdns);
    device.eossockettls = tls;
    return device;
}

TEST(UsbHttpText, BaseUrlNeverSendsThePinInTheClearWhenTlsIsRequired)
{
    const struct
    {
        // Level 0 gives http whatever the device says, level 1 gives https only for
        // OS_SOCKETTLS_ON, and level 2 gives https even for OS_SOCKETTLS_OFF. With https the host
        // is the DNS name, else the first label of the announced name with .local added, else the
        // IPv4 address; with http it is the address.
        int level;
        OsUsbFind device;
        const char* url;
    } cases[] = {
        {0, Device("10.0.0.5", "scan.example.com", "", OS_SOCKETTLS_ON), "http://10.0.0.5"},
        {1, Device("10.0.0.5", "scan.example.com", "", OS_SOCKETTLS_TRY), "http://10.0.0.5"},
        {1, Device("10.0.0.5", "scan.example.com", "", OS_SOCKETTLS_ON), "https://scan.example.com"},
        {2, Device("10.0.0.5", "scan.example.com", "", OS_SOCKETTLS_OFF), "https://scan.example.com"},
        {2, Device("10.0.0.5", "", "Alpha-1._scanner._tcp.local", OS_SOCKETTLS_OFF), "https://Alpha-1.local"},
        {2, Device("10.0.0.5", "", "", OS_SOCKETTLS_OFF), "https://10.0.0.5"},
        // An announced name that would change where the URL leads is not used.
        {2, Device("10.0.0.5", "", "evil.com/x@", OS_SOCKETTLS_OFF), "https://10.0.0.5"},
        {2, Device("10.0.0.5", "", "two words._scanner._tcp.local", OS_SOCKETTLS_OFF), "https://10.0.0.5"},
        {2, Device("10.0.0.5", "", "host:80", OS_SOCKETTLS_OFF), "https://10.0.0.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OsUsbHttpServerUrl(c.level, c.device), c.url) << c.url;
}

TEST(UsbHttpText, LongPollUrlKeepsEveryPartWhateverTheHostLength)
{
    // Makes a base URL of 220 characters. With the largest 32-bit event number behind it, a target
    // cut to a short buffer would lose its last parameters.
    const std::string host = "https://" + std::string(200, 'h') + ".example.com";
    const std::string url = OsUsbHttpLongPollUrl(host.c_str(), "0b8f3c1e-6a5d-4c2b-9e8f-7a6b5c4d3e2f", 4294967295u, 30);
    EXPECT_EQ(url, host + "/api/scanner/event?PCID=0b8f3c1e-6a5d-4c2b-9e8f-7a6b5c4d3e2f&EventSeqNum=4294967295"
                          "&Timeout=30&LP");
}

TEST(UsbHttpText, EventRecordAddsMembersToEveryObjectInOnePass)
{
    // The new members go directly after the opening brace, ahead of the scanner's own. In the
    // nested case below, owner and program are empty and are therefore left out.
    EXPECT_EQ(OsUsbHttpEventRecord("{\"EventSeqNum\":\"3\",\"Event\":\"2\"}", 1700000000, "ann", "any", "/opt/p"),
              "{\"timestamp\":\"1700000000\",\"username\":\"ann\",\"owner\":\"any\",\"program\":\"/opt/p\","
              "\"EventSeqNum\":\"3\",\"Event\":\"2\"}");
    // Nested objects get the members too; values with braces and quotes stay inside their strings.
    EXPECT_EQ(OsUsbHttpEventRecord("{\"a\":{\"b\":1}}", 5, "x{\"y", "", ""),
              "{\"timestamp\":\"5\",\"username\":\"x{\\\"y\",\"a\":{\"timestamp\":\"5\",\"username\":\"x{\\\"y\","
              "\"b\":1}}");
}

class UsbHttpRecord : public testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override { OsServicesStop(); }

    // Builds the record as for a button with this program, then has it checked against the same
    // event and program. A false therefore comes from what the event itself contains.
    static bool IsOwn(const std::string& event, const char* program)
    {
        return OsUsbHttpRecordProgramIsOwn(OsUsbHttpEventRecord(event, 1, "u", "", program), event, program);
    }
};

TEST_F(UsbHttpRecord, ProgramMustBeTheButtonsOwn)
{
    EXPECT_TRUE(IsOwn("{\"Event\":\"1\"}", "/opt/app"));
    EXPECT_TRUE(IsOwn("{\"Event\":\"1\"}", ""));
    // The quote is escaped in the record, and the comparison must still recognise the program as
    // the same.
    EXPECT_TRUE(IsOwn("{\"Event\":\"1\"}", "/opt/a\"b"));
    // The scanner names a program of its own: alone, or beside the button's.
    EXPECT_FALSE(IsOwn("{\"program\":\"/bin/sh\",\"Event\":\"9\"}", ""));
    // The record now holds two members named program, first the button's and then the scanner's,
    // and it is refused even though the first one is right.
    EXPECT_FALSE(IsOwn("{\"Event\":\"9\",\"program\":\"/bin/sh\"}", "/opt/app"));
    // Unreadable JSON passes only without a program in it.
    EXPECT_TRUE(IsOwn("{\"Event\":\"9\",", "/opt/app"));
    // The closing brace is missing, so the text cannot be parsed, and the program in it is enough
    // to refuse it.
    EXPECT_FALSE(IsOwn("{\"Event\":\"9\",\"program\":\"/bin/sh\"", ""));
    // A value that reads "program" names no member.
    EXPECT_TRUE(IsOwn("{\"Event\":\"9\",\"note\":\"program\",\"a\\\"b\":\"\\\"program\\\"\"}", "/opt/app"));
    // A member name written with escapes is the same name to a reader.
    EXPECT_FALSE(IsOwn("{\"progr\\u0061m\":\"/bin/sh\",\"Event\":\"9\"}", ""));
    EXPECT_FALSE(IsOwn("{\"Event\":\"9\",\"progr\\u0061m\":\"/bin/sh\"}", "/opt/app"));
    EXPECT_FALSE(IsOwn("{\"Event\":\"9\",\"programowne\\u0072\":\"0\"}", "/opt/app"));
}

} // namespace
