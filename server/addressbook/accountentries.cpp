// The entries of published accounts: one per account directly under the base
// DN, named by its uid.
#include "server/addressbook/accountentries.h"

#include "common/accounts/passwords.h"
#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/addressbook/directorynames.h"
#include "server/addressbook/ldapaddressbook.h"
#include "server/foundation/serverstate.h"

namespace {

bool IsHex(std::string_view text, size_t length) {
    return text.size() == length && IsDigitsOrAllowed(text, "abcdefABCDEF");
}

std::vector<std::string> Value(const std::string& text) {
    if (text.empty())
        return {};
    return {text};
}

} // namespace

std::string AccountUid(const std::string& name, const std::string& domain, const std::string& primary) {
    if (domain.empty() || SameNoCase(domain, primary))
        return name;
    return name + "@" + domain;
}

std::string PublishedPassword(std::string_view stored) {
    if (stored.empty())
        return {};
    if (!HasPasswordPrefix(stored))
        return "{md5}" +
               EncodeBase64(std::string_view(reinterpret_cast<const char*>(Md5Digest(stored).data()), 16));
    std::string_view encoded = stored.substr(stored.find('}') + 1);
    switch (PasswordSchemeOf(stored)) {
    case PasswordSchemeMd5:
        return IsHex(encoded, 32) ? "{md5}" + Md5HexToBase64(encoded) : std::string();
    case PasswordSchemeSha1: {
        if (!IsHex(encoded, 40))
            return {};
        std::string bytes;
        for (size_t i = 0; i < 40; i += 2)
            bytes += static_cast<char>(HexDigitValue(encoded[i]) << 4 | HexDigitValue(encoded[i + 1]));
        return "{SHA}" + EncodeBase64(bytes);
    }
    case PasswordSchemePlain: {
        std::string clear = DecodeBase64(encoded);
        if (clear.empty())
            return {};
        return "{md5}" +
               EncodeBase64(std::string_view(reinterpret_cast<const char*>(Md5Digest(clear).data()), 16));
    }
    case PasswordSchemeCrypt:
        return encoded.empty() ? std::string() : "{CRYPT}" + std::string(encoded);
    }
    return {};
}

LdapAttributes AccountAttributes(const UserRecord& user, const std::string& primary) {
    std::string uid = AccountUid(user.name, user.domain, primary);
    std::string mail = user.name + "@" + (user.domain.empty() ? primary : user.domain);
    return {
        {"objectClass", {"top", "person", "organizationalPerson", "inetOrgPerson", "officePerson"}},
        {"cn", Value(user.name)},
        {"sn", Value(user.fullname.empty() ? user.name : user.fullname)},
        {"mail", Value(mail)},
        {"uid", Value(uid)},
        {"homePostalAddress", Value(user.homeaddress)},
        {"homePhone", Value(user.homephone)},
        {"mobile", Value(user.mobile)},
        {"ou", Value(user.organizationunit)},
        {"title", Value(user.jobtitle)},
        {"physicalDeliveryOfficeName", Value(user.office)},
        {"telephoneNumber", Value(user.officephone)},
        {"userPassword", Value(PublishedPassword(user.password))},
    };
}

bool CLdapAddressBook::AddUserEntry(const UserRecord& user) {
    std::string primary = GetPrimaryDomain();
    if (!EnsureBaseEntry())
        return false;
    if (AddEntry(AccountDn(AccountUid(user.name, user.domain, primary)), AccountAttributes(user, primary)) !=
        1)
        return false;
    WriteChangeMark();
    return true;
}

bool CLdapAddressBook::ModifyUserEntry(const UserRecord& user) {
    std::string primary = GetPrimaryDomain();
    if (!EnsureBaseEntry())
        return false;
    if (StoreEntry(AccountDn(AccountUid(user.name, user.domain, primary)),
                   AccountAttributes(user, primary)) != 1)
        return false;
    WriteChangeMark();
    return true;
}

bool CLdapAddressBook::DeleteUserEntry(const std::string& name, const std::string& domain) {
    if (name.empty())
        return false;
    return DeleteEntryByUid(AccountUid(name, domain, GetPrimaryDomain()));
}

bool CLdapAddressBook::DeleteEntryByUid(const std::string& uid) {
    if (uid.empty() || DeleteEntry(AccountDn(uid)) != 1)
        return false;
    WriteChangeMark();
    return true;
}

void PublishAccountEntry(const UserRecord& user) {
    if (!IsRunning(RunningFlag::LdapServer))
        return;
    CLdapAddressBook book;
    if (user.publicinfo == 1)
        book.ModifyUserEntry(user);
    else
        book.DeleteUserEntry(user.name, user.domain);
}

bool RemoveAccountEntry(const std::string& name, const std::string& domain) {
    if (!IsRunning(RunningFlag::LdapServer))
        return false;
    return CLdapAddressBook().DeleteUserEntry(name, domain);
}
