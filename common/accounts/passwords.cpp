#include "common/accounts/passwords.h"

#include "common/digests.h"

#include <array>
#include <strings.h>

namespace {

struct SchemePrefix {
    std::string_view prefix;
    int scheme;
};

constexpr std::array<SchemePrefix, 4> Prefixes = {{
    {"{md5}", PasswordSchemeMd5},
    {"{sha1}", PasswordSchemeSha1},
    {"{plain}", PasswordSchemePlain},
    {"{crypt}", PasswordSchemeCrypt},
}};

const SchemePrefix* FindPrefix(std::string_view text) {
    for (const SchemePrefix& p : Prefixes) {
        if (text.size() >= p.prefix.size() &&
            ::strncasecmp(text.data(), p.prefix.data(), p.prefix.size()) == 0)
            return &p;
    }
    return nullptr;
}

// SHA-512-crypt with 16 salt characters of crypt's alphabet from the secure generator.
std::string NewCryptSalt() {
    static constexpr std::string_view Alphabet =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string salt = "$6$";
    for (int i = 0; i < 16; ++i)
        salt += Alphabet[RandomNumber(Alphabet.size())];
    return salt;
}

} // namespace

bool HasPasswordPrefix(std::string_view text) {
    return FindPrefix(text) != nullptr;
}

int PasswordSchemeOf(std::string_view stored) {
    const SchemePrefix* p = FindPrefix(stored);
    return p ? p->scheme : PasswordSchemeMd5;
}

std::string EncodePassword(std::string_view password, int scheme) {
    if (HasPasswordPrefix(password))
        return std::string(password.substr(0, MaxStoredPasswordLength));
    switch (scheme) {
    case PasswordSchemeSha1:
        return "{sha1}" + Sha1Hex(password);
    case PasswordSchemePlain: {
        std::string form = "{plain}" + EncodeBase64(password);
        if (form.size() <= MaxStoredPasswordLength)
            return form;
        // Too long to keep readable: a digest keeps the password usable.
        return "{sha1}" + Sha1Hex(password);
    }
    case PasswordSchemeCrypt:
        return "{crypt}" + UnixCrypt(password, NewCryptSalt());
    default:
        return "{md5}" + Md5Hex(password);
    }
}

bool IsStorablePassword(std::string_view password) {
    return HasPasswordPrefix(password) || password.size() <= MaxPasswordLength;
}

bool IsOlderCryptForm(std::string_view stored) {
    const SchemePrefix* p = FindPrefix(stored);
    if (p == nullptr || p->scheme != PasswordSchemeCrypt)
        return false;
    std::string_view form = stored.substr(p->prefix.size());
    return !form.empty() && !form.starts_with("$6$") && !form.starts_with("$y$");
}

bool VerifyPassword(std::string_view presented, std::string_view stored) {
    if (presented.empty())
        return false;
    const SchemePrefix* p = FindPrefix(stored);
    if (p == nullptr)
        return ConstantTimeEqual(presented, stored);
    std::string_view candidate = stored.substr(p->prefix.size());
    std::string computed;
    switch (p->scheme) {
    case PasswordSchemeMd5:
        computed = Md5Hex(presented);
        break;
    case PasswordSchemeSha1:
        computed = Sha1Hex(presented);
        break;
    case PasswordSchemePlain:
        computed = EncodeBase64(presented);
        break;
    default:
        if (candidate.empty())
            return false;
        computed = UnixCrypt(presented, candidate);
        break;
    }
    return ConstantTimeEqual(computed, candidate);
}
