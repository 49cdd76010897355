// Task envelopes byte for byte, the refusals that set the error flag, and replies to tasks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "os_cosmem.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"

namespace {
std::string Header(int bytes, const char* id, const char* reply)
{
    char header[128];
    std::snprintf(header, sizeof(header), "<task bytes='%020d' id='%s' reply='%s'>\n", bytes, id, reply);
    return header;
}

// A real peer reads what we build.
bool XmllintAccepts(const std::string& text)
{
    const std::string path = "/tmp/xmltask_lint.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(path) << text;
    // If xmllint cannot be run, the status is non-zero too, so that counts as a refusal; its
    // messages are discarded.
    return std::system(("xmllint --noout " + path + " 2>/dev/null").c_str()) == 0;
}
} // namespace

// The length is 91 for the header, 16 + 27 + 17 for the three status lines and 8 for the closing
// tag with its newline, 159 in all. Size() leaves out the terminating NUL.
TEST(OsXmlTask, SuccessReplyIsTheExampleByteForByte)
{
    COsXmlTask task;
    task.StartTask(7, 42, "success", nullptr);
    task.FinalizeTask(false, false);
    const std::string expected = Header(159, "00000000000000000007", "00000000000000000042") +
                                 "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n</task>\n";
    EXPECT_EQ(std::string(task.GetTaskBuffer()), expected);
    EXPECT_EQ(expected.size(), 159u);
    EXPECT_EQ(task.Size(), 159u);
    EXPECT_FALSE(task.IsError(false));
    EXPECT_TRUE(XmllintAccepts(task.GetTaskBuffer()));
}

// An id of -1 is not written, so the field still holds its marker, an @ and 19 ones, while a reply
// id of 0 is a real value and becomes 20 zeros. The count is 91 for the header plus 8 for the
// closing line, 99.
TEST(OsXmlTask, UnsetFieldsKeepTheirMarkers)
{
    COsXmlTask task;
    task.StartTask(-1, 0, nullptr, nullptr);
    task.FinalizeTask(false, false);
    const std::string text = task.GetTaskBuffer();
    EXPECT_EQ(text.substr(39, 20), "@1111111111111111111");
    EXPECT_EQ(text.substr(68, 20), "00000000000000000000");
    EXPECT_EQ(text.substr(13, 20), "00000000000000000099");
}

TEST(OsXmlTask, CommandsArgumentsAndByteCount)
{
    COsXmlTask task;
    task.StartTask(1, 0, nullptr, nullptr);
    task.StartCommand("scanbegin", 1);
    task.AddArgument("mode", "color");
    task.AddArgument("dpi", 300);
    // This is above 2147483647, so it would come out negative if it passed through a signed 32-bit
    // int.
    task.AddArgument("count", 4000000000u);
    task.AddArgument("offset", -5L);
    // 2^64 - 1, which a signed 64-bit conversion would print as -1.
    task.AddArgument("size", 18446744073709551615UL);
    task.AddArgumentDouble("gamma", 2.2);
    task.AddArgumentHexPtr("handle", reinterpret_cast<void*>(0xabcdef));
    // AddArgumentSafe wraps this value in CDATA. AddArgumentCheck looks at the value first: ab
    // stays bare and a>b is wrapped.
    task.AddArgumentSafe("text", "a<b");
    task.AddArgumentCheck("plain", "ab");
    task.AddArgumentCheck("marked", "a>b");
    // The depth passed is that of the new command: scanbegin is open at 1, so one nested in it
    // says 2, and its arguments get three tabs.
    task.StartCommand("window", 2);
    task.AddArgument("x", 1);
    task.FinalizeCommand("window");
    task.FinalizeCommand("scanbegin");
    task.FinalizeTask(false, false);
    ASSERT_FALSE(task.IsError(false));
    const std::string text = task.GetTaskBuffer();
    const std::string body = "\t<scanbegin>\n"
                             "\t\t<mode>color</mode>\n"
                             "\t\t<dpi>300</dpi>\n"
                             "\t\t<count>4000000000</count>\n"
                             "\t\t<offset>-5</offset>\n"
                             "\t\t<size>18446744073709551615</size>\n"
                             "\t\t<gamma>2.200000</gamma>\n"
                             "\t\t<handle>0000000000abcdef</handle>\n"
                             "\t\t<text><![CDATA[a<b]]></text>\n"
                             "\t\t<plain>ab</plain>\n"
                             "\t\t<marked><![CDATA[a>b]]></marked>\n"
                             "\t\t<window>\n"
                             "\t\t\t<x>1</x>\n"
                             "\t\t</window>\n"
                             "\t</scanbegin>\n"
                             "</task>\n";
    // The comparison starts right after the header line, so it does not depend on the header's
    // digits.
    EXPECT_EQ(text.substr(91), body);
    uint64_t bytes = 0;
    ASSERT_EQ(COsXml::GetTaskPropertyBytes(text.c_str(), &bytes), 1);
    // The count in the header covers the whole text, the header itself included, but not the NUL.
    EXPECT_EQ(bytes, text.size());
    EXPECT_TRUE(XmllintAccepts(text));
    // Our own reader takes it too, and its count check agrees.
    COsXml xml;
    EXPECT_EQ(xml.DocumentLoad(text.c_str()), OS_STS_SUCCESS);
    EXPECT_EQ(xml.GetTaskPropertyLong("bytes", 1), static_cast<int32_t>(text.size()));
}

// The five refused calls must leave the text as it was, which the comparison with before checks
// once for all of them. IsError(true) clears the flag as it reads it, so each check speaks for the
// call just above it.
TEST(OsXmlTask, OrderAndDepthRefusalsSetTheErrorFlag)
{
    COsXmlTask task;
    task.StartTask(1, 0, nullptr, nullptr);
    const std::string before = task.GetTaskBuffer();
    // With no command open the next depth is 1, so 2 would skip a level.
    task.StartCommand("scanbegin", 2);
    EXPECT_TRUE(task.IsError(true));
    task.AddArgument("x", "1"); // no command open
    EXPECT_TRUE(task.IsError(true));
    task.FinalizeCommand("x");
    EXPECT_TRUE(task.IsError(true));
    task.AddArgument(nullptr, "1");
    EXPECT_TRUE(task.IsError(true));
    // A negative id sets the flag, and the digits already in the field stay.
    task.SetId(-3);
    EXPECT_TRUE(task.IsError(true));
    EXPECT_EQ(std::string(task.GetTaskBuffer()), before);
    // Depth 1 is accepted now, so the refusal that follows is due to the unclosed command.
    task.StartCommand("scanbegin", 1);
    task.FinalizeTask(false, false); // command still open
    EXPECT_TRUE(task.IsError(true));
    // Inline arguments belong directly in the task.
    task.StartTask(1, 0, nullptr, nullptr);
    // The StartTask above drops the command that was left open. With both flags set the argument
    // is accepted at task level, where the plain form was refused earlier.
    task.AddArgument("x", "1", true, true);
    EXPECT_FALSE(task.IsError(false));
}

// A value holding ]]> would close the CDATA section early, and the rest, here <evil/>, would be
// read as markup. Both argument writers refuse such a value whole instead of writing part of it,
// so the buffer still equals before.
TEST(OsXmlTask, ValueThatEndsCdataIsRefused)
{
    COsXmlTask task;
    task.StartTask(1, 0, nullptr, nullptr);
    task.StartCommand("wifi", 1);
    const std::string before = task.GetTaskBuffer();
    task.AddArgumentSafe("ssid", "x]]><evil/>");
    EXPECT_TRUE(task.IsError(true));
    task.AddArgumentCheck("ssid", "x]]><evil/>");
    EXPECT_TRUE(task.IsError(true));
    EXPECT_EQ(std::string(task.GetTaskBuffer()), before);
    task.FinalizeCommand("wifi");
    // statusinfo is a CDATA section too.
    task.StartTask(1, 0, "fail", "x]]><evil/>");
    // StartTask itself raises this refusal, so a caller that passes on status information from
    // elsewhere has to look at the flag after it.
    EXPECT_TRUE(task.IsError(false));
    EXPECT_EQ(std::strstr(task.GetTaskBuffer(), "evil"), nullptr);
}

// Inside CDATA the angle brackets need no escaping, so the information is written as given and the
// task still parses.
TEST(OsXmlTask, StatusInformationInCdata)
{
    COsXmlTask task;
    task.StartTask(2, 1, "fail", "no <paper>");
    task.FinalizeTask(false, false);
    EXPECT_NE(std::strstr(task.GetTaskBuffer(), "\t\t<statusinfo><![CDATA[no <paper>]]></statusinfo>\n"), nullptr);
    EXPECT_TRUE(XmllintAccepts(task.GetTaskBuffer()));
}

// With a tab count of 0 the line keeps its own indentation, but the empty first line and the tab
// after the last newline are dropped, so the closing task tag starts at the left margin.
TEST(OsXmlTask, PassThrough)
{
    COsXmlTask task;
    task.StartTask(1, 0, nullptr, nullptr);
    const char text[] = "\n\t<a>1</a>\n\t";
    task.AddPassThrough(text, std::strlen(text), 0);
    task.FinalizeTask(false, false);
    EXPECT_EQ(std::string(task.GetTaskBuffer()).substr(91), "\t<a>1</a>\n</task>\n");

    // With tabs: one fewer than asked before each line; an empty line takes one more back.
    task.StartTask(1, 0, nullptr, nullptr);
    const char lines[] = "<a>1</a>\n<b>2</b>\n";
    // Asking for 2 gives one tab before each line, and the final newline leaves no stray tab
    // before the closing tag.
    task.AddPassThrough(lines, std::strlen(lines), 2);
    task.FinalizeTask(false, false);
    EXPECT_EQ(std::string(task.GetTaskBuffer()).substr(91), "\t<a>1</a>\n\t<b>2</b>\n</task>\n");
}

// The NUL needs a place as well, so the text can fill at most 65535 of the 65536 bytes. An
// argument that does not fit is dropped whole, and the builder can still be used afterwards.
TEST(OsXmlTask, OverflowLeavesTheTextUnchanged)
{
    COsXmlTask task(nullptr, 100); // raised to 64 KiB
    task.StartTask(1, 0, nullptr, nullptr);
    task.StartCommand("c", 1);
    const std::string big(70000, 'x');
    const std::string before = task.GetTaskBuffer();
    task.AddArgument("v", big.c_str());
    EXPECT_TRUE(task.IsError(true));
    EXPECT_EQ(std::string(task.GetTaskBuffer()), before);
    // The NUL takes 1 byte and the wrapping 10: two tabs and <v> make 5, </v> and the newline
    // another 5. One more y would not fit.
    const std::string fits(65536 - before.size() - 1 - 10, 'y');
    task.AddArgument("v", fits.c_str());
    EXPECT_FALSE(task.IsError(false));
    EXPECT_EQ(task.Size(), 65535u);
}

// A canned reply's count has to equal its length, so a change of wording must change the count as
// well. These texts end at the closing tag without a newline: timeout has as many letters as
// success, which gives 159 - 1 = 158.
TEST(OsXmlTask, CannedRepliesCountTheirOwnBytes)
{
    const char* replies[] = {COsXmlTask::ReportStatusSuccess(),      COsXmlTask::ReportStatusFail(),
                             COsXmlTask::ReportStatusBusy(),         COsXmlTask::ReportStatusDisconnected(),
                             COsXmlTask::ReportStatusNotavailable(), COsXmlTask::ReportStatusNotowner(),
                             COsXmlTask::ReportStatusTimeout()};
    for (const char* reply : replies) {
        uint64_t bytes = 0;
        ASSERT_EQ(COsXml::GetTaskPropertyBytes(reply, &bytes), 1);
        EXPECT_EQ(bytes, std::strlen(reply)) << reply;
        EXPECT_TRUE(XmllintAccepts(reply));
    }
    EXPECT_EQ(std::strlen(COsXmlTask::ReportStatusTimeout()), 158u);
}

// Zero is the answer for null text, a missing id attribute and another tag name alike, so a caller
// cannot tell these from a task whose id is 0. Leading blanks are skipped.
TEST(OsXmlTask, GetTaskId)
{
    COsXmlTask task;
    const std::string header = "  " + Header(100, "00000000000000000012", "00000000000000000000") + "</task>";
    EXPECT_EQ(task.GetTaskId(header.c_str()), 12);
    EXPECT_EQ(task.GetTaskId("<task><a/></task>"), 0);
    EXPECT_EQ(task.GetTaskId("<tusk id='00000000000000000012'>"), 0);
    EXPECT_EQ(task.GetTaskId(nullptr), 0);
    EXPECT_EQ(task.GetTaskId("<task id='12'>"), 12); // short: logged, digits still read
}

// The setters overwrite 20 digits in place, so the text keeps its length. SetBytes then counts 91
// + 8 = 99.
TEST(OsXmlTask, SetTaskBufferPatchesOnlyWholeFields)
{
    COsXmlTask task;
    const std::string text = Header(0, "00000000000000000000", "00000000000000000000") + "</task>\n";
    ASSERT_EQ(task.SetTaskBuffer(text.c_str()), OS_STS_SUCCESS);
    task.SetId(5);
    task.SetBytes();
    std::string patched = task.GetTaskBuffer();
    EXPECT_EQ(patched.substr(39, 20), "00000000000000000005");
    EXPECT_EQ(patched.substr(13, 20), "00000000000000000099");

    // A short field is not written over what follows it.
    const char* shortField = "<task bytes='1' id='2' reply='3'><a>keep</a></task>";
    ASSERT_EQ(task.SetTaskBuffer(shortField), OS_STS_SUCCESS);
    // Twenty digits written from the single 2 onwards would run across the reply attribute and
    // into the a element, so the setters must do nothing here.
    task.SetId(77);
    task.SetReplyId(77);
    task.SetBytes();
    EXPECT_STREQ(task.GetTaskBuffer(), shortField);
}

// The reply is put together in the builder from the next counter value as its id, the request's id
// as its reply id, the answer's body and a new byte count. The ids in the answer's own header are
// not used.
TEST(OsXmlTask, FixReplyTaskAttributes)
{
    COsXmlTask task;
    COsXmlTask builder;
    const std::string request = Header(0, "00000000000000000012", "00000000000000000000") + "</task>\n";
    const std::string answer = Header(0, "00000000000000000000", "00000000000000000000") +
                               "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n</task>";
    // The counter is advanced before use, so 5 gives id 6, and the caller's variable holds 6
    // afterwards.
    int counter = 5;
    const char* reply = COsXmlTask::FixReplyTaskAttributes(request.c_str(), answer.c_str(), &builder, &counter);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(counter, 6);
    const std::string text = reply;
    EXPECT_EQ(text.substr(39, 20), "00000000000000000006");
    EXPECT_EQ(text.substr(68, 20), "00000000000000000012");
    // The answer ends in the 7 characters of </task>. What lies between its header and that tag
    // must arrive unchanged, and the rebuilt text closes with a newline that the answer did not
    // have.
    EXPECT_EQ(text.substr(91), answer.substr(91, answer.size() - 91 - 7) + "</task>\n");
    uint64_t bytes = 0;
    COsXml::GetTaskPropertyBytes(reply, &bytes);
    EXPECT_EQ(bytes, text.size());

    // An empty answer has no body to carry over, so the result is the canned failure text with its
    // ids unpatched.
    EXPECT_STREQ(COsXmlTask::FixReplyTaskAttributes(request.c_str(), "", &builder, &counter),
                 COsXmlTask::ReportStatusFail());

    // A body too large for the builder becomes a failure under the same ids, never an empty task.
    std::string huge = Header(0, "00000000000000000000", "00000000000000000000") + "\t<data>" +
                       std::string(70000, 'z') + "</data>\n</task>";
    reply = COsXmlTask::FixReplyTaskAttributes(request.c_str(), huge.c_str(), &builder, &counter);
    char status[16];
    ASSERT_EQ(COsXml::GetLexiconStatus(reply, status, sizeof(status)), 1);
    EXPECT_STREQ(status, "fail");
    EXPECT_EQ(std::string(reply).substr(68, 20), "00000000000000000012");
    // The flag is still set although a complete failure reply was built, so a caller can tell this
    // case from a failure that the answer itself reported.
    EXPECT_TRUE(builder.IsError(true));
}

// Ids are unsigned 32-bit, the task's and the counter's: 2^31 and up are written as they are, the counter goes on
// past 2^31 - 1, and a task id beyond 32 bits gets a "fail" under reply id 0 instead of another task's id.
TEST(OsXmlTask, RepliesCarryEvery32BitId)
{
    const std::string answer = Header(0, "00000000000000000000", "00000000000000000000") +
                               "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n</task>";
    // The new id is the counter plus one, read as unsigned: 2147483647 gives 2147483648, -2 gives
    // 4294967295 and -1 wraps to 0. The reply field takes the request's id up to 4294967295; the
    // last row is one beyond that.
    const struct
    {
        const char* id;
        int counter;
        const char* newId;
        const char* reply;
        const char* status;
    } cases[] = {
        {"00000000002147483648", 2147483647, "00000000002147483648", "00000000002147483648", "success"},
        {"00000000004294967295", -2, "00000000004294967295", "00000000004294967295", "success"},
        {"00000000004294967296", -1, "00000000000000000000", "00000000000000000000", "fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        COsXmlTask builder;
        const std::string request = Header(0, c.id, "00000000000000000000") + "</task>\n";
        int counter = c.counter;
        const std::string text =
            COsXmlTask::FixReplyTaskAttributes(request.c_str(), answer.c_str(), &builder, &counter);
        EXPECT_EQ(text.substr(39, 20), c.newId);
        EXPECT_EQ(text.substr(68, 20), c.reply);
        char status[16];
        ASSERT_EQ(COsXml::GetLexiconStatus(text.c_str(), status, sizeof(status)), 1);
        EXPECT_STREQ(status, c.status);

        // The canned text is copied into a writable string because FixDestroyReplyTaskAttributes
        // changes its argument in place.
        std::string destroyed = COsXmlTask::ReportStatusBusy();
        // The call above advanced the counter, so it is set back to give both functions the same
        // start value.
        counter = c.counter;
        COsXmlTask::FixDestroyReplyTaskAttributes(request.c_str(), destroyed.data(), &counter);
        EXPECT_EQ(destroyed.substr(39, 20), c.newId);
        EXPECT_EQ(destroyed.substr(68, 20), c.reply);
    }
    COsXmlTask task;
    task.StartTask(uint32_t(4000000000u), uint32_t(3000000000u), "success", nullptr);
    task.FinalizeTask(false, false);
    EXPECT_FALSE(task.IsError(true));
    // The 49 characters are the 20 digits of the id, the 9 characters between the fields and the
    // 20 digits of the reply id.
    EXPECT_EQ(std::string(task.GetTaskBuffer()).substr(39, 49), "00000000004000000000' reply='00000000003000000000");
}

// The answer lies in the very buffer the reply is written to, so its body must be set aside before
// the new header and text go in. The test keeps its own copy of the body for the same reason.
TEST(OsXmlTask, FixReplyOfAnAnswerBuiltInTheSameBuilder)
{
    COsXmlTask builder;
    builder.StartTask(0, 0, "success", nullptr);
    builder.FinalizeTask(false, false);
    const std::string body = std::string(builder.GetTaskBuffer()).substr(91);
    const std::string request = Header(0, "00000000000000000012", "00000000000000000000") + "</task>\n";
    int counter = 0;
    const char* reply =
        COsXmlTask::FixReplyTaskAttributes(request.c_str(), builder.GetTaskBuffer(), &builder, &counter);
    const std::string text = reply;
    // This answer already ends in a newline, and the reply must not gain a second one.
    EXPECT_EQ(text, Header(static_cast<int>(91 + body.size()), "00000000000000000001", "00000000000000000012") + body);
    EXPECT_FALSE(builder.IsError(false));
}

// The ids are patched in the caller's buffer and the length stays the same. It is 155 because busy
// is three letters shorter than success and the final newline is absent: 159 - 3 - 1. Text that
// does not start with a task header is left alone.
TEST(OsXmlTask, FixDestroyReplyTaskAttributes)
{
    const std::string request = Header(0, "00000000000000000012", "00000000000000000000") + "</task>\n";
    std::string reply = COsXmlTask::ReportStatusBusy();
    int counter = 0;
    COsXmlTask::FixDestroyReplyTaskAttributes(request.c_str(), reply.data(), &counter);
    EXPECT_EQ(reply.substr(0, 91), Header(155, "00000000000000000001", "00000000000000000012"));
    std::string other = "<reply>x</reply>";
    COsXmlTask::FixDestroyReplyTaskAttributes(request.c_str(), other.data(), &counter);
    EXPECT_EQ(other, "<reply>x</reply>");
}

TEST(OsXmlTask, ReplyIdsKeepTheTasksWholeId)
{
    // Task ids are unsigned 32-bit: one past the range of an int is answered as it stands.
    for (const char* id : {"00000000002147483648", "00000000004294967295"}) {
        const std::string request = Header(0, id, "00000000000000000000") + "</task>\n";
        std::string reply = COsXmlTask::ReportStatusBusy();
        int counter = 0;
        COsXmlTask::FixDestroyReplyTaskAttributes(request.c_str(), reply.data(), &counter);
        EXPECT_EQ(reply.substr(0, 91), Header(155, "00000000000000000001", id));
        COsXmlTask builder;
        const char* rebuilt =
            COsXmlTask::FixReplyTaskAttributes(request.c_str(), COsXmlTask::ReportStatusSuccess(), &builder, &counter);
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_EQ(std::string(rebuilt).substr(68, 20), id);
        EXPECT_FALSE(builder.IsError(false)) << id;
    }
}

// Here Size() includes the NUL, unlike for a task, and sizeof(expected) counts it as well. The
// root element is at depth 0 and takes the place of the task header, so device is at 1.
TEST(OsXmlTask, NonTaskCountsItsNul)
{
    COsXmlTask task;
    task.StartNonTask("devicelist", 0);
    task.StartCommand("device", 1);
    task.AddArgument("name", "x");
    task.FinalizeCommand("device");
    task.FinalizeNonTask("devicelist");
    const char expected[] = "<devicelist>\n\t<device>\n\t\t<name>x</name>\n\t</device>\n</devicelist>\n";
    EXPECT_STREQ(task.GetTaskBuffer(), expected);
    EXPECT_EQ(task.Size(), sizeof(expected));
}

TEST(OsXmlTask, PrettifiedTaskKeepsItsFieldsAndCount)
{
    COsXmlTask task;
    task.StartTask(3, 4, nullptr, nullptr);
    // A length of 0 does not mean no text: the whole string is added.
    task.AddPassThrough("<a><b>1</b></a>\n", 0, 0);
    task.FinalizeTask(false, true);
    const std::string text = task.GetTaskBuffer();
    // Position 90 is the header's newline, which has become \r\n. The digit fields before it have
    // not moved, but the count must include the added characters.
    EXPECT_EQ(text.substr(91 - 1), "\r\n\t<a>\r\n\t\t<b>1</b>\r\n\t</a>\r\n</task>");
    uint64_t bytes = 0;
    COsXml::GetTaskPropertyBytes(text.c_str(), &bytes);
    EXPECT_EQ(bytes, text.size());
}

TEST(OsXmlTask, NamedBuilderGivesEachThreadItsOwnText)
{
    // Declared outside the inner block so that it outlives the builder, whose buffers it tracks.
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    {
        COsXmlTask task("ScanEntry", 65536);
        task.StartTask(1, 0, "success", nullptr);
        task.FinalizeTask(false, false);
        // This is a copy and not the pointer, so the comparison at the end can show a change made
        // by the other thread.
        const std::string mine = task.GetTaskBuffer();
        std::string theirs;
        std::thread([&] {
            task.StartTask(2, 0, "busy", nullptr);
            task.FinalizeTask(false, false);
            theirs = task.GetTaskBuffer();
        }).join();
        EXPECT_NE(mine.find("success"), std::string::npos);
        EXPECT_NE(theirs.find("busy"), std::string::npos);
        EXPECT_EQ(std::string(task.GetTaskBuffer()), mine); // this thread's block is untouched
    }
}

// An object being replaced deletes its builder while the new one of the same name writes on another thread.
TEST(OsXmlTask, ABuilderThatGoesLeavesAnotherOfItsNameItsText)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    auto* old = new COsXmlTask("deviceevent", 65536);
    old->StartTask(1, 0, "fail", nullptr);
    COsXmlTask fresh("deviceevent", 65536);
    fresh.StartTask(2, 0, "success", nullptr);
    fresh.FinalizeTask(false, false);
    const char* const text = fresh.GetTaskBuffer();
    // Both builders wrote on this thread, but old ends on another one. Joining makes sure the
    // delete is complete before the checks.
    std::thread([&] { delete old; }).join();
    OsMemSettings settings{};
    // The allocator is asked about the address instead of reading through text, because reading a
    // freed block would be undefined.
    EXPECT_EQ(mem.GetSettings(static_cast<const void*>(text), &settings, true), OS_STS_SUCCESS) << "freed under it";
    EXPECT_NE(std::string(fresh.GetTaskBuffer()).find("success"), std::string::npos);
}

// The argument sits one level below the innermost command, so it gets 41 tabs where the command
// has 40. Loading the result shows that the reader copes with this nesting too.
TEST(OsXmlTask, DeepCommandsGetOneTabPerDepth)
{
    COsXmlTask task;
    task.StartTask(1, 0, nullptr, nullptr);
    constexpr uint32_t kDepth = 40;
    for (uint32_t depth = 1; depth <= kDepth; ++depth)
        task.StartCommand("c", depth);
    task.AddArgument("a", "1");
    for (uint32_t depth = kDepth; depth >= 1; --depth)
        task.FinalizeCommand("c");
    task.FinalizeTask(false, false);
    EXPECT_FALSE(task.IsError(false));
    const std::string text = task.GetTaskBuffer();
    EXPECT_NE(text.find(std::string(kDepth, '\t') + "<c>\n" + std::string(kDepth + 1, '\t') + "<a>1</a>\n" +
                        std::string(kDepth, '\t') + "</c>\n"),
              std::string::npos);
    COsXml xml;
    EXPECT_EQ(xml.DocumentLoad(text.c_str()), OS_STS_SUCCESS);
}
