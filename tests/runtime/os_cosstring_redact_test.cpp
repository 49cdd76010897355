// Redaction of addresses in log texts. The switch is read once per process, and each test is its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "os_cosstring.h"

namespace {

// Each test fixes VTX_REDACT before its first redacting call, because that call settles the mode.
// Unset or negative, hosts and marked values are replaced while the text around them stays. With
// zero, the caller gets its own pointer back. A replaced text lives in storage of the calling
// thread, so the tests compare it at once, copy it, or hold the pointer on purpose to see whether
// another thread disturbs it.
TEST(StringRedact, AddressesAndNamesAreHidden)
{
    unsetenv("VTX_REDACT");
    EXPECT_STREQ(COsString::StrRedactIpDns("localhost"), "localhost");
    EXPECT_STREQ(COsString::StrRedactIpDns("10.0.0.7"), "(redacted)");
    EXPECT_STREQ(COsString::StrRedactIpDns("scanner.example.com"), "(redacted)");
    EXPECT_STREQ(COsString::StrRedactIpDns(nullptr), "");

    // The port is hidden together with the host, while the scheme and the path "/x" stay readable.
    EXPECT_STREQ(COsString::StrRedactUrl("http://10.0.0.7:80/x"), "http://(redacted}/x");
    EXPECT_STREQ(COsString::StrRedactUrl("https://10.1.2.3/api"), "https://(redacted}/api");
    // Without a path the host runs to the end, and is hidden all the same.
    EXPECT_STREQ(COsString::StrRedactUrl("http://10.0.0.7"), "http://(redacted}");
    EXPECT_STREQ(COsString::StrRedactUrl("no scheme here"), "no scheme here");
    // The text is 1107 characters long, too long to be taken apart, so even the scheme is hidden.
    EXPECT_STREQ(COsString::StrRedactUrl(std::string(1100, 'a').insert(0, "http://").c_str()), "(redacted)");
    EXPECT_STREQ(COsString::StrRedactUrl(""), "");

    // Unlike the URL call, this one drops the path too: nothing of ":443/x" is left.
    EXPECT_STREQ(COsString::StrRedactServer("https://10.1.2.3:443/x"), "https://(redacted)");
    EXPECT_STREQ(COsString::StrRedactServer("plain"), "plain");
    EXPECT_STREQ(COsString::StrRedactServer(std::string(300, 'h').insert(0, "http://").c_str()), "(redacted)");
}

TEST(StringRedact, NegativeSwitchStillRedacts)
{
    setenv("VTX_REDACT", "-5", 1);
    EXPECT_STREQ(COsString::StrRedactIpDns("10.0.0.7"), "(redacted)");
    EXPECT_STREQ(COsString::StrRedactServer("http://a.b/c"), "http://(redacted)");
}

TEST(StringRedact, ZeroSwitchReturnsEveryTextItself)
{
    setenv("VTX_REDACT", "0", 1);
    const char* texts[] = {"10.0.0.7", "http://10.0.0.7/x", "<ipv4><![CDATA[10.0.0.7]]></ipv4>"};
    // EXPECT_EQ on two char pointers compares addresses, so this demands the very same pointer and
    // not an equal copy.
    EXPECT_EQ(COsString::StrRedactIpDns(texts[0]), texts[0]);
    EXPECT_EQ(COsString::StrRedactUrl(texts[1]), texts[1]);
    EXPECT_EQ(COsString::StrRedactServer(texts[1]), texts[1]);
    EXPECT_EQ(COsString::StrRedactFilterFile(texts[2]), texts[2]);
    // Read once: a later change of the variable changes nothing.
    setenv("VTX_REDACT", "1", 1);
    EXPECT_EQ(COsString::StrRedactIpDns(texts[0]), texts[0]);
}

TEST(StringRedact, EveryValueOfAFilterFileIsHidden)
{
    unsetenv("VTX_REDACT");
    // Two scanner elements and a repeated JSON member, the second with blanks around its colon,
    // check that the search goes on after the first hit. The member "x":1 must come through
    // unchanged.
    const std::string text = "<scanner><ipv4><![CDATA[10.0.0.7]]></ipv4><ipdns><![CDATA[a.example.com]]></ipdns>"
                             "<pairingid>secret-1</pairingid></scanner>"
                             "<scanner><ipv4><![CDATA[10.0.0.8]]></ipv4><pairingid>secret-2</pairingid></scanner>"
                             "{\"ETH0_IP_ADDRESS\":\"10.0.0.9\",\"x\":1,\"ETH0_IP_ADDRESS\" : \"10.0.0.10\"}";
    const std::string redacted = COsString::StrRedactFilterFile(text.c_str());
    EXPECT_EQ(redacted, "<scanner><ipv4><![CDATA[(redacted}]]></ipv4><ipdns><![CDATA[(redacted}]]></ipdns>"
                        "<pairingid>(redacted}</pairingid></scanner>"
                        "<scanner><ipv4><![CDATA[(redacted}]]></ipv4><pairingid>(redacted}</pairingid></scanner>"
                        "{\"ETH0_IP_ADDRESS\":\"(redacted}\",\"x\":1,\"ETH0_IP_ADDRESS\" : \"(redacted}\"}");
    // A last member, with no comma after it, is hidden too.
    EXPECT_STREQ(COsString::StrRedactFilterFile("{\"ETH0_IP_ADDRESS\":\"10.0.0.9\"}"),
                 "{\"ETH0_IP_ADDRESS\":\"(redacted}\"}");
    // An unclosed pair keeps its value.
    EXPECT_STREQ(COsString::StrRedactFilterFile("<pairingid>open"), "<pairingid>open");
    const char* plain = "<nothing>here</nothing>";
    // With nothing to hide, the caller's own pointer comes back, as the address comparison shows.
    EXPECT_EQ(COsString::StrRedactFilterFile(plain), plain);
    // A result that outgrows the buffer shows nothing.
    std::string many;
    // Each pair has 24 characters, so the loop ends at 2709 pairs or 65016 characters. Every
    // one-character value grows to ten, which makes the result 89397 characters long.
    while (many.size() < 65000)
        many += "<pairingid>1</pairingid>";
    EXPECT_STREQ(COsString::StrRedactFilterFile(many.c_str()), "(redacted)");
    // Here the input alone has 70006 characters and holds no complete pair, yet it is not passed
    // through.
    EXPECT_STREQ(COsString::StrRedactFilterFile(std::string(70000, 'x').append("<ipv4>").c_str()), "(redacted)");
}

TEST(StringRedact, ResultsBelongToTheCallingThread)
{
    unsetenv("VTX_REDACT");
    const char* mine = COsString::StrRedactUrl("http://10.0.0.7/mine");
    std::thread other([] { COsString::StrRedactUrl("http://10.0.0.8/other-thread"); });
    // Joining first makes sure the other call has finished. With shared storage, mine would now
    // end in "/other-thread".
    other.join();
    EXPECT_STREQ(mine, "http://(redacted}/mine");
}

} // namespace
