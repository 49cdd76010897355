// What the device-event files share: the entry's object, element texts and the folders of the scanner service.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os_cosxml.h"

class CDevDeviceEvent;
class COsFile;
class COsXmlTask;

// The reply kept in a static buffer, the builder and the object deleted, the services stopped.
const char* DestroyDeviceEvent(const char* a_szTask, const char* a_szReplyTask, CDevDeviceEvent** a_ppdevdeviceevent,
                               COsXmlTask** a_pposxmltask);
// The live object, for tests.
CDevDeviceEvent* DevGetDeviceEvent();

// The object of a filter-folder watch that fired; null on the watch's first call, made while it starts.
CDevDeviceEvent* DevEventWatchTarget(void* a_pvMonitor, COsFile*& a_posfile);
// The element's text, never null.
const char* DevEventContent(const OsXmlCallback* a_posxmlcallback);
// The element's text cut to a field of a_sizetWidth bytes with its terminator.
void DevEventCopy(std::string& a_szTarget, const OsXmlCallback* a_posxmlcallback, size_t a_sizetWidth);
// The content of the first a_szTag element of the text; empty when there is none.
std::string DevEventElement(std::string_view a_svText, const char* a_szTag);
// "common/qescannerservice/<leaf>" below the brand's roaming folder, created when asked; empty on failure.
std::string DevEventRoamingFolder(const char* a_szLeaf, bool a_blCreate);
// The panel graphic of the model's inquiry file, each value at most 15 characters.
void DevEventInquiryGraphic(std::string& a_szFormat, std::string& a_szHeight, std::string& a_szWidth);

// The userchanged sub-element handlers of the button monitors, into the texts of their blocks' common part.
#define DEV_EVENT_USER_HANDLERS(Class)                                                                                 \
    EOSSTS Class::EnterUserchanged(OsXmlCallback*)                                                                     \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->szLoggedIn.clear();                                                                                  \
        m_pblock->szSessionId.clear();                                                                                 \
        m_pblock->szUserName.clear();                                                                                  \
        return OS_STS_SUCCESS;                                                                                         \
    }                                                                                                                  \
    EOSSTS Class::ExitUserchangedLoggedin(OsXmlCallback* a_posxmlcallback)                                             \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        DevEventCopy(m_pblock->szLoggedIn, a_posxmlcallback, 16);                                                      \
        return OS_STS_SUCCESS;                                                                                         \
    }                                                                                                                  \
    EOSSTS Class::ExitUserchangedSessionid(OsXmlCallback* a_posxmlcallback)                                            \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        DevEventCopy(m_pblock->szSessionId, a_posxmlcallback, 16);                                                     \
        return OS_STS_SUCCESS;                                                                                         \
    }                                                                                                                  \
    EOSSTS Class::ExitUserchangedUsername(OsXmlCallback* a_posxmlcallback)                                             \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        DevEventCopy(m_pblock->szUserName, a_posxmlcallback, 256);                                                     \
        return OS_STS_SUCCESS;                                                                                         \
    }
