#include "common/accounts/passwords.h"

#include <gtest/gtest.h>

namespace {

TEST(PasswordsTest, StoredFormsVerify) {
    struct Case {
        const char* stored;
        const char* presented;
        bool match;
    } cases[] = {
        {"{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "secret", true},
        {"{MD5}5ebe2294ecd0e0f08eab7690d2a6ee69", "secret", true},  // prefix in any case
        {"{md5}5EBE2294ECD0E0F08EAB7690D2A6EE69", "secret", false}, // digest compared exactly
        {"{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "Secret", false},
        {"{sha1}e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4", "secret", true},
        {"{Sha1}e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4", "secre", false},
        {"{plain}c2VjcmV0", "secret", true},
        {"{plain}c2VjcmV0", "secret2", false},
        {"{crypt}abNANd1rDfiNc", "secret", true}, // DES crypt
        {"{crypt}abNANd1rDfiNc", "secreT", false},
        {"{crypt}$1$12345678$hj0uLpdidjPhbMMZeno8X/", "secret", true}, // MD5 crypt
        {"{crypt}$1$12345678$hj0uLpdidjPhbMMZeno8X/", "secrets", false},
        {"{crypt}", "secret", false},
        {"{crypt}a", "secret", false}, // salt cut short
        {"{crypt}$1$", "secret", false},
        {"secret", "secret", true}, // older unprefixed form
        {"secret", "secret ", false},
        // An empty password never logs in, whatever is stored.
        {"", "", false},
        {"{md5}d41d8cd98f00b204e9800998ecf8427e", "", false},
        {"{plain}", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, VerifyPassword(c.presented, c.stored)) << c.stored << " / " << c.presented;
}

TEST(PasswordsTest, EncodeUnderEachScheme) {
    struct Case {
        const char* password;
        int scheme;
        const char* form;
    } cases[] = {
        {"secret", 0, "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"},
        {"secret", 1, "{sha1}e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4"},
        {"secret", 2, "{plain}c2VjcmV0"},
        {"secret", 5, "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"},  // unknown scheme
        {"secret", -1, "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"}, // unknown scheme
        {"{SHA1}abc", 2, "{SHA1}abc"},                           // ready form kept
        {"{crypt}$1$x$y", 0, "{crypt}$1$x$y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.form, EncodePassword(c.password, c.scheme)) << c.password << " " << c.scheme;
        EXPECT_EQ(PasswordSchemeOf(c.form), PasswordSchemeOf(EncodePassword(c.password, c.scheme)));
    }
    EXPECT_EQ(3, PasswordSchemeOf("{CRYPT}x"));
    EXPECT_EQ(2, PasswordSchemeOf("{plain}"));
    EXPECT_EQ(0, PasswordSchemeOf("plain text"));
}

TEST(PasswordsTest, NoFormExceedsTheStoredWidth) {
    std::string fits(42, 'p'), tooLong(43, 'p');
    EXPECT_EQ(63u, EncodePassword(fits, PasswordSchemePlain).size());
    EXPECT_EQ("{sha1}e01c154113f8982ba0e83e07045e284c096c9d8e", EncodePassword(tooLong, PasswordSchemePlain));
    EXPECT_TRUE(VerifyPassword(tooLong, EncodePassword(tooLong, PasswordSchemePlain)));
    std::string longForm = "{md5}" + std::string(100, 'a');
    EXPECT_EQ(MaxStoredPasswordLength, EncodePassword(longForm, 0).size());
    for (int scheme = 0; scheme < 4; ++scheme)
        EXPECT_LE(EncodePassword(std::string(64, 'z'), scheme).size(), MaxStoredPasswordLength) << scheme;
}

TEST(PasswordsTest, CryptFormsGetFreshDigitSalts) {
    std::string a = EncodePassword("secret", PasswordSchemeCrypt);
    std::string b = EncodePassword("secret", PasswordSchemeCrypt);
    EXPECT_NE(a, b);
    ASSERT_EQ(41u, a.size()) << a;
    EXPECT_EQ("{crypt}$1$", a.substr(0, 10));
    EXPECT_EQ(std::string::npos, a.substr(10, 8).find_first_not_of("0123456789")) << a;
    EXPECT_TRUE(VerifyPassword("secret", a));
    EXPECT_TRUE(VerifyPassword("secret", b));
    EXPECT_FALSE(VerifyPassword("secreT", a));
}

} // namespace
