// Contacts that administrators enter by hand, the export of the book and the
// four handlers of admin module 129.
#include <ldap.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/addressbook/directorynames.h"
#include "server/addressbook/ldapaddressbook.h"
#include "server/foundation/serverstate.h"

namespace {

// A contact holds at most this many addresses.
constexpr size_t MaxContactAddresses = 65;

constexpr const char* ExportedAttributes[] = {"uid",
                                              "cn",
                                              "sn",
                                              "mail",
                                              "homepostaladdress",
                                              "homephone",
                                              "otherfacsimiletelephonenumber",
                                              "mobile",
                                              "c",
                                              "st",
                                              "l",
                                              "postalcode",
                                              "postaladdress",
                                              "o",
                                              "ou",
                                              "title",
                                              "physicaldeliveryofficename",
                                              "telephonenumber",
                                              "facsimiletelephonenumber",
                                              "pager",
                                              "ipphone"};

bool IsExported(std::string_view attribute) {
    return std::any_of(std::begin(ExportedAttributes), std::end(ExportedAttributes),
                       [&](const char* name) { return SameNoCase(attribute, name); });
}

// A mail that names no single address cannot key an entry.
bool IsSingleAddress(const std::string& mail) {
    return mail.find(';') == std::string::npos && mail.find('@') != std::string::npos;
}

std::string AddressContactUid(const std::string& mail, const std::string& primary) {
    size_t at = mail.find('@');
    if (at != std::string::npos && SameNoCase(std::string_view(mail).substr(at + 1), primary))
        return mail.substr(0, at);
    return mail;
}

// The addresses of a contact, each once (the directory compares them
// without regard to case and refuses a repeated value).
std::vector<std::string> MailValues(const std::string& mail) {
    std::vector<std::string> values;
    for (std::string& address : SplitString(mail, ";", true)) {
        if (values.size() == MaxContactAddresses)
            break;
        bool seen = std::any_of(values.begin(), values.end(),
                                [&](const std::string& other) { return SameNoCase(other, address); });
        if (!seen)
            values.push_back(std::move(address));
    }
    return values;
}

// Every field, an empty one without values (left out of an add, removed by
// a replace).
LdapAttributes ContactAttributes(const ContactRecord& contact, const std::string& uid) {
    auto value = [](const std::string& text) {
        return text.empty() ? std::vector<std::string>{} : std::vector{text};
    };
    LdapAttributes attributes = {
        {"objectClass", {"top", "person", "organizationalPerson", "inetOrgPerson", "officePerson"}},
        // The person class needs a surname: the name stands in for a missing one.
        {"sn", value(contact.sn.empty() ? contact.cn : contact.sn)},
        {"uid", value(uid)},
        {"mail", MailValues(contact.mail)},
    };
    for (const ContactField& field : ContactFields()) {
        std::string_view name = field.name;
        if (name != "sn" && name != "mail")
            attributes.push_back({field.name, value(contact.*field.member)});
    }
    return attributes;
}

std::string ReplyText(std::string_view result, std::string_view body = {}) {
    return "<protocol>\r\n<result>" + std::string(result) + "</result>\r\n" + std::string(body) +
           "</protocol>\r\n";
}

} // namespace

bool CLdapAddressBook::ExtraContactExists(const std::string& cn) {
    return FindEntry(ExtraContactDn(cn)) == 1;
}

bool CLdapAddressBook::AddressEntryExists(const std::string& mail) {
    if (!IsSingleAddress(mail))
        return true;
    return FindEntry(AccountDn(AddressContactUid(mail, GetPrimaryDomain()))) == 1;
}

int CLdapAddressBook::AddExtraContact(const ContactRecord& contact) {
    CSession session(*this);
    if (!session.Ok())
        return 0;
    if (!EnsureBaseEntry() || !EnsureEntry("contact=extra"))
        return 0;
    int result = AddEntry(ExtraContactDn(contact.cn), ContactAttributes(contact, "@" + contact.cn));
    if (result == 1)
        WriteChangeMark();
    return result;
}

int CLdapAddressBook::AddAddressContact(const ContactRecord& contact) {
    // Refused here too, not only by the handler's duplicate check.
    if (!IsSingleAddress(contact.mail))
        return -1;
    CSession session(*this);
    if (!session.Ok())
        return 0;
    if (!EnsureBaseEntry())
        return 0;
    std::string uid = AddressContactUid(contact.mail, GetPrimaryDomain());
    int result = AddEntry(AccountDn(uid), ContactAttributes(contact, uid));
    if (result == 1)
        WriteChangeMark();
    return result;
}

int CLdapAddressBook::ModifyExtraContact(const ContactRecord& contact) {
    int result = ReplaceEntry(ExtraContactDn(contact.cn), ContactAttributes(contact, "@" + contact.cn));
    if (result == 1)
        WriteChangeMark();
    return result;
}

int CLdapAddressBook::DeleteExtraContact(const std::string& cn) {
    if (cn.empty())
        return 0;
    int result = DeleteEntry(ExtraContactDn(cn));
    if (result == 1)
        WriteChangeMark();
    return result;
}

int CLdapAddressBook::DeleteAddressContact(const std::string& uid) {
    if (uid.empty())
        return 0;
    int result = DeleteEntry(AccountDn(uid));
    if (result == 1)
        WriteChangeMark();
    return result;
}

int CLdapAddressBook::ExportEntries(int kind, std::string& out) {
    out.clear();
    if (kind != 0 && kind != 1)
        return 0;
    CSession session(*this);
    if (!session.Ok() || !EnsureBaseEntry() || (kind == 1 && !EnsureEntry("contact=extra")))
        return 0;
    std::string parent = kind == 1 ? ExtraContainerDn() : m_baseDn;
    std::vector<char*> attributes;
    for (const char* name : ExportedAttributes)
        attributes.push_back(const_cast<char*>(name));
    attributes.push_back(nullptr);
    timeval timeout{30, 0};
    LDAPMessage* result = nullptr;
    int rc = ldap_search_ext_s(m_connection, parent.c_str(), LDAP_SCOPE_ONELEVEL, "(objectClass=*)",
                               attributes.data(), 0, nullptr, nullptr, &timeout, 0, &result);
    std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> owner(result, ldap_msgfree);
    if (rc != LDAP_SUCCESS)
        return -1;
    const char* tag = kind == 1 ? "account" : "sysaccount";
    out = "<" + std::string(tag) + ">";
    for (LDAPMessage* entry = ldap_first_entry(m_connection, result); entry;
         entry = ldap_next_entry(m_connection, entry)) {
        char* dn = ldap_get_dn(m_connection, entry);
        bool listed = dn && IsChildDn(dn, parent, "uid");
        ldap_memfree(dn);
        if (!listed)
            continue;
        out += "<item>";
        BerElement* position = nullptr;
        for (char* name = ldap_first_attribute(m_connection, entry, &position); name;
             name = ldap_next_attribute(m_connection, entry, position)) {
            std::string attribute = name;
            ldap_memfree(name);
            if (!IsExported(attribute))
                continue;
            out += "<" + attribute + ">";
            berval** values = ldap_get_values_len(m_connection, entry, attribute.c_str());
            for (berval** value = values; value && *value; ++value)
                out += "<item>" +
                       EscapeXmlValue(std::string_view((*value)->bv_val, (*value)->bv_len), false) +
                       "</item>\r\n";
            ldap_value_free_len(values);
            out += "</" + attribute + ">\r\n";
        }
        if (position)
            ber_free(position, 0);
        out += "</item>\r\n";
    }
    out += "</" + std::string(tag) + ">";
    return 1;
}

bool CLdapAddressBook::ReadContactRequest(ContactRecord& contact) {
    contact = ContactRecord();
    m_request->ResetPos();
    bool found = m_request->FindElem("protocol") && m_request->FindChildElem("account");
    std::string item;
    if (found) {
        m_request->IntoElem();
        if (m_request->FindChildElem("item"))
            item = m_request->GetChildSubDoc();
    }
    m_request->ResetPos();
    return !item.empty() && ParseContactItem(contact, item);
}

void CLdapAddressBook::Reply(std::string_view result) {
    m_reply->SetDoc(ReplyText(result));
}

// Every handler answers "81" while the directory server is not running.
bool CLdapAddressBook::HandlerReady() {
    if (!m_request || !m_reply)
        return false;
    if (IsRunning(RunningFlag::LdapServer))
        return true;
    Reply("81");
    return false;
}

namespace {

const char* AddResult(int result, const char* refused) {
    return result == 1 ? "success" : result == -1 ? refused : "80";
}

} // namespace

void CLdapAddressBook::AddContact() {
    if (!HandlerReady())
        return;
    CSession session(*this);
    ContactRecord contact;
    bool valid = ReadContactRequest(contact);
    int result = 0;
    if (contact.type == 1) {
        if (ExtraContactExists(contact.cn))
            return Reply("86");
        if (valid)
            result = AddExtraContact(contact);
    } else {
        if (AddressEntryExists(contact.mail))
            return Reply("86");
        if (valid)
            result = AddAddressContact(contact);
    }
    Reply(AddResult(result, "82"));
}

void CLdapAddressBook::DeleteContacts() {
    if (!HandlerReady())
        return;
    std::vector<std::string> names;
    std::vector<std::string> uids;
    m_request->ResetPos();
    if (m_request->FindElem("protocol")) {
        while (m_request->FindChildElem("cn"))
            names.push_back(m_request->GetChildData());
        m_request->ResetChildPos();
        if (m_request->FindChildElem("sys")) {
            m_request->IntoElem();
            while (m_request->FindChildElem("item"))
                uids.push_back(m_request->GetChildData());
        }
    }
    m_request->ResetPos();
    CSession session(*this);
    for (const std::string& cn : names)
        DeleteExtraContact(cn);
    for (const std::string& uid : uids)
        DeleteAddressContact(uid);
    Reply("success");
}

void CLdapAddressBook::ModifyContact() {
    if (!HandlerReady())
        return;
    CSession session(*this);
    ContactRecord contact;
    if (!ReadContactRequest(contact))
        return Reply("80");
    if (!ExtraContactExists(contact.cn))
        return Reply("87");
    Reply(AddResult(ModifyExtraContact(contact), "83"));
}

void CLdapAddressBook::ListContacts() {
    if (!HandlerReady())
        return;
    CSession session(*this);
    std::string contacts;
    std::string accounts;
    int result = ExportEntries(1, contacts);
    if (result == 1)
        result = ExportEntries(0, accounts);
    if (result != 1)
        return Reply(result == -1 ? "85" : "80");
    m_reply->SetDoc(ReplyText("success", contacts + "\r\n" + accounts + "\r\n<wabmark>" +
                                             std::to_string(static_cast<long long>(std::time(nullptr))) +
                                             "</wabmark>\r\n"));
}
