#include "common/accounts/userinfodoc.h"

#include <unistd.h>

#include <ctime>

#include "common/accounts/domainconfig.h"
#include "common/accounts/recordfields.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/strutil.h"

namespace {

const char* const EmptyDocument = "<database>\r\n</database>\r\n";

// Sets the current element's child of that tag (compared without case),
// adding it as the last child when missing.
void SetItemChild(CXmlDoc& doc, const char* tag, const std::string& value) {
    doc.ResetChildPos();
    while (doc.FindChildElem())
        if (ToLower(doc.GetChildTagName()) == tag) {
            doc.SetChildData(value);
            return;
        }
    doc.ResetChildPos();
    doc.AddChildElem(tag, value);
}

// A client section must be one well-formed element before it replaces ours.
bool IsOneElement(const std::string& markup) {
    CXmlDoc doc;
    if (!doc.SetDoc(markup))
        return false;
    doc.ResetPos();
    return doc.FindElem() && !doc.FindElem();
}

} // namespace

CUserInfoDocument::CUserInfoDocument(const std::filesystem::path& mailboxFolder,
                                     const std::string& userAddress) {
    Open(mailboxFolder, userAddress);
}

CUserInfoDocument::~CUserInfoDocument() {
    SaveIfChanged();
}

void CUserInfoDocument::Open(const std::filesystem::path& mailboxFolder, const std::string& userAddress) {
    if (!mailboxFolder.empty())
        m_path = mailboxFolder / "userinfo.dat";
    std::string text = m_path.empty() ? std::string() : ReadFileText(m_path);
    if (text.empty()) {
        m_changed = true;
        text = EmptyDocument;
    }
    m_doc.SetDoc(text);
    m_doc.ResetPos();
    if (!m_doc.FindElem("database")) {
        m_changed = true;
        m_doc.ResetPos();
        m_doc.AddElem("database");
    }
    EnsureItemGuids();

    const std::string domain = AddressDomain(userAddress);
    std::vector<DomainRecord> domains;
    CDomainConfig().GetAllDomains(domains);
    for (const DomainRecord& record : domains)
        if (domain.empty() ? record.type == 1 : EqualsNoCase(record.domain, domain)) {
            m_limit = record.addressnum;
            break;
        }
}

std::string CUserInfoDocument::NewItemGuid() {
    // Time, thread, a random part and the counter: unique within the file.
    std::string guid = std::to_string(static_cast<long long>(std::time(nullptr)));
    guid += std::to_string(static_cast<long long>(gettid()));
    guid += std::to_string(RandomNumber(10000));
    guid += std::to_string(m_counter++);
    return guid;
}

std::string CUserInfoDocument::GetText() const {
    return m_doc.GetDoc();
}

bool CUserInfoDocument::SaveIfChanged() {
    if (!m_changed || m_path.empty())
        return false;
    return WriteFileText(m_path, m_doc.GetDoc(), false);
}

// Leaves database as the current element, no child.
bool CUserInfoDocument::EnterDatabase() {
    m_doc.ResetPos();
    return m_doc.FindElem("database");
}

void CUserInfoDocument::EnsureAddressBook(bool markChanged) {
    if (!EnterDatabase() || m_doc.FindChildElem("addressbook"))
        return;
    m_doc.ResetChildPos();
    m_doc.AddChildElem("addressbook");
    if (markChanged)
        m_changed = true;
}

void CUserInfoDocument::EnsureItemGuids() {
    if (!EnterDatabase() || !m_doc.IntoElem() || !m_doc.FindElem("addressbook") || !m_doc.IntoElem())
        return;
    bool any = false;
    while (m_doc.FindElem("item")) {
        any = true;
        m_doc.ResetChildPos();
        bool has = false;
        while (m_doc.FindChildElem("itemguid")) {
            has = true;
            if (m_doc.GetChildData().empty()) {
                m_doc.SetChildData(NewItemGuid());
                m_changed = true;
            }
            break;
        }
        if (!has) {
            m_doc.ResetChildPos();
            m_doc.AddChildElem("itemguid", NewItemGuid());
            m_changed = true;
        }
    }
    if (any)
        SaveIfChanged();
}

bool CUserInfoDocument::UpdateFromXml(CXmlDoc& client) {
    // Check the whole client document first; every step after that either
    // succeeds or the document goes back to what it was.
    if (!client.IsWellFormed())
        return false;
    client.ResetPos();
    if (!client.FindElem())
        return false;
    std::string filter, addressbook, pop3;
    if (client.FindChildElem("filter"))
        filter = client.GetChildSubDoc();
    client.ResetChildPos();
    if (client.FindChildElem("addressbook"))
        addressbook = client.GetChildSubDoc();
    client.ResetChildPos();
    if (client.FindChildElem("pop3mail"))
        pop3 = client.GetChildSubDoc();
    if (filter.empty() || !IsOneElement(filter) || (!addressbook.empty() && !IsOneElement(addressbook)) ||
        (!pop3.empty() && !IsOneElement(pop3)))
        return false;

    const CXmlDoc before(m_doc);
    const bool changedBefore = m_changed;
    bool ok = ReplaceSection("filter", filter);
    if (ok && !addressbook.empty())
        ok = MergeAddressBook(addressbook);
    if (ok && !pop3.empty())
        ok = ReplaceSection("pop3mail", pop3);
    if (!ok) {
        m_doc = before;
        m_changed = changedBefore;
    }
    return ok;
}

bool CUserInfoDocument::ReplaceSection(const std::string& section, const std::string& markup) {
    if (!EnterDatabase())
        return false;
    if (!m_doc.FindChildElem(section)) {
        m_doc.ResetChildPos();
        m_doc.AddChildElem(section);
    }
    m_doc.ResetChildPos();
    m_doc.FindChildElem(section);
    // The client's section takes the old one's place (or goes last when the
    // old one was the first child).
    m_doc.RemoveChildElem();
    m_changed = true;
    return m_doc.AddChildSubDoc(markup);
}

bool CUserInfoDocument::MergeAddressBook(const std::string& markup) {
    EnsureAddressBook(true);
    CXmlDoc client;
    if (!client.SetDoc(markup))
        return false;
    const std::vector<AddressBookEntry> entries = ReadAddressBook(client, false);
    DeleteMissingItems(entries);
    size_t count = ReadAddressBook(m_doc, true).size();
    for (const AddressBookEntry& entry : entries) {
        if (!entry.itemguid.empty()) {
            ModifyAddressBookItem(entry);
        } else if (m_limit <= 0 || count < static_cast<size_t>(m_limit)) {
            AddAddressBookItem(entry);
            ++count;
        }
    }
    return true;
}

std::vector<AddressBookEntry> CUserInfoDocument::ReadAddressBook(CXmlDoc& doc, bool stored) {
    std::vector<AddressBookEntry> entries;
    doc.ResetPos();
    if (stored && (!doc.FindElem("database") || !doc.IntoElem()))
        return entries;
    if (!doc.FindElem("addressbook") || !doc.IntoElem())
        return entries;
    while (doc.FindElem("item")) {
        AddressBookEntry entry;
        doc.ResetChildPos();
        while (doc.FindChildElem()) {
            const std::string tag = ToLower(doc.GetChildTagName());
            const std::string data = doc.GetChildData();
            if (tag == "name")
                entry.name = data;
            else if (tag == "email")
                entry.email = data;
            else if (tag == "phone")
                entry.phone = data;
            else if (tag == "address")
                entry.address = data;
            else if (tag == "work")
                entry.work = data;
            else if (tag == "itemguid")
                entry.itemguid = data;
        }
        if (!entry.name.empty() && !entry.email.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

void CUserInfoDocument::DeleteMissingItems(const std::vector<AddressBookEntry>& entries) {
    if (!EnterDatabase())
        return;
    if (entries.empty()) {
        // The whole address book is cleared, keeping its place.
        if (m_doc.FindChildElem("addressbook"))
            m_doc.RemoveChildElem();
        m_doc.AddChildElem("addressbook");
        m_changed = true;
        return;
    }
    if (!m_doc.IntoElem() || !m_doc.FindElem("addressbook") || !m_doc.IntoElem())
        return;
    while (m_doc.FindElem("item")) {
        std::string guid;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem("itemguid"))
            guid = m_doc.GetChildData();
        bool kept = false;
        for (const AddressBookEntry& entry : entries)
            if (entry.itemguid == guid) {
                kept = true;
                break;
            }
        if (!kept) {
            m_doc.RemoveElem(); // the cursor steps back to the item before
            m_changed = true;
        }
    }
}

void CUserInfoDocument::ModifyAddressBookItem(const AddressBookEntry& entry) {
    if (!EnterDatabase() || !m_doc.IntoElem() || !m_doc.FindElem("addressbook") || !m_doc.IntoElem())
        return;
    while (m_doc.FindElem("item")) {
        std::string guid;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem("itemguid"))
            guid = m_doc.GetChildData();
        if (guid != entry.itemguid)
            continue;
        SetItemChild(m_doc, "name", entry.name);
        SetItemChild(m_doc, "email", entry.email);
        SetItemChild(m_doc, "work", entry.work);
        SetItemChild(m_doc, "phone", entry.phone);
        SetItemChild(m_doc, "address", entry.address);
        m_changed = true;
        return;
    }
}

bool CUserInfoDocument::AddAddressBookItem(const AddressBookEntry& entry) {
    if (!EnterDatabase() || !m_doc.IntoElem() || !m_doc.FindElem("addressbook"))
        return false;
    // A new contact goes directly after the first one.
    m_doc.ResetChildPos();
    m_doc.FindChildElem("item");
    if (!m_doc.AddChildElem("item") || !m_doc.IntoElem())
        return false;
    m_doc.AddChildElem("itemguid", NewItemGuid());
    m_doc.AddChildElem("name", entry.name);
    m_doc.AddChildElem("email", entry.email);
    m_doc.AddChildElem("work", entry.work);
    m_doc.AddChildElem("phone", entry.phone);
    m_doc.AddChildElem("address", entry.address);
    m_changed = true;
    return true;
}

bool CUserInfoDocument::ImportContacts(CXmlDoc& client) {
    if (!client.IsWellFormed())
        return false;
    const std::vector<AddressBookEntry> existing = ReadAddressBook(m_doc, true);
    const std::vector<ContactRecord> contacts = ReadContactList(client);
    const size_t limit = m_limit > 0 ? static_cast<size_t>(m_limit) : 0;
    if (limit && existing.size() >= limit)
        return true;
    size_t added = 0;
    for (const ContactRecord& contact : contacts) {
        bool known = false;
        for (const AddressBookEntry& entry : existing)
            if (EqualsNoCase(entry.name, contact.sn) && EqualsNoCase(entry.email, contact.mail)) {
                known = true;
                break;
            }
        if (!known) {
            AddContactItem(contact);
            ++added;
        }
        if (limit && existing.size() + added >= limit)
            break;
    }
    return true;
}

std::vector<ContactRecord> CUserInfoDocument::ReadContactList(CXmlDoc& client) {
    std::vector<ContactRecord> contacts;
    client.ResetPos();
    if (!client.FindElem("contactlist"))
        return contacts;
    while (client.FindChildElem("item")) {
        ContactRecord contact;
        if (ParseContactItem(client.GetChildSubDoc(), contact))
            contacts.push_back(std::move(contact));
    }
    return contacts;
}

const std::array<ContactField, 20>& ContactFields() {
    static const std::array<ContactField, 20> fields = {{
        {"cn", &ContactRecord::cn},
        {"sn", &ContactRecord::sn},
        {"mail", &ContactRecord::mail},
        {"homepostaladdress", &ContactRecord::homepostaladdress},
        {"homephone", &ContactRecord::homephone},
        {"otherfacsimiletelephonenumber", &ContactRecord::otherfacsimiletelephonenumber},
        {"mobile", &ContactRecord::mobile},
        {"c", &ContactRecord::c},
        {"st", &ContactRecord::st},
        {"l", &ContactRecord::l},
        {"postalcode", &ContactRecord::postalcode},
        {"postaladdress", &ContactRecord::postaladdress},
        {"o", &ContactRecord::o},
        {"ou", &ContactRecord::ou},
        {"physicaldeliveryofficename", &ContactRecord::physicaldeliveryofficename},
        {"telephonenumber", &ContactRecord::telephonenumber},
        {"facsimiletelephonenumber", &ContactRecord::facsimiletelephonenumber},
        {"pager", &ContactRecord::pager},
        {"ipphone", &ContactRecord::ipphone},
        {"title", &ContactRecord::title},
    }};
    return fields;
}

bool CUserInfoDocument::ParseContactItem(const std::string& markup, ContactRecord& contact) {
    CXmlDoc doc;
    doc.SetDoc(markup);
    doc.ResetPos();
    if (!doc.FindElem("item"))
        return false;
    while (doc.FindChildElem()) {
        const std::string tag = ToLower(doc.GetChildTagName());
        for (const auto& [name, member] : ContactFields())
            if (tag == name) {
                contact.*member = doc.GetChildData();
                break;
            }
    }
    return !contact.cn.empty();
}

void CUserInfoDocument::AddContactItem(const ContactRecord& contact) {
    EnsureAddressBook(false);
    AddressBookEntry entry;
    entry.name = contact.sn;
    entry.email = contact.mail;
    entry.work = contact.title;
    entry.phone = contact.telephonenumber;
    entry.address = contact.postaladdress;
    AddAddressBookItem(entry);
}
