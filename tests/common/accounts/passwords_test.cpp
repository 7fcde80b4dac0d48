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
    std::string fits(90, 'p'), tooLong(91, 'p');
    EXPECT_EQ(127u, EncodePassword(fits, PasswordSchemePlain).size());
    EXPECT_EQ("{sha1}", EncodePassword(tooLong, PasswordSchemePlain).substr(0, 6));
    EXPECT_TRUE(VerifyPassword(tooLong, EncodePassword(tooLong, PasswordSchemePlain)));
    std::string longForm = "{md5}" + std::string(200, 'a');
    EXPECT_EQ(MaxStoredPasswordLength, EncodePassword(longForm, 0).size());
    for (int scheme = 0; scheme < 4; ++scheme)
        EXPECT_LE(EncodePassword(std::string(MaxPasswordLength, 'z'), scheme).size(), MaxStoredPasswordLength)
            << scheme;
}

TEST(PasswordsTest, CryptFormsAreSha512WithFreshSalts) {
    std::string a = EncodePassword("secret", PasswordSchemeCrypt);
    std::string b = EncodePassword("secret", PasswordSchemeCrypt);
    EXPECT_NE(a, b);
    // "{crypt}$6$", 16 salt characters, "$" and 86 of the hash.
    ASSERT_EQ(113u, a.size()) << a;
    EXPECT_EQ("{crypt}$6$", a.substr(0, 10));
    EXPECT_EQ('$', a[26]) << a;
    EXPECT_EQ(std::string::npos, a.substr(10, 16).find_first_not_of(
                                     "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    EXPECT_TRUE(VerifyPassword("secret", a));
    EXPECT_TRUE(VerifyPassword("secret", b));
    EXPECT_FALSE(VerifyPassword("secreT", a));
    EXPECT_FALSE(IsOlderCryptForm(a));
}

TEST(PasswordsTest, OlderCryptFormsStillVerifyAndAreMarkedForUpgrade) {
    struct Case {
        const char* stored;
        bool older;
    };
    // "password" in each form the C library and the older code make.
    const Case cases[] = {
        {"{crypt}$1$saltstri$qQY4WxjABChYG1ccLpfkz/", true},
        {"{CRYPT}abJnggxhB/yWI", true},
        {"{crypt}$5$saltstring$OH4IDuTlsuTYPdED1gsuiRMyTAwNlRWyA6Xr3I4/dQ5", true},
        {"{crypt}$6$saltstring$adDbXsJjcDlq2662QPgd."
         "tkSOVmnG9Tt3oXl4HR60SusC3AGjirnDenVZp3DGwLwqy6iYKCzannhaX9DR72nN1",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(VerifyPassword("password", c.stored)) << c.stored;
        EXPECT_FALSE(VerifyPassword("passworD", c.stored)) << c.stored;
        EXPECT_EQ(c.older, IsOlderCryptForm(c.stored)) << c.stored;
    }
    EXPECT_FALSE(IsOlderCryptForm("{md5}5f4dcc3b5aa765d61d8327deb882cf99"));
    EXPECT_FALSE(VerifyPassword("password", "{crypt}$9$unknown$form"));
}

} // namespace
