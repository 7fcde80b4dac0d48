#include "common/accounts/userinfo.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

#include "common/accounts/recordfields.h"
#include "common/charconv.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/safepath.h"
#include "common/strutil.h"

namespace {

const char* const FileName = "userinfo.dat";

using recordfields::Cut;

int ToInt(const std::string& text) {
    return std::atoi(text.c_str());
}

// The children of the current element by lower-case tag; a later one wins.
std::map<std::string, std::string> ItemFields(CXmlDoc& doc) {
    std::map<std::string, std::string> fields;
    doc.ResetChildPos();
    while (doc.FindChildElem())
        fields[ToLower(doc.GetChildTagName())] = doc.GetChildData();
    return fields;
}

std::string Field(const std::map<std::string, std::string>& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// Sets the data of the current element's first child of that tag, adding it
// as the last child when missing.
void SetOrAddChild(CXmlDoc& doc, const char* tag, const std::string& value) {
    doc.ResetChildPos();
    if (doc.FindChildElem(tag)) {
        doc.SetChildData(value);
        return;
    }
    doc.ResetChildPos();
    doc.AddChildElem(tag, value);
}

} // namespace

CUserInfoFile::CUserInfoFile(const std::filesystem::path& mailboxFolder) {
    if (!mailboxFolder.empty())
        m_path = mailboxFolder / FileName;
    Load();
}

CUserInfoFile::CUserInfoFile(const std::filesystem::path& storeRoot, const std::string& mailboxName) {
    // The mailbox name comes from an address: it must stay one folder below
    // the store root.
    if (const auto folder = SafeJoin(storeRoot, mailboxName))
        m_path = *folder / FileName;
    Load();
}

CUserInfoFile::~CUserInfoFile() = default;

bool CUserInfoFile::Load() {
    m_doc.SetDoc("");
    if (m_path.empty())
        return false;
    const std::string text = ReadFileText(m_path);
    if (text.empty())
        return false;
    return m_doc.SetDoc(text);
}

bool CUserInfoFile::Save() {
    if (m_path.empty() || m_doc.GetDoc().empty())
        return false;
    CConfigEdit edit(m_path);
    return WriteFileText(m_path, m_doc.GetDoc(), false);
}

// Every change is made on a fresh copy under the file's lock: a change another
// writer made since this object loaded the file is kept.
bool CUserInfoFile::Change(const std::function<bool(bool& save)>& change) {
    if (m_path.empty())
        return false;
    CConfigEdit edit(m_path);
    Load();
    bool save = false;
    const bool result = change(save);
    return save ? Save() && result : result;
}

// Leaves the section as the current element, under database. False when
// there is no database root; a missing section leaves no current element.
bool CUserInfoFile::EnterSection(const std::string& section, bool& found) {
    found = false;
    m_doc.ResetPos();
    if (!m_doc.FindElem("database") || !m_doc.IntoElem())
        return false;
    found = m_doc.FindElem(section);
    return true;
}

bool CUserInfoFile::FindPop3Item(const std::string& username, const std::string& host) {
    bool found = false;
    if (!EnterSection("pop3mail", found) || !found || !m_doc.IntoElem())
        return false;
    while (m_doc.FindElem("item")) {
        const auto fields = ItemFields(m_doc);
        if (Field(fields, "username") == username && Field(fields, "host") == host)
            return true;
    }
    return false;
}

bool CUserInfoFile::GetPop3Accounts(std::vector<UserPop3Account>& out) {
    out.clear();
    bool found = false;
    if (!EnterSection("pop3mail", found))
        return false;
    if (!found || !m_doc.IntoElem())
        return true;
    while (m_doc.FindElem("item")) {
        const auto fields = ItemFields(m_doc);
        UserPop3Account account;
        account.username = Cut(Field(fields, "username"), 64);
        account.host = Cut(Field(fields, "host"), 64);
        account.mailfolder = Cut(Field(fields, "mailfolder"), 64);
        account.password = DecodeBase64Value(Field(fields, "password")); // kept whole
        account.port = ToInt(Field(fields, "port"));
        account.enable = ToInt(Field(fields, "enable"));
        account.savecopy = ToInt(Field(fields, "savecopy"));
        account.usessl = ToInt(Field(fields, "usessl"));
        account.lasterror = ToInt(Field(fields, "lasterror"));
        account.sslnoverify = ToInt(Field(fields, "sslnoverify"));
        out.push_back(std::move(account));
    }
    return true;
}

bool CUserInfoFile::SetPop3AccountError(const std::vector<UserPop3Account>& accounts) {
    return Change([&](bool& save) {
        bool found = false;
        if (!EnterSection("pop3mail", found))
            return false;
        if (!found || !m_doc.IntoElem())
            return true;
        while (m_doc.FindElem("item")) {
            const auto fields = ItemFields(m_doc);
            const std::string username = Field(fields, "username");
            const std::string host = Field(fields, "host");
            for (const UserPop3Account& account : accounts)
                if (account.username == username && account.host == host) {
                    SetOrAddChild(m_doc, "lasterror", std::to_string(account.lasterror));
                    break;
                }
        }
        save = true;
        return true;
    });
}

bool CUserInfoFile::GetPop3MessageIds(const std::string& username, const std::string& host,
                                      std::vector<std::string>& out, std::vector<std::string>* files) {
    out.clear();
    if (files)
        files->clear();
    if (!FindPop3Item(username, host))
        return false;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem())
        if (ToLower(m_doc.GetChildTagName()) == "messageid") {
            out.push_back(m_doc.GetChildData());
            if (files)
                files->push_back(m_doc.GetChildAttrib("file"));
        }
    return true;
}

bool CUserInfoFile::SetPop3MessageIds(const std::string& username, const std::string& host,
                                      const std::vector<std::string>& ids,
                                      const std::vector<std::string>* files) {
    return Change([&](bool& save) {
        if (!FindPop3Item(username, host))
            return false;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem())
            if (ToLower(m_doc.GetChildTagName()) == "messageid") {
                m_doc.RemoveChildElem(); // the child position steps back one
                save = true;
            }
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i].empty())
                continue;
            m_doc.ResetChildPos();
            m_doc.AddChildElem("messageid", ids[i]);
            if (files && i < files->size() && !(*files)[i].empty())
                m_doc.SetChildAttrib("file", (*files)[i]);
            save = true;
        }
        return true;
    });
}

bool CUserInfoFile::GetFilterRules(std::vector<FilterRule>& out) {
    out.clear();
    bool found = false;
    if (!EnterSection("filter", found))
        return false;
    if (!found || !m_doc.IntoElem())
        return true;
    while (m_doc.FindElem("item")) {
        const auto fields = ItemFields(m_doc);
        FilterRule rule;
        rule.filtername = Cut(Utf8ToAnsi(Field(fields, "filtername")), 32);
        rule.filterfield = Cut(Field(fields, "filterfield"), 32);
        rule.filtertype = Cut(Field(fields, "filtertype"), 32);
        rule.filtercontent =
            Cut(Utf8ToAnsi(Cut(DecodeBase64Value(Field(fields, "filtercontent")), 512)), 512);
        rule.orderid = ToInt(Field(fields, "orderid"));
        rule.enable = ToInt(Field(fields, "enable"));
        rule.action = ToInt(Field(fields, "action"));
        rule.mailfolder = Cut(Field(fields, "mailfolder"), 64);
        rule.deliverto = ToInt(Field(fields, "deliverto"));
        rule.delivertoaddr = Cut(Utf8ToAnsi(Field(fields, "delivertoaddr")), 512);
        rule.continue_ = ToInt(Field(fields, "continue"));
        out.push_back(std::move(rule));
    }
    // The exchange sort the rules have always been ordered by: rules of equal
    // orderid keep the order it leaves them in.
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t j = i + 1; j < out.size(); ++j)
            if (out[j].orderid < out[i].orderid)
                std::swap(out[i], out[j]);
    return true;
}

bool CUserInfoFile::GetAutoReply(std::string& content, long long& startdate, long long& enddate) {
    content.clear();
    startdate = enddate = 0;
    bool found = false;
    if (!EnterSection("autoreply", found))
        return false;
    if (!found)
        return true;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        const std::string tag = m_doc.GetChildTagName();
        if (tag == "content")
            content = Utf8ToAnsi(DecodeBase64Value(m_doc.GetChildData()));
        else if (tag == "startdate")
            startdate = std::atoll(m_doc.GetChildData().c_str());
        else if (tag == "enddate")
            enddate = std::atoll(m_doc.GetChildData().c_str());
    }
    return true;
}

bool CUserInfoFile::GetSmsSettings(UserSmsSettings& out) {
    out = UserSmsSettings();
    bool found = false;
    if (!EnterSection("smssetup", found))
        return false;
    if (!found)
        return true;
    m_doc.ResetChildPos();
    while (m_doc.FindChildElem()) {
        const std::string tag = ToLower(m_doc.GetChildTagName());
        const std::string data = m_doc.GetChildData();
        if (tag == "mobile")
            out.mobile = Cut(data, 32);
        else if (tag == "starttime")
            out.starttime = Cut(data, 32);
        else if (tag == "endtime")
            out.endtime = Cut(data, 32);
        else if (tag == "isp")
            out.isp = Cut(Utf8ToAnsi(data), 64);
        else if (tag == "host")
            out.host = Cut(data, 64);
        else if (tag == "user")
            out.user = Cut(data, 64);
        else if (tag == "pass")
            out.pass = Cut(DecodeBase64Value(data), 64);
        else if (tag == "port")
            out.port = ToInt(data) == 0 ? 80 : ToInt(data);
        else if (tag == "texttype")
            out.texttype = ToInt(data);
        else if (tag == "count")
            out.count = ToInt(data);
        else if (tag == "lasttime")
            out.lasttime = std::atoll(data.c_str());
        else if (tag == "usesystemset")
            out.usesystemset = ToInt(data);
        else if (tag == "useuserset")
            out.useuserset = ToInt(data);
        else if (tag == "length")
            out.length = ToInt(data);
        else if (tag == "maximum")
            out.maximum = ToInt(data);
        else if (tag == "allowlist")
            out.allowlist = data;
    }
    return true;
}

bool CUserInfoFile::ChangeSmsSetup(const std::function<void()>& change) {
    return Change([&](bool& save) {
        bool found = false;
        if (!EnterSection("smssetup", found) || !found)
            return false;
        change();
        save = true;
        return true;
    });
}

bool CUserInfoFile::SaveSmsCount(const UserSmsSettings& settings) {
    return ChangeSmsSetup([&] {
        m_doc.ResetChildPos();
        if (m_doc.FindChildElem("count"))
            m_doc.SetChildData(std::to_string(static_cast<unsigned>(settings.count)));
        else
            m_doc.AddChildElem("count", "1");
    });
}

bool CUserInfoFile::IncrementSmsCount() {
    return ChangeSmsSetup([&] {
        unsigned count = 0;
        m_doc.ResetChildPos();
        if (m_doc.FindChildElem("count"))
            count = static_cast<unsigned>(std::strtoul(m_doc.GetChildData().c_str(), nullptr, 10));
        SetOrAddChild(m_doc, "count", std::to_string(count + 1));
    });
}

bool CUserInfoFile::ResetSmsCount() {
    return ChangeSmsSetup([&] {
        SetOrAddChild(m_doc, "count", "0");
        SetOrAddChild(m_doc, "lasttime", std::to_string(static_cast<unsigned long>(std::time(nullptr))));
    });
}
