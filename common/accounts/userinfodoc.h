#pragma once

#include <array>
// userinfo.dat as one document: fetched whole, updated from a client
// document, filled from directory contacts. Written once, when destroyed; the
// file's lock is held from the load to then, as every writer of it does.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/configfile.h"
#include "common/xmldoc.h"

struct AddressBookEntry {
    std::string itemguid;
    std::string name;
    std::string email;
    std::string phone;
    std::string address;
    std::string work;
};

// One directory contact as the client sends it.
struct ContactRecord {
    int type = 1;
    std::string cn, sn, mail, homepostaladdress, homephone, otherfacsimiletelephonenumber, mobile, c, st, l,
        postalcode, postaladdress, o, ou, physicaldeliveryofficename, telephonenumber,
        facsimiletelephonenumber, pager, ipphone, title;
};

// The text fields of a contact by their wire and directory attribute names.
struct ContactField {
    const char* name;
    std::string ContactRecord::*member;
};
const std::array<ContactField, 20>& ContactFields();

class CUserInfoDocument {
  public:
    CUserInfoDocument(const std::filesystem::path& mailboxFolder, const std::string& userAddress);
    virtual ~CUserInfoDocument();
    CUserInfoDocument(const CUserInfoDocument&) = delete;
    CUserInfoDocument& operator=(const CUserInfoDocument&) = delete;

    std::string GetText() const;
    bool UpdateFromXml(CXmlDoc& client);
    bool ImportContacts(CXmlDoc& client);

    bool SaveIfChanged();
    int AddressBookLimit() const { return m_limit; }

  private:
    void Open(const std::filesystem::path& mailboxFolder, const std::string& userAddress);
    std::string NewItemGuid();
    void EnsureItemGuids();
    bool ReplaceSection(const std::string& section, const std::string& markup);
    bool MergeAddressBook(const std::string& markup);
    static std::vector<AddressBookEntry> ReadAddressBook(CXmlDoc& doc, bool stored);
    void DeleteMissingItems(const std::vector<AddressBookEntry>& entries);
    bool AddAddressBookItem(const AddressBookEntry& entry);
    void ModifyAddressBookItem(const AddressBookEntry& entry);
    static std::vector<ContactRecord> ReadContactList(CXmlDoc& client);
    static bool ParseContactItem(const std::string& markup, ContactRecord& contact);
    void AddContactItem(const ContactRecord& contact);
    bool EnterDatabase();
    void EnsureAddressBook(bool markChanged);

    CConfigEdit m_edit{std::filesystem::path("userinfo.dat")};
    std::filesystem::path m_path;
    CXmlDoc m_doc;
    bool m_changed = false;
    int m_counter = 1;
    int m_limit = 0;
};
