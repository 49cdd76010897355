#include "os_test_lockdesk.h"

#include <cstdio>

namespace vtxtest {

std::string LockDeskBetween(const std::string& text, const std::string& element)
{
    const std::string open = "<" + element + ">";
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = text.find("</" + element + ">", start);
    if (end == std::string::npos)
        return {};
    return text.substr(start + open.size(), end - start - open.size());
}

void LockDesk::Configure(const LockDeskOptions& options)
{
    m_options = options;
    m_nextLockId = 0;
}

void LockDesk::Script(const std::vector<std::string>& script)
{
    m_script.assign(script.begin(), script.end());
    m_wakingCount = 0;
}

void LockDesk::Forget()
{
    m_held = false;
    m_ownerPcid.clear();
}

std::string LockDesk::Reply(const std::string& request, const std::string& status,
                            const std::function<int(const std::string&)>& portOf) const
{
    char ids[64];
    uint32_t vid = m_options.vid;
    if (status == "badvid")
        vid ^= 0x0100;
    std::snprintf(ids, sizeof ids, "<vid>%04x</vid><pid>%04x</pid>", vid, m_options.pid);
    std::string body = "<status>" + (status == "badvid" ? std::string("success") : status) + "</status>";
    if (status == "waking")
        body += "<wakingcount>" + std::to_string(m_wakingCount) + "</wakingcount><wakingmax>" +
                std::to_string(m_options.wakingMax) + "</wakingmax>";
    if (status == "success" || status == "badvid") {
        body += "<lockid>" + std::to_string(m_lockId) + "</lockid>" + ids;
        if (request.find("<getinquiry>") != std::string::npos) {
            body += "<reportinquiry>";
            for (const std::string& name : m_options.inquiry)
                body += "<" + name + ">" + std::to_string(portOf ? portOf(name) : 0) + "</" + name + ">";
            body += "<readtimeout>" + std::to_string(m_options.readTimeoutSeconds) + "</readtimeout><lockmode>" +
                    m_options.lockMode + "</lockmode></reportinquiry>";
        }
    }
    return "<?xml version='1.0' encoding='UTF-8'?>\n<reply><resourcelock>" + body + "</resourcelock></reply>";
}

LockAnswer LockDesk::Answer(const std::string& request, bool ownerGone,
                            const std::function<int(const std::string&)>& portOf)
{
    LockAnswer answer;
    answer.unlock = request.find("<resourceunlock>") != std::string::npos;
    if (!answer.unlock && request.find("<resourcelock>") == std::string::npos)
        return answer;
    answer.unlock ? ++m_unlockRequests : ++m_lockRequests;
    if (m_resetNext) {
        m_resetNext = false;
        answer.kind = LockAnswer::kReset;
        return answer;
    }
    if (answer.unlock) {
        if (m_held && LockDeskBetween(request, "lockid") == std::to_string(m_lockId))
            Forget();
        answer.kind = LockAnswer::kReply;
        answer.text = "<reply><resourceunlock><status>success</status></resourceunlock></reply>";
        return answer;
    }
    std::string status = "success";
    if (!m_script.empty()) {
        status = m_script.front();
        m_script.pop_front();
    } else if (m_held && !ownerGone && LockDeskBetween(request, "pcid") != m_ownerPcid) {
        status = "busy";
    }
    if (status == "silent" || status == "reset") {
        answer.kind = status == "silent" ? LockAnswer::kSilent : LockAnswer::kReset;
        return answer;
    }
    if (status == "waking")
        ++m_wakingCount;
    if (status == "success") {
        m_lockId = m_options.firstLockId + m_nextLockId++;
        m_held = true;
        m_ownerPcid = LockDeskBetween(request, "pcid");
        answer.granted = true;
    }
    answer.kind = LockAnswer::kReply;
    answer.text = Reply(request, status == "bogus" ? "jammed" : status, portOf);
    return answer;
}

} // namespace vtxtest
