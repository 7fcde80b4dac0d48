// quendrix: a logged-in client exchanges one XML request and one XML reply
// about the user's own settings, personal data and address book.
#include <cstdlib>

#include "common/accounts/domainconfig.h"
#include "common/accounts/passwords.h"
#include "common/accounts/userauthconfig.h"
#include "common/accounts/userinfodoc.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "common/xmldoc.h"
#include "server/addressbook/ldapaddressbook.h"
#include "server/imap/imapsession.h"

namespace {

// Oldest client dialogue served.
constexpr int MinQuendrixVersion = 103;
constexpr size_t MaxQuendrixRequest = 1024 * 1024;

// What a user may change of the own account record, and under which right
// (1 in that right field disables it).
struct UserKeyRule {
    const char* key;
    int UserRecord::*right;
};
const UserKeyRule UserKeyRules[] = {
    {"fullname", &UserRecord::modifyuserinfo},         {"homeaddress", &UserRecord::modifyuserinfo},
    {"homephone", &UserRecord::modifyuserinfo},        {"mobile", &UserRecord::modifyuserinfo},
    {"organizationunit", &UserRecord::modifyuserinfo}, {"jobtitle", &UserRecord::modifyuserinfo},
    {"office", &UserRecord::modifyuserinfo},           {"officephone", &UserRecord::modifyuserinfo},
    {"pwdquestion", &UserRecord::modifyuserinfo},      {"pwdanswer", &UserRecord::modifyuserinfo},
    {"forwardaddr", &UserRecord::autoforward},         {"savecopy", &UserRecord::autoforward},
    {"autoreplystatus", &UserRecord::autoreply},       {"password", &UserRecord::chgpassword},
};

bool BeginsWithOk(const std::string& line) {
    return line.size() >= 4 && ToLower(line.substr(0, 4)) == "* ok";
}

std::string ResultDocument(const char* result) {
    return std::string("<protocol>\r\n<result>") + result + "</result>\r\n</protocol>\r\n";
}

// The root element of a text, or empty when it is not one well-formed document.
std::string RootMarkup(const std::string& text) {
    CXmlDoc doc;
    if (!doc.SetDoc(text))
        return {};
    doc.ResetPos();
    return doc.FindElem() ? doc.GetSubDocAt(doc.GetCurrentPos()) : std::string();
}

// The markup of the root's child of that name, empty when there is none.
std::string ChildMarkup(CXmlDoc& request, const char* name) {
    request.ResetPos();
    if (!request.FindElem("protocol") || !request.FindChildElem(name))
        return {};
    return request.GetChildSubDoc();
}

// Children named "item" of the child `section` of a document's root.
int CountItems(CXmlDoc& doc, const char* section) {
    doc.ResetPos();
    if (!doc.FindElem() || !doc.FindChildElem(section) || !doc.IntoElem())
        return 0;
    int count = 0;
    while (doc.FindChildElem("item"))
        ++count;
    return count;
}

bool WithinLimit(int count, int limit) {
    return limit <= 0 || count <= limit;
}

DomainRecord DomainOf(const std::string& address) {
    const std::string domain = address.substr(address.find('@') + 1);
    std::vector<DomainRecord> domains;
    CDomainConfig().GetAllDomains(domains);
    for (const DomainRecord& record : domains)
        if (ToLower(record.domain) == ToLower(domain))
            return record;
    return DomainRecord();
}

} // namespace

bool CImapSession::OnQuendrix(const ImapCommand& command, bool) {
    if (m_state < ImapAuthenticated) {
        SendResponse(command.tag + " NO must login before use quendrix command.\r\n");
        return true;
    }
    std::string argument;
    CImapArgs(command.args).ReadRest(argument);
    TrimString(argument, TrimBoth, " ");
    const std::string digits = argument.substr(0, argument.find_first_not_of("0123456789"));
    const long version = digits.empty() ? 0 : std::strtol(digits.substr(0, 9).c_str(), nullptr, 10);
    if (version < MinQuendrixVersion) {
        SendResponse(command.tag + " NO VER 1.03\r\n");
        return true;
    }
    const std::string failed = command.tag + " NO Error in IMAP command received by server";
    try {
        SendResponse("* OK\r\n");
        std::string request, line;
        for (;;) {
            // A line that does not fit is taken in pieces; the request's size is bounded.
            line = ReadRawLine(MaxImapLine);
            request += line;
            if (request.size() > MaxQuendrixRequest) {
                SendResponse(failed + ".\r\n");
                return false; // the rest of the document would be read as commands
            }
            TrimString(line, TrimRight, "\r\n");
            if (line.size() > 10 && ToLower(line.substr(line.size() - 11)) == "</protocol>")
                break;
        }
        std::string reply;
        if (!ProcessQuendrixRequest(request, reply)) {
            SendResponse(failed + ".\r\n");
            return true;
        }
        SendResponse("* OK\r\n");
        line = ReadRawLine(MaxImapLine);
        if (!BeginsWithOk(line)) {
            SendResponse(failed + "\r\n");
            return true;
        }
        if (!reply.empty())
            SendResponse(reply);
        line = ReadRawLine(MaxImapLine);
        SendResponse(BeginsWithOk(line) ? command.tag + " OK QUENDRIX completed.\r\n" : failed + "\r\n");
        return true;
    } catch (const CStringException& e) {
        SendResponse(failed + ".\r\n");
        // A silent client may still send the rest; a closed one is gone.
        return std::string_view(e.what()) == "Receive timeout";
    }
}

bool CImapSession::ProcessQuendrixRequest(const std::string& request, std::string& reply) {
    CXmlDoc doc;
    if (!doc.SetDoc(request))
        return false;
    doc.ResetPos();
    if (!doc.FindElem("protocol") || !doc.FindChildElem("command"))
        return false;
    const std::string name = ToLower(doc.GetChildData());
    CXmlDoc answer;
    if (name == "get")
        QuendrixGet(doc, answer);
    else if (name == "set")
        QuendrixSet(doc, answer);
    else if (name == "chgpwd")
        ; // answered with nothing: passwords change through set
    else if (name == "getwab")
        QuendrixGetWab(doc, answer);
    else if (name == "getwabmark")
        QuendrixGetWabMark(doc, answer);
    else if (name == "putcontact")
        QuendrixPutContact(doc, answer);
    else
        answer.SetDoc(ResultDocument("no support command"));
    reply = answer.GetDoc();
    return true;
}

std::string CImapSession::BuildQuendrixParams() {
    std::string params = "<param>\r\n<folderlist>\r\n";
    for (const std::string& folder : ListOwnFolders(m_folders.MailboxFolder()))
        params += "<item>" + CXmlDoc::EncodeEntities(ReplaceChar(folder, '/', '\\')) + "</item>\r\n";
    const DomainRecord domain = DomainOf(m_accountAddress);
    params += "</folderlist>\r\n";
    params += "<maxcontact>" + std::to_string(domain.addressnum) + "</maxcontact>\r\n";
    params += "<maxextralpop3>" + std::to_string(domain.externalmailnum) + "</maxextralpop3>\r\n";
    params += "<maxfilter>" + std::to_string(domain.mailfilternum) + "</maxfilter>\r\n";
    return params + "</param>\r\n";
}

void CImapSession::QuendrixGet(CXmlDoc&, CXmlDoc& reply) {
    std::string personal;
    {
        CUserInfoDocument info(m_folders.MailboxFolder(), m_accountAddress);
        personal = RootMarkup(info.GetText());
    }
    std::string item;
    CXmlDoc account;
    if (!CUserAuthConfig().GetUserItemXml(m_accountAddress, item) || !account.SetDoc(item)) {
        reply.SetDoc(ResultDocument("failure"));
        return;
    }
    // The stored password and the recovery answer never leave the server.
    account.ResetPos();
    account.FindElem();
    while (account.FindChildElem()) {
        const std::string tag = ToLower(account.GetChildTagName());
        if (tag == "password" || tag == "pwdanswer")
            account.RemoveChildElem();
    }
    account.ResetPos();
    account.FindElem();
    reply.SetDoc(ResultDocument("success"));
    reply.ResetPos();
    reply.FindElem("protocol");
    reply.FindChildElem("result");
    reply.AddChildSubDoc(account.GetSubDocAt(account.GetCurrentPos()));
    if (!personal.empty())
        reply.AddChildSubDoc(personal);
    reply.AddChildSubDoc(BuildQuendrixParams());
}

void CImapSession::QuendrixSet(CXmlDoc& request, CXmlDoc& reply) {
    reply.SetDoc(ResultDocument("failure"));
    const std::string database = ChildMarkup(request, "database");
    const std::string item = ChildMarkup(request, "item");
    UserRecord user;
    CUserAuthConfig accounts;
    if ((database.empty() && item.empty()) || !accounts.GetUserByAddress(m_accountAddress, user))
        return;

    // Everything is checked before anything changes.
    std::string change, undo;
    if (!item.empty()) {
        CXmlDoc fields;
        if (!fields.SetDoc(item))
            return;
        fields.ResetPos();
        fields.FindElem();
        std::string oldPassword;
        bool newPassword = false;
        while (fields.FindChildElem()) {
            const std::string tag = ToLower(fields.GetChildTagName());
            const std::string value = fields.GetChildData();
            if (tag == "oldpassword") {
                oldPassword = value;
                continue;
            }
            if (tag == "name" || tag == "domain")
                continue; // the account is the session's, whatever these say
            const UserKeyRule* rule = nullptr;
            for (const UserKeyRule& candidate : UserKeyRules)
                if (tag == candidate.key)
                    rule = &candidate;
            if (!rule || user.*(rule->right) == 1)
                return; // quota, status, rights and counters are the administrator's
            if (tag == "password") {
                if (value.empty())
                    return;
                newPassword = true;
            }
            change += "<" + tag + ">" + CXmlDoc::EncodeEntities(value) + "</" + tag + ">";
        }
        if (newPassword && !VerifyPassword(oldPassword, user.password))
            return;
        if (change.empty())
            return;
        // The values before the change, to put back should the rest fail.
        std::string before;
        if (!accounts.GetUserItemXml(m_accountAddress, before))
            return;
        CXmlDoc old;
        old.SetDoc(before);
        old.ResetPos();
        old.FindElem();
        while (old.FindChildElem()) {
            const std::string tag = ToLower(old.GetChildTagName());
            if (change.find("<" + tag + ">") != std::string::npos)
                undo += "<" + tag + ">" + CXmlDoc::EncodeEntities(old.GetChildData()) + "</" + tag + ">";
        }
    }
    CXmlDoc personal;
    if (!database.empty()) {
        const DomainRecord domain = DomainOf(m_accountAddress);
        if (!personal.SetDoc(database))
            return;
        const int outside = CountItems(personal, "pop3mail");
        if (!WithinLimit(CountItems(personal, "filter"), domain.mailfilternum) ||
            !WithinLimit(CountItems(personal, "addressbook"), domain.addressnum) ||
            !WithinLimit(outside, domain.externalmailnum) || (user.externalpop3 == 1 && outside > 0))
            return;
    }

    if (!change.empty() && !accounts.ModifyUserFromXml(m_accountAddress, "<item>" + change + "</item>"))
        return;
    if (!database.empty()) {
        CUserInfoDocument info(m_folders.MailboxFolder(), m_accountAddress);
        if (!info.UpdateFromXml(personal) || !info.SaveIfChanged()) {
            if (!undo.empty())
                CUserAuthConfig().ModifyUserFromXml(m_accountAddress, "<item>" + undo + "</item>");
            return;
        }
    }
    reply.SetDoc(ResultDocument("success"));
}

void CImapSession::QuendrixPutContact(CXmlDoc& request, CXmlDoc& reply) {
    const std::string list = ChildMarkup(request, "contactlist");
    CXmlDoc contacts;
    bool imported = false;
    if (!list.empty() && contacts.SetDoc(list)) {
        CUserInfoDocument info(m_folders.MailboxFolder(), m_accountAddress);
        imported = info.ImportContacts(contacts);
    }
    reply.SetDoc(ResultDocument(imported ? "success" : "failure"));
}

// The directory's contact list, answered as the administrators' list request is.
void CImapSession::QuendrixGetWab(CXmlDoc& request, CXmlDoc& reply) {
    CLdapAddressBook book(&request, &reply);
    book.ListContacts();
}

// Caching clients compare this mark with their own before fetching the book again.
void CImapSession::QuendrixGetWabMark(CXmlDoc&, CXmlDoc& reply) {
    CLdapAddressBook book;
    reply.SetDoc("<protocol>\r\n<result>success</result>\r\n<wabmark>" +
                 CXmlDoc::EncodeEntities(book.ReadChangeMark()) + "</wabmark>\r\n</protocol>\r\n");
}
