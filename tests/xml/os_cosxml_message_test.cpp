// The refusals name themselves in the log with the system's own texts.
#include <gtest/gtest.h>

#include "../runtime/os_coslog_fixture.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"

// Provokes refusals in the loader, the cursor, the task builder and the dispatcher, and checks
// that the log names the reason. A LogFile is set up before the calls under test, and its
// collected text is then searched for a fragment of the message. The texts are compared literally,
// so rewording a message breaks these tests.
TEST(OsXmlMessages, LoaderRefusals)
{
    // A message that ends in a position is listed only up to the opening bracket, since the rest
    // varies with the input.
    const struct
    {
        const char* text;
        const char* message;
    } cases[] = {
        {"x<r>1</r>", "XML abort...first char not <"},
        {"<r><e x= '1'/></r>", "XML abort...can't find ' after '=' in property (spaces after = not allowed). pos=<"},
        {"<r><e x=''/></r>", "XML abort...can't find closing ' in property data.  pos=<"},
        {"<r><e x='1'\ny='2'/></r>", "XML abort...expected closing bracket '>' or '/>'.  pos=<"},
        {"<!-- c --><r/>", "XML abort...get have a problem"},
        {"<r><!-- c --></r>", "XML abort...invalid CDATA section. pos=<"},
        {"<r>1</s>", "XML abort...tags out of synch (closing doesn't match opening)"},
        {"<r><s>1</s>", "XML abort...nesting problem in document."},
        {"</r><r/>", "XML abort...more closing tags than opens. pos=<"},
        {"<?xml version='1.0'!><r/>", "XML abort...expected '?' character. pos=<"},
        {"<a/>", "a_lDocumentLength is too small..."},
    };
    for (const auto& c : cases) {
        // A new log for each case keeps a message from an earlier text from satisfying the check.
        vtxtest::LogFile log(4);
        COsXml xml;
        EXPECT_EQ(xml.DocumentLoad(c.text), OS_STS_FAIL) << c.text;
        EXPECT_TRUE(log.Contains(c.message)) << c.text << "\n" << log.Text();
    }
}

TEST(OsXmlMessages, NavigationBuilderAndDispatcher)
{
    vtxtest::LogFile log(4);
    COsXml xml;
    // No document has been loaded yet, which is what this message reports.
    xml.NodeRewind();
    EXPECT_TRUE(log.Contains("Must call COsXmlImpl::Load first..."));

    COsXmlTask task;
    task.StartTask(1, 0, nullptr, nullptr);
    // Directly inside the task the expected depth is 1, so 2 is refused.
    task.StartCommand("scanbegin", 2);
    EXPECT_TRUE(log.Contains("xmltask>>> depth error...2, must be 1"));
    // This command opens properly and is left open, so finalizing the task below is out of order.
    task.StartCommand("scanbegin", 1);
    task.FinalizeTask(false, false);
    EXPECT_TRUE(log.Contains("xmltask>>> out of order...<"));

    // The address serves merely as an object to register. The class name given with it matters: it
    // is joined to the function name as CNobody_EnterTask when a callback is looked up.
    int object = 0;
    xml.DispatchAddObject("this", "CNobody", &object);
    // The three loads get one step further each time: no dot in the property, then an unregistered
    // object, then a registered object without such a callback.
    xml.DispatchLoad("<task enter='EnterTask'/>");
    EXPECT_TRUE(log.Contains("callback property must be 'object.function'..."));
    xml.DispatchLoad("<task enter='x.EnterTask'/>");
    EXPECT_TRUE(log.Contains("could not find <x> in object list. Declare objects in DispatchAddObject() before "
                             "calling DispatchLoad()"));
    xml.DispatchLoad("<task enter='this.EnterTask'/>");
    EXPECT_TRUE(log.Contains("callback function <CNobody_EnterTask> evaluates to NULL"));
}

TEST(OsXmlMessages, WrongTaskByteCountIsOnlyLogged)
{
    vtxtest::LogFile log(1); // a debug level that stays on
    COsXml xml;
    int object = 0;
    ASSERT_EQ(xml.DispatchAddObject("this", "CNobody", &object), OS_STS_SUCCESS);
    ASSERT_EQ(xml.DispatchLoad("<task/>"), OS_STS_SUCCESS);
    // The text is 97 characters long while bytes claims 999, and the x in reply stands at index
    // 19, counted from 0. Both numbers appear in the messages.
    const char* task =
        "<task bytes='00000000000000000999' id='00000000000000000001' reply='0000000000000000000x'></task>";
    // Neither mismatch stops the dispatch, and the id can still be read afterwards.
    EXPECT_EQ(xml.DocumentLoadAndDispatch(task, nullptr), OS_STS_SUCCESS);
    EXPECT_TRUE(log.Contains("***INVALID XML TASK - 'bytes' does not match length 97"));
    EXPECT_TRUE(log.Contains("***INVALID XML TASK - 'reply' must contain only digits (19)"));
    EXPECT_EQ(xml.GetTaskPropertyLong("id", 2), 1);
    EXPECT_EQ(xml.GetTaskPropertyLong("id", 1), -1);
}
