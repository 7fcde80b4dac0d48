#include "server/queue/notices/monitorconfig.h"

#include <mutex>

#include "common/charconv.h"
#include "common/strutil.h"

namespace {
std::vector<std::string> AddressList(const std::string& value) {
    return SplitString(value, ";", true);
}

// The item records of the section the cursor is on; fill reads one child.
template <class Rule, class Fill> void ReadItems(CXmlDoc& doc, std::vector<Rule>& out, Fill fill) {
    doc.IntoElem();
    while (doc.FindElem("item")) {
        Rule rule;
        doc.ResetChildPos();
        while (doc.FindChildElem())
            fill(rule, doc.GetChildTagName(), doc.GetChildData());
        out.push_back(std::move(rule));
    }
}

std::mutex RulesLock;
WatchRules Rules;
} // namespace

CMonitorConfig::CMonitorConfig() : CConfigFile("monitor.cfg") {
    Load(false);
}

bool CMonitorConfig::GetMonitorRules(std::vector<MonitorRule>& out) {
    out.clear();
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    m_doc.IntoElem();
    if (!m_doc.FindElem("stakeout"))
        return true;
    m_doc.ResetChildPos();
    if (!m_doc.FindChildElem("item")) {
        // The older form: one set of managers for both directions.
        MonitorRule rule;
        rule.name = "oldmonitor";
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string tag = m_doc.GetChildTagName();
            if (tag == "adminmailbox")
                rule.sendManagers = rule.receiveManagers = AddressList(m_doc.GetChildData());
            else if (tag == "checkmailboxlist")
                rule.monitored = AddressList(m_doc.GetChildData());
        }
        out.push_back(std::move(rule));
        return true;
    }
    m_doc.ResetChildPos();
    ReadItems(m_doc, out, [](MonitorRule& rule, const std::string& tag, const std::string& data) {
        if (tag == "monitorname")
            rule.name = Utf8ToAnsi(data);
        else if (tag == "monitoredmailbox")
            rule.monitored = AddressList(data);
        else if (tag == "sendmanagementmailbox")
            rule.sendManagers = AddressList(data);
        else if (tag == "recvmanagementmailbox")
            rule.receiveManagers = AddressList(data);
    });
    return true;
}

bool CMonitorConfig::GetMailSignRules(std::vector<MailSignRule>& out) {
    out.clear();
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    m_doc.IntoElem();
    if (!m_doc.FindElem("mailsign"))
        return true;
    ReadItems(m_doc, out, [](MailSignRule& rule, const std::string& tag, const std::string& data) {
        if (tag == "mailsignname")
            rule.name = Utf8ToAnsi(data);
        else if (tag == "needmailsignmailbox")
            rule.needSign = AddressList(data);
        else if (tag == "remotemanagementmailbox")
            rule.remoteManagers = AddressList(data);
        else if (tag == "localmanagementmailbox")
            rule.localManagers = AddressList(data);
    });
    return true;
}

void LoadWatchRules() {
    WatchRules fresh;
    CMonitorConfig store;
    store.GetMonitorRules(fresh.monitor);
    store.GetMailSignRules(fresh.mailSign);
    std::lock_guard guard(RulesLock);
    Rules = std::move(fresh);
}

WatchRules GetWatchRules() {
    std::lock_guard guard(RulesLock);
    return Rules;
}
