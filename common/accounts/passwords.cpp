#include "common/accounts/passwords.h"

#include "common/digests.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <stdexcept>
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

} // namespace

std::string NewCryptSetting() {
    unsigned char entropy[32];
    if (!RandomBytes(entropy, sizeof entropy))
        throw std::runtime_error("no random bytes for a password salt");
    // yescrypt at its lowest cost (1 MiB of memory, milliseconds) rather than the library's
    // default (16 MiB, a quarter of a second): a burst of logins neither stalls the sessions nor
    // exhausts memory, and the hash stays memory-hard and far slower than SHA-512-crypt's.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* made = ::crypt_gensalt_rn("$y$", 1, reinterpret_cast<const char*>(entropy), sizeof entropy,
                                          setting, sizeof setting);
    static const bool yescrypt = made != nullptr && !UnixCrypt("probe", made).empty();
    std::string result;
    if (yescrypt && made != nullptr) {
        result = made;
    } else {
        static constexpr std::string_view Alphabet =
            "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        result = "$6$";
        for (int i = 0; i < 16; ++i)
            result += Alphabet[entropy[i] % Alphabet.size()];
    }
    OPENSSL_cleanse(entropy, sizeof entropy);
    return result;
}

bool HasPasswordPrefix(std::string_view text) {
    return FindPrefix(text) != nullptr;
}

int PasswordSchemeOf(std::string_view stored) {
    const SchemePrefix* p = FindPrefix(stored);
    return p ? p->scheme : PasswordSchemeMd5;
}

std::string EncodePassword(std::string_view password, int /*scheme*/) {
    if (HasPasswordPrefix(password))
        return std::string(password.substr(0, MaxStoredPasswordLength));
    return "{crypt}" + UnixCrypt(password, NewCryptSetting());
}

bool IsStorablePassword(std::string_view password) {
    // A NUL would end the password for crypt: what stands before it would log in.
    return HasPasswordPrefix(password) ||
           (password.size() <= MaxPasswordLength && password.find('\0') == std::string_view::npos);
}

bool IsWeakStoredForm(std::string_view stored) {
    const SchemePrefix* p = FindPrefix(stored);
    if (p == nullptr || p->scheme != PasswordSchemeCrypt)
        return true;
    std::string_view form = stored.substr(p->prefix.size());
    return !form.starts_with("$6$") && !form.starts_with("$y$");
}

bool VerifyPassword(std::string_view presented, std::string_view stored) {
    // crypt reads a password up to a NUL: one holding a NUL is no one's.
    if (presented.empty() || presented.find('\0') != std::string_view::npos)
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
