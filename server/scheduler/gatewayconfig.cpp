#include "server/scheduler/gatewayconfig.h"

#include <ctime>

#include "common/configkeys.h"

namespace {

// Widths hold the terminator of the fixed records: 64 characters is 65.
CConfigKeys Pop3AccountKeys(Pop3CollectorAccount& a) {
    CConfigKeys keys;
    keys.Text("username", a.username, 65)
        .Text("password", a.password, 0, CConfigKeys::Base64)
        .Text("host", a.host, 65)
        .Int("port", a.port)
        .Int("timeout", a.timeout)
        .Int("maxmailsize", a.maxmailsize)
        .Int("maxmailtotal", a.maxmailtotal)
        .Int("enable", a.enable)
        .Int("savecopy", a.savecopy)
        .Int("savedays", a.savedays)
        .Int("deliverytype", a.deliverytype)
        .Int("errordeal", a.errordeal)
        .Text("deliveryaddr", a.deliveryaddr, 129)
        .Text("errordeliveryaddr", a.errordeliveryaddr, 129)
        .Int("autoreplace", a.autoreplace)
        .Int("usessl", a.usessl)
        .Text("parsefield", a.parsefield, 10)
        .Text("userfield", a.userfield, 65)
        .Int("sslnoverify", a.sslnoverify);
    return keys;
}

CConfigKeys EtrnServerKeys(EtrnServer& s) {
    CConfigKeys keys;
    keys.Text("host", s.host, 65)
        .Text("domain", s.domain, 513)
        .Text("description", s.description, 129)
        .Int("timeout", s.timeout)
        .Int("enable", s.enable)
        .Int("isauth", s.isauth)
        .Text("authuser", s.authuser, 65)
        .Text("authpassword", s.authpassword, 0, CConfigKeys::Base64);
    return keys;
}

// One record per item of database/<table>; false without a database root.
template <typename Record, typename MakeKeys>
bool ReadItems(CXmlDoc& doc, const char* table, std::vector<Record>& out, MakeKeys makeKeys) {
    out.clear();
    if (!HasDatabase(doc))
        return false;
    if (!FindConfigPath(doc, {table}))
        return true;
    doc.IntoElem();
    while (doc.FindElem("item")) {
        Record record;
        makeKeys(record).ReadChildren(doc);
        out.push_back(std::move(record));
    }
    return true;
}

} // namespace

bool FindCollectorItem(CXmlDoc& doc, const char* table, const std::string& user, const std::string& host) {
    if (!FindConfigPath(doc, {table}))
        return false;
    doc.IntoElem();
    while (doc.FindElem("item")) {
        std::string itemUser, itemHost;
        CConfigKeys().Text("username", itemUser).Text("host", itemHost).ReadChildren(doc);
        if (itemUser == user && itemHost == host)
            return true;
    }
    return false;
}

void ReadCollectedIds(CXmlDoc& doc, std::vector<CollectedId>& ids) {
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    doc.ResetChildPos();
    while (doc.FindChildElem("messageid")) {
        CollectedId entry;
        entry.id = CutToWidth(doc.GetChildData(), 257);
        entry.time = ConfigAtoi(doc.GetChildAttrib("time"));
        entry.file = doc.GetChildAttrib("file");
        if (entry.time == 0)
            entry.time = now;
        ids.push_back(std::move(entry));
    }
}

bool ReplaceCollectedIds(CXmlDoc& doc, const std::vector<CollectedId>& ids) {
    bool changed = false;
    doc.ResetChildPos();
    while (doc.FindChildElem("messageid")) {
        doc.RemoveChildElem();
        changed = true;
    }
    for (const CollectedId& entry : ids) {
        if (entry.id.empty())
            continue;
        doc.AddChildElem("messageid", CutToWidth(entry.id, 257));
        doc.SetChildAttrib("time", std::to_string(entry.time));
        if (!entry.file.empty())
            doc.SetChildAttrib("file", entry.file);
        changed = true;
    }
    return changed;
}

CGatewayConfig::CGatewayConfig() : CConfigFile("gateway.cfg") {
    Load(false);
}

bool CGatewayConfig::GetPop3Accounts(std::vector<Pop3CollectorAccount>& out) {
    return ReadItems(m_doc, "pop3mail", out, Pop3AccountKeys);
}

bool CGatewayConfig::GetEtrnServers(std::vector<EtrnServer>& out) {
    return ReadItems(m_doc, "etrn", out, EtrnServerKeys);
}

bool CGatewayConfig::GetLegacyCollectedIds(const std::string& user, const std::string& host,
                                           std::vector<CollectedId>& ids) {
    ids.clear();
    if (!FindCollectorItem(m_doc, "pop3mail", user, host))
        return false;
    ReadCollectedIds(m_doc, ids);
    return true;
}

bool CGatewayConfig::SetLegacyCollectedIds(const std::string& user, const std::string& host,
                                           const std::vector<CollectedId>& ids) {
    CConfigEdit edit(GetPath());
    Load(true);
    if (!FindCollectorItem(m_doc, "pop3mail", user, host))
        return false;
    if (ReplaceCollectedIds(m_doc, ids))
        Save();
    return true;
}
