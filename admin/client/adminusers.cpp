// Accounts (module 104) and user aliases (module 107).
#include <strings.h>

#include "admin/client/adminclient.h"
#include "admin/client/adminfields.h"
#include "admin/client/admintransport.h"

namespace {

using U = UserItem;
// The account elements in the order the add and modify requests send them.
constexpr RecordField<U> kUserFields[] = {
    TextField("name", &U::name),
    TextField("domain", &U::domain),
    TextField("password", &U::password),
    NumberField("pwdencrypt", &U::pwdencrypt),
    TextField("fullname", &U::fullname),
    TextField("description", &U::description),
    NumberField("authtype", &U::authtype),
    NumberField("accountstatus", &U::accountstatus),
    TextField("pwdquestion", &U::pwdquestion),
    TextField("pwdanswer", &U::pwdanswer),
    NumberField("publicinfo", &U::publicinfo),
    TextField("homeaddress", &U::homeaddress),
    TextField("homephone", &U::homephone),
    TextField("mobile", &U::mobile),
    TextField("organizationunit", &U::organizationunit),
    TextField("jobtitle", &U::jobtitle),
    TextField("office", &U::office),
    TextField("officephone", &U::officephone),
    NumberField("mailquota", &U::mailquota),
    NumberField("mailtotallimit", &U::mailtotallimit),
    NumberField("warninglimit", &U::warninglimit),
    NumberField("netstorequota", &U::netstorequota),
    NumberField("netstoretotallimit", &U::netstoretotallimit),
    NumberField("usedmailquota", &U::usedmailquota),
    NumberField("usedmailtotallimit", &U::usedmailtotallimit),
    NumberField("usednetstorequota", &U::usednetstorequota),
    NumberField("usednetstoretotallimit", &U::usednetstoretotallimit),
    NumberField("sendmaxmsgsize", &U::sendmaxmsgsize),
    NumberField("sendcontrol", &U::sendcontrol),
    NumberField("recvcontrol", &U::recvcontrol),
    NumberField("allowalldomain", &U::allowalldomain),
    TextField("extdomainlist", &U::extdomainlist),
    NumberField("remotecontrol", &U::remotecontrol),
    NumberField("pop3control", &U::pop3control),
    NumberField("imapcontrol", &U::imapcontrol),
    NumberField("webmailcontrol", &U::webmailcontrol),
    NumberField("netstorecontrol", &U::netstorecontrol),
    NumberField("calendarcontrol", &U::calendarcontrol),
    NumberField("notebookcontrol", &U::notebookcontrol),
    NumberField("chgpassword", &U::chgpassword),
    NumberField("externalpop3", &U::externalpop3),
    NumberField("spamassassin", &U::spamassassin),
    NumberField("publiccontact", &U::publiccontact),
    NumberField("modifyuserinfo", &U::modifyuserinfo),
    NumberField("autoforward", &U::autoforward),
    NumberField("autoreply", &U::autoreply),
    NumberField("smsnotify", &U::smsnotify),
    NumberField("sendsms", &U::sendsms),
    TextField("forwardaddr", &U::forwardaddr),
    NumberField("savecopy", &U::savecopy),
    NumberField("autoreplystatus", &U::autoreplystatus),
    NumberField("mailnotifystatus", &U::mailnotifystatus),
    NumberField("createtime", &U::createtime),
    NumberField("expiretime", &U::expiretime),
    // Read from lists only, never sent.
    NumberField("lastvisittime", &U::lastvisittime),
};
constexpr size_t kSentUserFields = std::size(kUserFields) - 1;

// What the server shows in place of a stored secret.
constexpr const char* kSecretPlaceholder = "********";

bool IsUsageCounter(const RecordField<U>& field) {
    return field.number == &U::usedmailquota || field.number == &U::usedmailtotallimit ||
           field.number == &U::usednetstorequota || field.number == &U::usednetstoretotallimit;
}

bool IsUnchangedSecret(const RecordField<U>& field, const UserItem& item) {
    if (field.text == &U::password || field.number == &U::pwdencrypt)
        return item.password.empty() || item.password == kSecretPlaceholder;
    if (field.text == &U::pwdanswer)
        return item.pwdanswer == kSecretPlaceholder;
    return false;
}

uint64_t SchemeOf(const std::string& password) {
    static const char* const prefixes[] = {"{md5}", "{sha1}", "{plain}", "{crypt}"};
    for (uint64_t i = 0; i < std::size(prefixes); ++i)
        if (::strncasecmp(password.c_str(), prefixes[i], std::char_traits<char>::length(prefixes[i])) == 0)
            return i;
    return 0;
}

UserItem ReadUser(CXmlDoc& doc) {
    UserItem user{};
    const std::span<const RecordField<U>> fields(kUserFields);
    doc.ResetChildPos();
    while (doc.FindChildElem()) {
        const std::string tag = doc.GetChildTagName();
        const std::string data = doc.GetChildData();
        if (tag == "pwdencrypt")
            continue; // the scheme comes from the password's prefix
        if (tag == "password") {
            user.password = data;
            user.pwdencrypt = SchemeOf(data);
        } else if (tag == "accoutstatus") {
            user.accountstatus = ParseReplyNumber(data);
        } else {
            StoreField(fields, user, tag, data);
        }
    }
    return user;
}

using UA = UserAliasItem;
constexpr RecordField<UA> kUserAliasFields[] = {
    TextField("aliasname", &UA::aliasname),
    TextField("domain", &UA::domain),
    TextField("realmailbox", &UA::realmailbox),
    TextField("description", &UA::description),
};

CAdminRequest UserAliasRequest(int subCode, const UserAliasItem& item) {
    CAdminRequest request(107, 11, subCode);
    for (const RecordField<UA>& field : kUserAliasFields)
        WriteField(request, field, item);
    return request;
}

} // namespace

int CAdminClient::ListUsers(std::vector<UserItem>& list) {
    CXmlDoc doc;
    if (int code = OpenList(SendAdminRequest(CAdminRequest(104, 10, 15).Bare()), doc, "user"))
        return code;
    while (doc.FindElem("item"))
        list.push_back(ReadUser(doc));
    return Done;
}

int CAdminClient::AddUser(const UserItem& item, int& existCode) {
    CAdminRequest request(104, 11, 10);
    for (size_t i = 0; i < kSentUserFields; ++i)
        WriteField(request, kUserFields[i], item);
    return JudgeAdd(SendAdminRequest(request.Full()), existCode);
}

int CAdminClient::ModifyUser(const UserItem& item, bool sendCongratulation, uint64_t oldMailQuota,
                             uint64_t oldNetStoreQuota) {
    CAdminRequest request(104, 11, 12);
    // Usage is the server's count, and a secret is sent only when the caller changed it:
    // fields left out keep their stored values.
    for (size_t i = 0; i < kSentUserFields; ++i)
        if (!IsUsageCounter(kUserFields[i]) && !IsUnchangedSecret(kUserFields[i], item))
            WriteField(request, kUserFields[i], item);
    request.Flag("sendcongratsmail", sendCongratulation)
        .Number("oldmailquota", oldMailQuota)
        .Number("oldnetstorequota", oldNetStoreQuota);
    return JudgeChange(SendAdminRequest(request.Full()));
}

int CAdminClient::ModifyUserChanges(const UserItem& before, const UserItem& after, bool sendCongratulation,
                                    uint64_t oldMailQuota, uint64_t oldNetStoreQuota) {
    CAdminRequest request(104, 11, 12);
    request.Text("name", after.name).Text("domain", after.domain);
    const bool newPassword = !IsUnchangedSecret(kUserFields[2], after) && after.password != before.password;
    for (size_t i = 2; i < kSentUserFields; ++i) {
        const RecordField<U>& field = kUserFields[i];
        if (IsUsageCounter(field) || field.number == &U::createtime)
            continue;
        if (field.text == &U::password || field.number == &U::pwdencrypt) {
            if (newPassword)
                WriteField(request, field, after);
            continue;
        }
        if (field.text == &U::pwdanswer && IsUnchangedSecret(field, after))
            continue;
        const bool changed = field.text ? after.*field.text != before.*field.text
                                        : after.*field.number != before.*field.number;
        if (changed)
            WriteField(request, field, after);
    }
    request.Flag("sendcongratsmail", sendCongratulation)
        .Number("oldmailquota", oldMailQuota)
        .Number("oldnetstorequota", oldNetStoreQuota);
    return JudgeChange(SendAdminRequest(request.Full()));
}

int CAdminClient::DeleteUser(const std::string& name, const std::string& domain, uint64_t oldMailQuota,
                             uint64_t oldNetStoreQuota) {
    if (name.empty())
        return EmptyArgument;
    CAdminRequest request(104, 11, 11);
    request.Text("name", name)
        .Text("domain", domain)
        .Number("oldmailquota", oldMailQuota)
        .Number("oldnetstorequota", oldNetStoreQuota);
    return JudgeChange(SendAdminRequest(request.Full()));
}

int CAdminClient::ListUserAliases(std::vector<UserAliasItem>& list) {
    CXmlDoc doc;
    if (int code = OpenList(SendAdminRequest(CAdminRequest(107, 10, 15).Bare()), doc, "useralias"))
        return code;
    while (doc.FindElem("item"))
        list.push_back(ReadRecord<UA>(doc, kUserAliasFields));
    return Done;
}

int CAdminClient::AddUserAlias(const UserAliasItem& item, int& existCode) {
    return JudgeAdd(SendAdminRequest(UserAliasRequest(10, item).Full()), existCode);
}

int CAdminClient::ModifyUserAlias(const UserAliasItem& item) {
    return JudgeChange(SendAdminRequest(UserAliasRequest(12, item).Full()));
}

int CAdminClient::DeleteUserAlias(const std::string& alias, const std::string& domain) {
    if (alias.empty())
        return EmptyArgument;
    return JudgeChange(
        SendAdminRequest(CAdminRequest(107, 11, 11).Text("aliasname", alias).Text("domain", domain).Full()));
}

int CAdminClient::ListNtUsers(const std::string& ntDomain, std::vector<UserItem>& list) {
    static constexpr RecordField<U> fields[] = {
        TextField("name", &U::name),
        TextField("fullname", &U::fullname),
        TextField("description", &U::description),
    };
    CXmlDoc doc;
    if (int code = OpenList(SendAdminRequest(CAdminRequest(104, 11, 20).Text("ntdomain", ntDomain).Full()),
                            doc, "ntuser"))
        return code;
    while (doc.FindElem("item"))
        list.push_back(ReadRecord<U>(doc, fields));
    return Done;
}
