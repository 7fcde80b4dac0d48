#include "common/accounts/adminuserconfig.h"
#include "common/accounts/passwords.h"

#include "common/digests.h"
#include "storefixture.h"

namespace {

class AdminUserConfigTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        Write("adminuser.cfg", Lines({"<database>", "<adminuser/>", "</database>"}));
    }
    static AdminUserRecord Admin(const std::string& name, const std::string& password) {
        AdminUserRecord rec;
        rec.username = name;
        rec.password = password;
        return rec;
    }
};

TEST_F(AdminUserConfigTest, PasswordsAreStoredSaltedUnlessAlreadyInAStoredForm) {
    CAdminUserConfig store;
    ASSERT_TRUE(store.AddAdminUser(Admin("root", "secret")));
    ASSERT_TRUE(store.AddAdminUser(Admin("ready", "{MD5}anything")));
    EXPECT_FALSE(store.AddAdminUser(Admin("ROOT", "other")));

    AdminUserRecord rec;
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("Root", rec));
    EXPECT_EQ("root", rec.username);
    EXPECT_FALSE(IsWeakStoredForm(rec.password)) << rec.password;
    EXPECT_TRUE(VerifyPassword("secret", rec.password));
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("ready", rec));
    EXPECT_EQ("{MD5}anything", rec.password);
}

TEST_F(AdminUserConfigTest, AnOlderPlainPasswordIsReturnedOnceAndStoredHashed) {
    Write("adminuser.cfg", Lines({"<database>", "<adminuser>", "<item>", "<username>old</username>",
                                  "<password>plain</password>", "<usertype>1</usertype>",
                                  "<adminrange>a.com;b.com</adminrange>", "</item>", "<item>",
                                  "<username>nopw</username>", "</item>", "</adminuser>", "</database>"}));
    AdminUserRecord rec;
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("old", rec));
    EXPECT_EQ("plain", rec.password);
    EXPECT_EQ(1, rec.usertype);
    EXPECT_EQ("a.com;b.com", rec.adminrange);
    EXPECT_EQ(std::string::npos, Read("adminuser.cfg").find("<password>plain</password>"));
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("old", rec));
    EXPECT_FALSE(IsWeakStoredForm(rec.password)) << rec.password;
    EXPECT_TRUE(VerifyPassword("plain", rec.password));

    std::string before = Read("adminuser.cfg");
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("nopw", rec));
    EXPECT_EQ("", rec.password);
    EXPECT_EQ(before, Read("adminuser.cfg"));
}

TEST_F(AdminUserConfigTest, UpgradeReplacesOnlyTheFormItWasGiven) {
    ASSERT_TRUE(CAdminUserConfig().AddAdminUser(Admin("op", "{md5}" + Md5Hex("pw"))));
    CAdminUserConfig store;
    EXPECT_FALSE(store.UpgradePassword("op", "{md5}stale", "pw")); // changed meanwhile
    ASSERT_TRUE(store.UpgradePassword("op", "{md5}" + Md5Hex("pw"), "pw"));
    AdminUserRecord rec;
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("op", rec));
    EXPECT_FALSE(IsWeakStoredForm(rec.password)) << rec.password;
    EXPECT_TRUE(VerifyPassword("pw", rec.password));
    EXPECT_GT(rec.password.size(), 64u); // read whole, not cut to the password width
}

TEST_F(AdminUserConfigTest, ModifyAddsMissingKeysButNeverThePassword) {
    Write("adminuser.cfg", Lines({"<database>", "<adminuser>", "<item>", "<username>a</username>", "</item>",
                                  "<item>", "<username>b</username>", "<password>{md5}x</password>",
                                  "<description>d</description>", "</item>", "</adminuser>", "</database>"}));
    CAdminUserConfig store;
    AdminUserRecord rec = Admin("A", "new");
    rec.usertype = 1;
    rec.adminrange = "x.com";
    ASSERT_TRUE(store.ModifyAdminUser(rec));
    EXPECT_NE(std::string::npos,
              Read("adminuser.cfg")
                  .find(Lines({"<username>a</username>", "<description/>", "<usertype>1</usertype>",
                               "<adminrange>x.com</adminrange>", "</item>"})));
    EXPECT_EQ(std::string::npos, Read("adminuser.cfg").find(Md5Hex("new")));
    EXPECT_EQ(std::string::npos, Read("adminuser.cfg").find("<password>new</password>"));

    // Handing the stored form back keeps it.
    ASSERT_TRUE(store.ModifyAdminUser(Admin("b", "{md5}x")));
    AdminUserRecord read;
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("b", read));
    EXPECT_EQ("{md5}x", read.password);
    EXPECT_EQ("", read.description);
    EXPECT_FALSE(store.ModifyAdminUser(Admin("nobody", "x")));
}

TEST_F(AdminUserConfigTest, DeleteAndList) {
    CAdminUserConfig store;
    std::string markup;
    ASSERT_TRUE(store.ListAdminUsers(markup));
    EXPECT_EQ("<adminuser/>\r\n", markup);
    ASSERT_TRUE(store.AddAdminUser(Admin("a", "p")));
    ASSERT_TRUE(store.AddAdminUser(Admin("b", "p")));
    ASSERT_TRUE(store.DeleteAdminUser("A"));
    EXPECT_FALSE(store.DeleteAdminUser("a"));
    AdminUserRecord rec;
    EXPECT_FALSE(CAdminUserConfig().GetAdminUser("a", rec));
    ASSERT_TRUE(CAdminUserConfig().ListAdminUsers(markup));
    EXPECT_EQ(0u, markup.find("<adminuser>\r\n<item>\r\n<username>b</username>"));

    Write("adminuser.cfg", "<other/>\r\n");
    CAdminUserConfig broken;
    broken.Load(true);
    EXPECT_FALSE(broken.ListAdminUsers(markup));
    EXPECT_FALSE(broken.AddAdminUser(Admin("c", "p")));
}

} // namespace
