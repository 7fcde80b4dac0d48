// Connection, entry primitives, the base entry and the change mark.
#include "server/addressbook/ldapaddressbook.h"

#include <ldap.h>
#include <sys/un.h>

#include <cctype>
#include <ctime>
#include <memory>

#include "common/configfile.h"
#include "common/folders.h"
#include "common/processsettings.h"
#include "common/serviceconfig.h"
#include "common/systemconfig.h"
#include "server/addressbook/directorynames.h"

namespace {

// Every directory call waits at most this long.
constexpr int DirectoryTimeoutSeconds = 30;

std::string PercentEncoded(std::string_view text) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// LDAPMod arrays over the attribute list; the list must outlive them.
class CModList {
  public:
    CModList(const LdapAttributes& attributes, int operation) {
        m_values.reserve(attributes.size());
        m_mods.reserve(attributes.size());
        for (const auto& [name, values] : attributes) {
            std::vector<char*>& pointers = m_values.emplace_back();
            for (const std::string& value : values)
                pointers.push_back(const_cast<char*>(value.c_str()));
            pointers.push_back(nullptr);
            LDAPMod mod{};
            mod.mod_op = operation;
            mod.mod_type = const_cast<char*>(name.c_str());
            mod.mod_values = pointers.data();
            m_mods.push_back(mod);
        }
        for (LDAPMod& mod : m_mods)
            m_list.push_back(&mod);
        m_list.push_back(nullptr);
    }
    LDAPMod** Get() { return m_list.data(); }

  private:
    std::vector<std::vector<char*>> m_values;
    std::vector<LDAPMod> m_mods;
    std::vector<LDAPMod*> m_list;
};

LdapAttributes WithoutEmptyValues(const LdapAttributes& attributes) {
    LdapAttributes kept;
    for (const auto& [name, values] : attributes)
        if (!values.empty())
            kept.emplace_back(name, values);
    return kept;
}

} // namespace

CLdapAddressBook::CSession::CSession(CLdapAddressBook& book) : m_book(book) {
    if (book.m_connection) {
        m_ok = true;
    } else {
        m_ok = book.Bind(false);
        m_owner = true;
    }
}

CLdapAddressBook::CSession::~CSession() {
    if (m_owner)
        m_book.Unbind();
}

std::filesystem::path LdapSocketPath() {
    return GetProgramFolder() / "ldap" / "ldapi";
}

std::string LdapSocketUrl() {
    std::string path = LdapSocketPath().string();
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return "ldapi://" + PercentEncoded(path) + "/";
}

CLdapAddressBook::CLdapAddressBook() {
    ServiceSettings service;
    CServiceConfig().GetService("ldap", service);
    // The directory server listens on loopback when bound to no address in
    // particular, and on its own loopback address when given one.
    m_host = service.bindip;
    if (m_host.empty() || m_host == "0.0.0.0")
        m_host = "127.0.0.1";
    m_port = service.port > 0 && service.port < 65536 ? service.port : 389;
    LdapSettings info;
    CSystemConfig().GetLdapInfo(info);
    m_rootDn = info.rootdn;
    m_rootPassword = info.rootpwd;
    m_baseDn = info.basedn;
    std::filesystem::path data = GetProgramFolder() / "ldap" / "data";
    // The directory's data folder is the server's alone.
    std::error_code error;
    if (EnsureDirectory(data.parent_path()) && std::filesystem::create_directory(data, error))
        std::filesystem::permissions(data, std::filesystem::perms::owner_all, error);
    m_changeMark = data / "last";
}

CLdapAddressBook::CLdapAddressBook(CXmlDoc* request, CXmlDoc* reply) : CLdapAddressBook() {
    m_request = request;
    m_reply = reply;
}

CLdapAddressBook::~CLdapAddressBook() {
    Unbind();
}

std::string CLdapAddressBook::GetServerUrl() const {
    // The root password goes over the local socket, or to loopback.
    std::string socket = LdapSocketUrl();
    if (!socket.empty())
        return socket;
    std::string host = m_host;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "ldap://" + host + ":" + std::to_string(m_port) + "/";
}

bool CLdapAddressBook::Bind(bool anonymous) {
    Unbind();
    LDAP* connection = nullptr;
    if (ldap_initialize(&connection, GetServerUrl().c_str()) != LDAP_SUCCESS || !connection)
        return false;
    m_connection = connection;
    int version = LDAP_VERSION3;
    ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
    timeval timeout{DirectoryTimeoutSeconds, 0};
    ldap_set_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ldap_set_option(connection, LDAP_OPT_TIMEOUT, &timeout);
    ldap_set_option(connection, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    if (anonymous)
        return true;
    berval password{static_cast<ber_len_t>(m_rootPassword.size()), m_rootPassword.data()};
    if (m_rootDn.empty() || m_rootPassword.empty() ||
        ldap_sasl_bind_s(connection, m_rootDn.c_str(), LDAP_SASL_SIMPLE, &password, nullptr, nullptr,
                         nullptr) != LDAP_SUCCESS) {
        Unbind();
        return false;
    }
    return true;
}

void CLdapAddressBook::Unbind() {
    if (m_connection)
        ldap_unbind_ext_s(m_connection, nullptr, nullptr);
    m_connection = nullptr;
}

std::string CLdapAddressBook::ExtraContainerDn() const {
    return MakeChildDn("contact", "extra", m_baseDn);
}

std::string CLdapAddressBook::AccountDn(const std::string& uid) const {
    return MakeChildDn("uid", uid, m_baseDn);
}

std::string CLdapAddressBook::ExtraContactDn(const std::string& cn) const {
    std::string container = ExtraContainerDn();
    return container.empty() || cn.empty() ? std::string() : MakeChildDn("uid", "@" + cn, container);
}

int CLdapAddressBook::FindEntry(const std::string& dn) {
    if (dn.empty())
        return -1;
    CSession session(*this);
    if (!session.Ok())
        return -1;
    char noAttributes[] = LDAP_NO_ATTRS;
    char* attributes[] = {noAttributes, nullptr};
    timeval timeout{DirectoryTimeoutSeconds, 0};
    LDAPMessage* result = nullptr;
    int rc = ldap_search_ext_s(m_connection, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                               nullptr, nullptr, &timeout, 1, &result);
    if (result)
        ldap_msgfree(result);
    if (rc == LDAP_SUCCESS)
        return 1;
    return rc == LDAP_NO_SUCH_OBJECT ? 0 : -1;
}

int CLdapAddressBook::AddEntry(const std::string& dn, const LdapAttributes& attributes) {
    if (dn.empty())
        return -1;
    CSession session(*this);
    if (!session.Ok())
        return 0;
    // The directory takes no empty value: an empty field is no attribute.
    LdapAttributes kept = WithoutEmptyValues(attributes);
    CModList mods(kept, LDAP_MOD_ADD);
    return ldap_add_ext_s(m_connection, dn.c_str(), mods.Get(), nullptr, nullptr) == LDAP_SUCCESS ? 1 : -1;
}

int CLdapAddressBook::ReplaceEntry(const std::string& dn, const LdapAttributes& attributes) {
    if (dn.empty())
        return -1;
    CSession session(*this);
    if (!session.Ok())
        return 0;
    // One modify request: the entry changes whole or not at all. A replace
    // without values removes the attribute. The naming value stays as the
    // entry was named.
    std::vector<std::pair<std::string, std::string>> naming = FirstDnComponent(dn);
    LdapAttributes changed;
    for (const auto& attribute : attributes)
        if (naming.size() != 1 || !SameNoCase(attribute.first, naming[0].first))
            changed.push_back(attribute);
    CModList mods(changed, LDAP_MOD_REPLACE);
    return ldap_modify_ext_s(m_connection, dn.c_str(), mods.Get(), nullptr, nullptr) == LDAP_SUCCESS ? 1 : -1;
}

int CLdapAddressBook::DeleteEntry(const std::string& dn) {
    if (dn.empty())
        return -1;
    CSession session(*this);
    if (!session.Ok())
        return 0;
    return ldap_delete_ext_s(m_connection, dn.c_str(), nullptr, nullptr) == LDAP_SUCCESS ? 1 : -1;
}

int CLdapAddressBook::StoreEntry(const std::string& dn, const LdapAttributes& attributes) {
    CSession session(*this);
    if (!session.Ok())
        return 0;
    int found = FindEntry(dn);
    if (found < 0)
        return -1;
    return found ? ReplaceEntry(dn, attributes) : AddEntry(dn, attributes);
}

bool CLdapAddressBook::EnsureEntry(std::string_view relativeName) {
    std::vector<std::pair<std::string, std::string>> naming = FirstDnComponent(relativeName);
    if (naming.size() != 1)
        return false;
    return EnsureContainerEntry(MakeChildDn(naming[0].first, naming[0].second, m_baseDn)) == 1;
}

bool CLdapAddressBook::EnsureBaseEntry() {
    return EnsureContainerEntry(m_baseDn) == 1;
}

int CLdapAddressBook::EnsureContainerEntry(const std::string& dn) {
    CSession session(*this);
    if (!session.Ok())
        return 0;
    int found = FindEntry(dn);
    if (found != 0)
        return found;
    // A container holds only its naming values; the extensible class lets
    // it take whatever attribute the base DN is named by.
    LdapAttributes attributes = {{"objectClass", {"top", "addressBookContainer", "extensibleObject"}}};
    for (const auto& [type, value] : FirstDnComponent(dn))
        attributes.push_back({type, {value}});
    return AddEntry(dn, attributes) == 1 ? 1 : -1;
}

bool CLdapAddressBook::CheckDirectory() {
    CSession session(*this);
    if (!session.Ok())
        return false;
    int found = FindEntry(m_baseDn);
    if (found == 0)
        EnsureContainerEntry(m_baseDn); // the directory answered, whatever the add says
    return found >= 0;
}

std::string CLdapAddressBook::ReadChangeMark() {
    return ReadFileText(m_changeMark);
}

bool CLdapAddressBook::WriteChangeMark() {
    return WriteFileText(m_changeMark, std::to_string(static_cast<long long>(std::time(nullptr))), false);
}
