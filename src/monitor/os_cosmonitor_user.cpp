// The logged-in user, as the scanner service reports it.
#include <cstring>

#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_owner.h"

OsMonitorUserTexts OsMonitorUserOf(const OsMonitorUser& a_user)
{
    const std::lock_guard guard(a_user.mutex);
    return OsMonitorUserTexts{a_user.szLoggedIn, a_user.szSessionId, a_user.szUserName};
}

std::string OsMonitorUserName(const OsMonitorUser& a_user)
{
    const std::lock_guard guard(a_user.mutex);
    return a_user.szUserName;
}

void OsMonitorUserSetName(OsMonitorUser& a_user, std::string_view a_svName)
{
    const std::string name(a_svName.substr(0, sizeof a_user.szUserName - 1));
    const std::lock_guard guard(a_user.mutex);
    COsString::SStrCpy(a_user.szUserName, sizeof a_user.szUserName, name.c_str());
}

void COsMonitor::MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName)
{
    OS_REQUIRE_IMPL(m_pstate);
    OsMonitorUser& user = m_pstate->user;
    const bool loggedIn = a_szLoggedIn != nullptr && std::strcmp(a_szLoggedIn, "true") == 0;
    OsDesktopUserSet(a_szLoggedIn, a_szUserName);
    {
        const std::lock_guard guard(user.mutex);
        COsString::SStrCpy(user.szLoggedIn, sizeof user.szLoggedIn, loggedIn ? "true" : "false");
        COsString::SStrNcpy(user.szSessionId, sizeof user.szSessionId, a_szSessionId != nullptr ? a_szSessionId : "",
                            sizeof user.szSessionId - 1);
        COsString::SStrNcpy(user.szUserName, sizeof user.szUserName, a_szUserName != nullptr ? a_szUserName : "",
                            sizeof user.szUserName - 1);
    }
    const OsMonitorUserTexts texts = OsMonitorUserOf(user);
    OS_LOG_DEBUG("event>>> COsMonitor::MonitorUserChanged: <%s> <%s>", texts.strLoggedIn.c_str(),
                 texts.strUserName.c_str());
    COsMonitorCacheMgr* const mgr = m_pstate->posmonitorcachemgr;
    if (mgr == nullptr)
        return;
    for (COsMonitorCache* cache = mgr->GetFirstAndLock(__func__, __FILE__, __LINE__); cache != nullptr;
         cache = mgr->GetNext())
        cache->MonitorUserChanged(texts.strLoggedIn.c_str(), texts.strSessionId.c_str(), texts.strUserName.c_str());
    mgr->Unlock();
}
