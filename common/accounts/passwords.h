#pragma once
// Stored password forms of user items: a scheme prefix followed by the encoded password,
// or, in old files, the password itself.

#include <cstddef>
#include <string>
#include <string_view>

enum PasswordScheme : int {
    PasswordSchemeMd5 = 0,
    PasswordSchemeSha1 = 1,
    PasswordSchemePlain = 2,
    PasswordSchemeCrypt = 3,
};

// The longest password an account or administrator may have; a longer one is refused where
// it is set, never cut.
inline constexpr std::size_t MaxPasswordLength = 64;
inline constexpr const char* PasswordTooLongText = "Password can not be longer than 64 characters!";

// Whether a new password (plain, or a stored form carried over) may be stored: not one over
// the limit, nor one holding a NUL.
bool IsStorablePassword(std::string_view password);
// Readers keep at most this many characters of a stored form; no encoder output is longer.
inline constexpr std::size_t MaxStoredPasswordLength = 128;

// True when `text` begins with "{md5}", "{sha1}", "{plain}" or "{crypt}" (any letter case).
bool HasPasswordPrefix(std::string_view text);

// The scheme number (`pwdencrypt`) of a stored form; 0 for an unknown or missing prefix.
int PasswordSchemeOf(std::string_view stored);

// A salt for a new password hash: yescrypt ("$y$") where the C library's crypt has it,
// SHA-512-crypt ("$6$" and 16 characters) otherwise.
std::string NewCryptSetting();

// The stored form of a new or changed password: "{crypt}" and a salted, slow hash (yescrypt
// where the C library has it, SHA-512-crypt otherwise), whatever `scheme` asks; the fast and
// unsalted forms of the other schemes are only read, never made. A text that already carries a
// known prefix is returned unchanged (cut to MaxStoredPasswordLength), so re-saving a record
// keeps its form.
std::string EncodePassword(std::string_view password, int scheme);

// Whether a stored form is weaker than what EncodePassword makes now (a digest, a readable
// password, an MD5 or DES crypt, an unprefixed text): a right login moves it to the new form.
bool IsWeakStoredForm(std::string_view stored);

// Whether a presented password matches a stored form. The prefix is matched in any letter case,
// the encoded text exactly, in constant time. An empty presented password never matches, nor
// one holding a NUL.
bool VerifyPassword(std::string_view presented, std::string_view stored);
