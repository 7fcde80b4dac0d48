// Names, password forms and the contact markup: no directory needed.
#include <gtest/gtest.h>

#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "server/addressbook/accountentries.h"
#include "server/addressbook/directorynames.h"
#include "server/addressbook/ldapaddressbook.h"

TEST(DirectoryNames, EveryValueStaysOneEntryDirectlyBelowItsParent) {
    const char* const values[] = {"Smith, John", "a=b",     "x+uid=y",  "\"quoted\"",
                                  "back\\slash", "#hash",   " padded ", "semi;colon",
                                  "x,o=other",   "<angle>", "Jürgen",   "@ann, co"};
    for (const char* value : values) {
        std::string dn = MakeChildDn("uid", value, "contact=extra,dc=example,dc=test");
        ASSERT_FALSE(dn.empty()) << value;
        EXPECT_TRUE(IsChildDn(dn, "contact=extra,dc=example,dc=test", "uid")) << dn;
        EXPECT_FALSE(IsChildDn(dn, "dc=example,dc=test", "uid")) << dn;
        auto first = FirstDnComponent(dn);
        ASSERT_EQ(first.size(), 1u) << dn;
        EXPECT_EQ(first[0].first, "uid");
        EXPECT_EQ(first[0].second, value) << dn;
    }
}

TEST(DirectoryNames, ChildTestLooksAtTheWholeName) {
    EXPECT_TRUE(IsChildDn("uid=ann,O=ZanthQuorvel", "o=zanthquorvel", "UID"));
    EXPECT_FALSE(IsChildDn("cn=ann,o=zanthquorvel", "o=zanthquorvel", "uid"));
    EXPECT_FALSE(IsChildDn("uid=ann+cn=x,o=zanthquorvel", "o=zanthquorvel", "uid"));
    EXPECT_FALSE(IsChildDn("uid=ann,o=other", "o=zanthquorvel", "uid"));
    EXPECT_FALSE(IsChildDn("uid=ann,contact=extra,o=zanthquorvel", "o=zanthquorvel", "uid"));
    EXPECT_FALSE(IsChildDn("not a dn", "o=zanthquorvel", "uid"));
    EXPECT_EQ(MakeChildDn("uid", "", "o=zanthquorvel"), "");
    EXPECT_EQ(MakeChildDn("uid", "ann", "no dn here"), "");
}

TEST(AccountEntries, UidNamesOtherDomainsOnly) {
    EXPECT_EQ(AccountUid("ann", "", "example.test"), "ann");
    EXPECT_EQ(AccountUid("ann", "EXAMPLE.test", "example.test"), "ann");
    EXPECT_EQ(AccountUid("ann", "other.test", "example.test"), "ann@other.test");
}

std::string Md5Base64(const std::string& text) {
    auto digest = Md5Digest(text);
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(AccountEntries, PublishedPasswordIsAFormTheDirectoryChecksNeverClearText) {
    const std::string md5 = Md5Hex("secret");
    const std::string sha1 = Sha1Hex("secret");
    const struct {
        std::string stored;
        std::string published;
    } cases[] = {
        {"", ""},
        {"{md5}" + md5, "{md5}" + Md5Base64("secret")},
        {"{MD5}" + md5, "{md5}" + Md5Base64("secret")},
        {"secret", "{md5}" + Md5Base64("secret")},
        {"{plain}" + EncodeBase64("secret"), "{md5}" + Md5Base64("secret")},
        {"{sha1}" + sha1, "{SHA}" + EncodeBase64(std::string_view(
                                        reinterpret_cast<const char*>(Sha1Digest("secret").data()), 20))},
        {"{crypt}$1$12345678$abcdefghijklmnopqrstuv", "{CRYPT}$1$12345678$abcdefghijklmnopqrstuv"},
        {"{md5}not-hex", ""},
        {"{sha1}" + md5, ""},
        {"{plain}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PublishedPassword(c.stored), c.published) << c.stored;
}

TEST(AccountEntries, AttributesCarryTheRecordAndLeaveEmptyFieldsWithoutValues) {
    UserRecord user;
    user.name = "bob";
    user.domain = "other.test";
    user.officephone = "+1 555";
    auto attributes = AccountAttributes(user, "example.test");
    auto values = [&](const std::string& name) {
        for (const auto& [attribute, list] : attributes)
            if (attribute == name)
                return list;
        ADD_FAILURE() << name;
        return std::vector<std::string>{};
    };
    EXPECT_EQ(values("uid"), std::vector<std::string>{"bob@other.test"});
    EXPECT_EQ(values("mail"), std::vector<std::string>{"bob@other.test"});
    EXPECT_EQ(values("sn"), std::vector<std::string>{"bob"});
    EXPECT_EQ(values("telephoneNumber"), std::vector<std::string>{"+1 555"});
    EXPECT_TRUE(values("homePhone").empty());
    EXPECT_TRUE(values("userPassword").empty());
    user.domain.clear();
    user.fullname = "Bob Builder";
    attributes = AccountAttributes(user, "example.test");
    EXPECT_EQ(values("mail"), std::vector<std::string>{"bob@example.test"});
    EXPECT_EQ(values("sn"), std::vector<std::string>{"Bob Builder"});
}

TEST(ContactItem, ReadsFieldsFromTheirInnerItems) {
    ContactRecord contact;
    ASSERT_TRUE(ParseContactItem(contact,
                                 "<item><CN><item>Ann &amp; Co</item></CN><type><item>0</item></type>"
                                 "<mail><item>a@x.test</item><item>b@y.test</item></mail>"
                                 "<telephonenumber><item>123</item></telephonenumber>"
                                 "<unknown><item>z</item></unknown><sn>direct</sn></item>"));
    EXPECT_EQ(contact.cn, "Ann & Co");
    EXPECT_EQ(contact.type, 0);
    EXPECT_EQ(contact.mail, "a@x.test;b@y.test");
    EXPECT_EQ(contact.telephonenumber, "123");
    EXPECT_EQ(contact.sn, "");

    ASSERT_TRUE(ParseContactItem(contact, "<item><cn><item>Bob</item></cn></item>"));
    EXPECT_EQ(contact.type, 1);
    EXPECT_FALSE(ParseContactItem(contact, "<item><sn><item>no name</item></sn></item>"));
    EXPECT_FALSE(ParseContactItem(contact, "<contact><cn><item>Bob</item></cn></contact>"));
    EXPECT_FALSE(ParseContactItem(contact, "not markup"));
}
