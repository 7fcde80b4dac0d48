// The conventions every operation shares, and the domain and group commands.
#include "admin/client/adminclient.h"

#include <cctype>
#include <iterator>

#include "admin/client/adminfields.h"
#include "admin/client/admintransport.h"
#include "common/xmldoc.h"

namespace {

using D = DomainItem;
// In the order the add and modify requests send them.
constexpr RecordField<D> kDomainFields[] = {
    TextField("domain", &D::domain),
    NumberField("type", &D::type),
    TextField("description", &D::description),
    NumberField("pwdencrypt", &D::pwdencrypt),
    NumberField("mailboxstorage", &D::mailboxstorage),
    NumberField("mailboxtotal", &D::mailboxtotal),
    NumberField("minmailboxquota", &D::minmailboxquota),
    NumberField("netstorestorage", &D::netstorestorage),
    NumberField("usedmailboxstorage", &D::usedmailboxstorage),
    NumberField("usedmailboxtotal", &D::usedmailboxtotal),
    NumberField("usednetstorestorage", &D::usednetstorestorage),
    NumberField("everyonegroup", &D::everyonegroup),
    NumberField("publicuserinfo", &D::publicuserinfo),
    NumberField("pubuserinfobyself", &D::pubuserinfobyself),
    NumberField("pubuserinfoaccess", &D::pubuserinfoaccess),
    TextField("ntauthdomain", &D::ntauthdomain),
    TextField("adminmailbox", &D::adminmailbox),
    TextField("directlyvisiturl", &D::directlyvisiturl),
    TextField("directlyvisitip", &D::directlyvisitip),
    NumberField("allowregister", &D::allowregister),
    NumberField("adminconfirm", &D::adminconfirm),
    NumberField("sendnotifymail", &D::sendnotifymail),
    NumberField("allowforward", &D::allowforward),
    TextField("defaultmailbox", &D::defaultmailbox),
    NumberField("maxmailboxquota", &D::maxmailboxquota),
    NumberField("maxmailboxmailnum", &D::maxmailboxmailnum),
    NumberField("defaultwarninglimit", &D::defaultwarninglimit),
    NumberField("netstorequota", &D::netstorequota),
    NumberField("netstoretotallimit", &D::netstoretotallimit),
    NumberField("signaturenum", &D::signaturenum),
    NumberField("externalmailnum", &D::externalmailnum),
    NumberField("maxpop3mailsize", &D::maxpop3mailsize),
    NumberField("maxpop3mailtotal", &D::maxpop3mailtotal),
    NumberField("addressnum", &D::addressnum),
    NumberField("mailfilternum", &D::mailfilternum),
    NumberField("sendcontrol", &D::sendcontrol),
    NumberField("recvcontrol", &D::recvcontrol),
    NumberField("allowalldomain", &D::allowalldomain),
    TextField("extdomainlist", &D::extdomainlist),
    NumberField("pop3control", &D::pop3control),
    NumberField("imapcontrol", &D::imapcontrol),
    NumberField("webmailcontrol", &D::webmailcontrol),
    NumberField("netstorecontrol", &D::netstorecontrol),
    NumberField("calendarcontrol", &D::calendarcontrol),
    NumberField("notebookcontrol", &D::notebookcontrol),
    NumberField("externalpop3", &D::externalpop3),
    NumberField("chgpassword", &D::chgpassword),
    NumberField("publiccontact", &D::publiccontact),
    NumberField("modifyuserinfo", &D::modifyuserinfo),
    NumberField("autoforward", &D::autoforward),
    NumberField("autoreply", &D::autoreply),
    NumberField("smsnotify", &D::smsnotify),
    NumberField("sendsms", &D::sendsms),
    NumberField("expiretime", &D::expiretime),
};

bool IsDomainUsage(const RecordField<D>& field) {
    return field.number == &D::usedmailboxstorage || field.number == &D::usedmailboxtotal ||
           field.number == &D::usednetstorestorage;
}

using G = GroupItem;
constexpr RecordField<G> kGroupFields[] = {
    TextField("name", &G::name),
    TextField("domain", &G::domain),
    TextField("description", &G::description),
    TextField("memberlist", &G::memberlist),
    NumberField("sendmailright", &G::sendmailright),
    TextField("sendmailmember", &G::sendmailmember),
    TextField("managerlist", &G::managerlist),
    NumberField("visibleright", &G::visibleright),
    NumberField("sendervisible", &G::sendervisible),
};

using GS = GroupSummary;
constexpr RecordField<GS> kGroupSummaryFields[] = {
    TextField("name", &GS::name),
    TextField("domain", &GS::domain),
    TextField("description", &GS::description),
};

using A = DomainAliasItem;
constexpr RecordField<A> kDomainAliasFields[] = {
    TextField("aliasdomain", &A::aliasdomain),
    TextField("realdomain", &A::realdomain),
};

template <class R>
int ReadItems(CAdminClient& client, const std::string& reply, const char* listElement,
              std::span<const RecordField<R>> fields, std::vector<R>& list) {
    CXmlDoc doc;
    if (int code = client.OpenList(reply, doc, listElement))
        return code;
    while (doc.FindElem("item"))
        list.push_back(ReadRecord(doc, fields));
    return CAdminClient::Done;
}

} // namespace

// The doc inside the reply's "protocol" element, or the code for its absence.
int OpenProtocol(const std::string& reply, CXmlDoc& doc, int withoutProtocol) {
    if (reply.empty())
        return CAdminClient::NoReply;
    doc.SetDoc(reply);
    doc.ResetPos();
    if (!doc.FindElem("protocol"))
        return withoutProtocol;
    doc.IntoElem();
    return CAdminClient::Done;
}

uint64_t ParseReplyNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            return 0;
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        uint64_t next = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (next / 10 != value)
            return UINT64_MAX; // clamped, never wrapped
        value = next;
    }
    return value;
}

int CAdminClient::JudgeChange(const std::string& reply) {
    CXmlDoc doc;
    if (int code = OpenProtocol(reply, doc, BadReply))
        return code;
    if (!doc.FindElem("result"))
        return BadReply;
    return doc.GetData() == "success" ? Done : Refused;
}

int CAdminClient::OpenReading(const std::string& reply, CXmlDoc& doc) {
    if (int code = OpenProtocol(reply, doc, NoReply))
        return code;
    if (doc.FindElem("result") && doc.GetData() != "success") {
        m_resultText = doc.GetData();
        return BadReply;
    }
    doc.ResetMainPos();
    return Done;
}

int CAdminClient::OpenList(const std::string& reply, CXmlDoc& doc, const char* listElement) {
    if (int code = OpenReading(reply, doc))
        return code;
    if (!doc.FindElem(listElement))
        return BadReply;
    doc.IntoElem();
    return Done;
}

int CAdminClient::JudgeAdd(const std::string& reply, int& existCode) {
    CXmlDoc doc;
    if (int code = OpenProtocol(reply, doc, BadReply))
        return code;
    if (!doc.FindElem("result"))
        return BadReply;
    const std::string result = doc.GetData();
    if (result == "success")
        return Done;
    // Only the server's "exist" names a taken name; any other refusal is a refusal.
    if (result != "exist")
        return Refused;
    while (doc.FindElem()) {
        if (doc.GetTagName() == "existcode")
            existCode = static_cast<int>(ParseReplyNumber(doc.GetData()));
    }
    return NameTaken;
}

// Domains

int CAdminClient::ListDomains(std::vector<DomainItem>& list) {
    return ReadItems<D>(*this, SendAdminRequest(CAdminRequest(103, 10, 15).Bare()), "domain", kDomainFields,
                        list);
}

int CAdminClient::ListDomainNames(std::vector<std::string>& list) {
    CXmlDoc doc;
    if (int code = OpenList(SendAdminRequest(CAdminRequest(103, 10, 15).Bare()), doc, "domain"))
        return code;
    while (doc.FindElem("item")) {
        doc.ResetChildPos();
        if (doc.FindChildElem("domain") && !doc.GetChildData().empty())
            list.push_back(doc.GetChildData());
    }
    return Done;
}

int CAdminClient::AddDomain(const DomainItem& item) {
    CAdminRequest request(103, 11, 10);
    for (const RecordField<D>& field : kDomainFields) {
        if (IsDomainUsage(field))
            request.Number(field.name, 0);
        else
            WriteField(request, field, item);
    }
    return JudgeChange(SendAdminRequest(request.Full()));
}

int CAdminClient::ModifyDomain(const DomainItem& item, bool makePrimary, bool oldEveryoneGroup) {
    CAdminRequest request(103, 11, 12);
    request.Flag("modifymaindomain", makePrimary);
    // The server counts usage itself; a stale copy sent back would overwrite its count.
    for (const RecordField<D>& field : kDomainFields)
        if (!IsDomainUsage(field))
            WriteField(request, field, item);
    request.Flag("oldeveryonegroup", oldEveryoneGroup);
    return JudgeChange(SendAdminRequest(request.Full()));
}

int CAdminClient::DeleteDomain(const std::string& name) {
    if (name.empty())
        return EmptyArgument;
    const std::string reply = SendAdminRequest(CAdminRequest(103, 11, 11).Text("domainname", name).Full());
    CXmlDoc doc;
    if (int code = OpenProtocol(reply, doc, BadReply))
        return code;
    if (!doc.FindElem("result"))
        return BadReply;
    const std::string result = doc.GetData();
    if (result == "success")
        return Done;
    if (result == "failure" && doc.GetAttrib("errorcode") == "not_empty")
        return DomainNotEmpty;
    return Refused;
}

int CAdminClient::RecalculateDomainStorage() {
    return JudgeChange(SendAdminRequest(CAdminRequest(103, 10, 14).Full()));
}

int CAdminClient::ListDomainAliases(std::vector<DomainAliasItem>& list) {
    return ReadItems<A>(*this, SendAdminRequest(CAdminRequest(106, 10, 15).Bare()), "domainalias",
                        kDomainAliasFields, list);
}

int CAdminClient::AddDomainAlias(const DomainAliasItem& item) {
    CAdminRequest request(106, 11, 10);
    request.Text("aliasdomain", item.aliasdomain).Text("realdomain", item.realdomain);
    return JudgeChange(SendAdminRequest(request.Full()));
}

int CAdminClient::DeleteDomainAlias(const std::string& alias) {
    if (alias.empty())
        return EmptyArgument;
    return JudgeChange(SendAdminRequest(CAdminRequest(106, 11, 11).Text("aliasdomain", alias).Full()));
}

// Groups

int CAdminClient::ListGroups(std::vector<GroupSummary>& list) {
    return ReadItems<GS>(*this, SendAdminRequest(CAdminRequest(105, 10, 15).Bare()), "group",
                         kGroupSummaryFields, list);
}

int CAdminClient::ListGroupDetails(std::vector<GroupItem>& list) {
    return ReadItems<G>(*this, SendAdminRequest(CAdminRequest(105, 10, 15).Bare()), "group", kGroupFields,
                        list);
}

int CAdminClient::AddGroup(const GroupItem& item, int& existCode) {
    CAdminRequest request(105, 11, 10);
    for (const RecordField<G>& field : kGroupFields)
        WriteField(request, field, item);
    return JudgeAdd(SendAdminRequest(request.Full()), existCode);
}

int CAdminClient::ModifyGroup(const GroupItem& item) {
    CAdminRequest request(105, 11, 12);
    for (const RecordField<G>& field : kGroupFields)
        WriteField(request, field, item);
    return JudgeChange(SendAdminRequest(request.Full()));
}

int CAdminClient::DeleteGroup(const std::string& name, const std::string& domain) {
    if (name.empty())
        return EmptyArgument;
    return JudgeChange(
        SendAdminRequest(CAdminRequest(105, 11, 11).Text("name", name).Text("domain", domain).Full()));
}

int CAdminClient::ListUserGroups(const std::string& user, const std::string& domain,
                                 std::vector<GroupSummary>& list) {
    if (user.empty())
        return EmptyArgument;
    const std::string account = domain.empty() ? user : user + "@" + domain;
    CXmlDoc doc;
    if (int code = OpenProtocol(SendAdminRequest(CAdminRequest(119, 10, 15).Text("name", account).Full()),
                                doc, BadReply))
        return code;
    while (doc.FindElem("item"))
        list.push_back(ReadRecord<GS>(doc, kGroupSummaryFields));
    return Done;
}

namespace {

int ChangeMembership(int subCode, const std::string& account, const GroupSummary& group) {
    if (account.empty() || group.name.empty())
        return CAdminClient::EmptyArgument;
    CAdminRequest request(119, 11, subCode);
    request.Text("user", account).Text("groupname", group.name).Text("groupdomain", group.domain);
    return CAdminClient::JudgeChange(SendAdminRequest(request.Full()));
}

} // namespace

int CAdminClient::AddGroupMember(const std::string& account, const GroupSummary& group) {
    return ChangeMembership(10, account, group);
}

int CAdminClient::RemoveGroupMember(const std::string& account, const GroupSummary& group) {
    return ChangeMembership(11, account, group);
}
