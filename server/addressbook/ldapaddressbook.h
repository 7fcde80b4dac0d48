// The server's client of the public address book in the local directory
// server: one entry per published account under the base DN, the contacts
// that administrators enter by hand below "contact=extra", and the change
// mark that tells caching mail clients when to fetch the book again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/accounts/userinfodoc.h"
#include "common/xmldoc.h"

struct UserRecord;
struct ldap;

// ContactRecord, one contact of the address book (type 1 an extra contact,
// keyed by its name; any other a contact keyed by its mail address), is the
// record the personal address book imports too.

// Reads the markup of one contact "item" (each field's value in an inner
// "item", one per address for "mail"); false when the markup has no "item"
// root or the name is empty.
bool ParseContactItem(ContactRecord& contact, std::string_view itemXml);

// Attribute name and values of one entry to write.
using LdapAttributes = std::vector<std::pair<std::string, std::vector<std::string>>>;

class CLdapAddressBook {
  public:
    CLdapAddressBook();
    // For the module 129 handlers: they read the request and fill the reply.
    CLdapAddressBook(CXmlDoc* request, CXmlDoc* reply);
    virtual ~CLdapAddressBook();
    CLdapAddressBook(const CLdapAddressBook&) = delete;
    CLdapAddressBook& operator=(const CLdapAddressBook&) = delete;

    const std::string& GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    // Where the connection goes: the directory's local socket when it has
    // one, else its loopback or configured address.
    std::string GetServerUrl() const;

    // Opens the connection and, unless anonymous, binds as the root.
    bool Bind(bool anonymous = false);
    void Unbind();

    // The entry relativeName + "," + base DN, added as a container when
    // missing; false when it can be neither found nor added.
    bool EnsureEntry(std::string_view relativeName);
    bool EnsureBaseEntry();
    // Whether the directory answers (the base entry is added when missing).
    bool CheckDirectory();

    // Account entries.
    bool AddUserEntry(const UserRecord& user);
    // Replaces the entry's attributes in place; an account without an entry gets one.
    bool ModifyUserEntry(const UserRecord& user);
    bool DeleteUserEntry(const std::string& name, const std::string& domain);
    bool DeleteEntryByUid(const std::string& uid);

    // The time of the last change made here ("" before any).
    std::string ReadChangeMark();
    bool WriteChangeMark();

    // Contacts: 1 done, -1 refused by the directory, 0 bind failed.
    bool ExtraContactExists(const std::string& cn);
    bool AddressEntryExists(const std::string& mail);
    int AddExtraContact(const ContactRecord& contact);
    int AddAddressContact(const ContactRecord& contact);
    int ModifyExtraContact(const ContactRecord& contact);
    int DeleteExtraContact(const std::string& cn);
    int DeleteAddressContact(const std::string& uid);
    // Kind 0 the entries under the base DN, kind 1 the extra contacts: 1
    // done, 0 when the container cannot be ensured or the bind fails, -1
    // when the search fails.
    int ExportEntries(int kind, std::string& out);

    // Module 129: add (10), delete (11), modify (12) and list (15).
    void AddContact();
    void DeleteContacts();
    void ModifyContact();
    void ListContacts();

  private:
    // Binds for one operation unless the book is bound already, and unbinds
    // what it bound.
    class CSession {
      public:
        explicit CSession(CLdapAddressBook& book);
        ~CSession();
        CSession(const CSession&) = delete;
        CSession& operator=(const CSession&) = delete;
        bool Ok() const { return m_ok; }

      private:
        CLdapAddressBook& m_book;
        bool m_ok = false;
        bool m_owner = false;
    };

    std::string ExtraContainerDn() const;
    std::string AccountDn(const std::string& uid) const;
    std::string ExtraContactDn(const std::string& cn) const;
    // 1 found, 0 missing, -1 the directory failed.
    int FindEntry(const std::string& dn);
    int AddEntry(const std::string& dn, const LdapAttributes& attributes);
    int ReplaceEntry(const std::string& dn, const LdapAttributes& attributes);
    int DeleteEntry(const std::string& dn);
    // Replaces the entry, or adds it when missing.
    int StoreEntry(const std::string& dn, const LdapAttributes& attributes);
    // 1 found or added as a container, 0 bind failed, -1 refused.
    int EnsureContainerEntry(const std::string& dn);
    bool ReadContactRequest(ContactRecord& contact);
    void Reply(std::string_view result);
    // False, after any answer, when a handler is not to run.
    bool HandlerReady();

    std::string m_host;
    int m_port = 389;
    std::string m_rootDn;
    std::string m_rootPassword;
    std::string m_baseDn;
    ldap* m_connection = nullptr;
    CXmlDoc* m_request = nullptr;
    CXmlDoc* m_reply = nullptr;
    std::filesystem::path m_changeMark;
};

// The local socket the directory server listens on beside its TCP address,
// and its URL ("" when the path is too long for a socket).
std::filesystem::path LdapSocketPath();
std::string LdapSocketUrl();
