#include "common/accounts/passwords.h"

#include "common/digests.h"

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

// crypt reads a password only up to a NUL: "secret", a NUL and more must not match a stored
// "secret" in any form, nor may such a password be set.
TEST(PasswordsTest, APasswordHoldingANulNeitherMatchesNorIsStored) {
    const std::string cut("secret\0more", 11), longCut = std::string("secret\0", 7) + std::string(193, 'x');
    for (const std::string& stored :
         {std::string("{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"), std::string("{plain}c2VjcmV0"),
          std::string("{crypt}abNANd1rDfiNc"), std::string("{crypt}$1$12345678$hj0uLpdidjPhbMMZeno8X/"),
          EncodePassword("secret", 3), std::string("secret")}) {
        EXPECT_TRUE(VerifyPassword("secret", stored)) << stored;
        EXPECT_FALSE(VerifyPassword(cut, stored)) << stored;
        EXPECT_FALSE(VerifyPassword(longCut, stored)) << stored;
    }
    EXPECT_TRUE(IsStorablePassword("secret"));
    EXPECT_FALSE(IsStorablePassword(cut));
    EXPECT_FALSE(IsStorablePassword(std::string("\0", 1)));
}

// Whatever scheme is asked, a new password gets a salted, slow hash: the digest and
// readable schemes are only read.
TEST(PasswordsTest, EveryNewPasswordIsSaltedWhateverTheScheme) {
    for (int scheme : {0, 1, 2, 3, 5, -1}) {
        const std::string a = EncodePassword("secret", scheme), b = EncodePassword("secret", scheme);
        EXPECT_NE(a, b) << scheme; // fresh salts
        EXPECT_TRUE(a.starts_with("{crypt}$y$") || a.starts_with("{crypt}$6$")) << a;
        EXPECT_EQ(PasswordSchemeCrypt, PasswordSchemeOf(a));
        EXPECT_TRUE(VerifyPassword("secret", a)) << a;
        EXPECT_TRUE(VerifyPassword("secret", b)) << b;
        EXPECT_FALSE(VerifyPassword("secreT", a)) << a;
        EXPECT_FALSE(IsWeakStoredForm(a)) << a;
    }
    // A ready stored form is kept as it stands.
    EXPECT_EQ("{SHA1}abc", EncodePassword("{SHA1}abc", 2));
    EXPECT_EQ("{crypt}$1$x$y", EncodePassword("{crypt}$1$x$y", 0));
    EXPECT_EQ(3, PasswordSchemeOf("{CRYPT}x"));
    EXPECT_EQ(2, PasswordSchemeOf("{plain}"));
    EXPECT_EQ(0, PasswordSchemeOf("plain text"));
}

TEST(PasswordsTest, NoFormExceedsTheStoredWidth) {
    std::string longForm = "{md5}" + std::string(200, 'a');
    EXPECT_EQ(MaxStoredPasswordLength, EncodePassword(longForm, 0).size());
    for (int scheme = 0; scheme < 4; ++scheme) {
        const std::string longest(MaxPasswordLength, 'z');
        const std::string form = EncodePassword(longest, scheme);
        EXPECT_LE(form.size(), MaxStoredPasswordLength) << scheme;
        EXPECT_TRUE(VerifyPassword(longest, form));
    }
}

TEST(PasswordsTest, TheSha512FormHasSixteenSaltCharacters) {
    const std::string a = "{crypt}" + UnixCrypt("secret", "$6$" + std::string(16, 'a'));
    // "{crypt}$6$", 16 salt characters, "$" and 86 of the hash.
    ASSERT_EQ(113u, a.size()) << a;
    EXPECT_TRUE(VerifyPassword("secret", a));
    const std::string setting = NewCryptSetting();
    EXPECT_TRUE(setting.starts_with("$y$") || (setting.starts_with("$6$") && setting.size() == 19))
        << setting;
    EXPECT_NE(setting, NewCryptSetting());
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
        EXPECT_EQ(c.older, IsWeakStoredForm(c.stored)) << c.stored;
    }
    // Digests, readable and unprefixed forms are weak too; yescrypt is current.
    for (const char* weak :
         {"{md5}5f4dcc3b5aa765d61d8327deb882cf99", "{sha1}5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8",
          "{plain}cGFzc3dvcmQ=", "password"}) {
        EXPECT_TRUE(VerifyPassword("password", weak)) << weak;
        EXPECT_TRUE(IsWeakStoredForm(weak)) << weak;
    }
    EXPECT_FALSE(
        IsWeakStoredForm("{crypt}$y$j75$P5gTBijYXgS4cRblmNNbe/$Hc1AVQ.0EBAxG/JvddhW.1FafpBWMp/NwxaoAWYbyND"));
    EXPECT_FALSE(VerifyPassword("password", "{crypt}$9$unknown$form"));
}

} // namespace
