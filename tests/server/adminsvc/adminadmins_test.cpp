// Administrators, password changes and the NT account list through whole admin requests.
#include "adminfixture.h"
#include "common/accounts/adminuserconfig.h"
#include "common/accounts/passwords.h"

namespace {

class AdminAdminsTest : public AdminFixture {
  protected:
    void SetUp() override {
        AdminFixture::SetUp();
        m_root = Login("root", RootPassword);
        ASSERT_FALSE(m_root.empty());
    }
    std::string Result(const std::string& command,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
        return Field(Send(Request(command, m_root, fields)), "result");
    }
    std::string m_root;
};

} // namespace

TEST_F(AdminAdminsTest, AWeakStoredPasswordIsRehashedAtTheNextRightLogin) {
    AdminUserRecord before, after;
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("dadmin", before));
    ASSERT_EQ("{md5}" + Md5Hex("dpass"), before.password);
    EXPECT_TRUE(Login("dadmin", "wrong").empty());
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("dadmin", after));
    EXPECT_EQ(before.password, after.password);

    EXPECT_FALSE(Login("dadmin", "dpass").empty());
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("dadmin", after));
    EXPECT_FALSE(IsWeakStoredForm(after.password)) << after.password;
    EXPECT_TRUE(Login("dadmin", "dpasS").empty());
    EXPECT_FALSE(Login("dadmin", "dpass").empty());
}

TEST_F(AdminAdminsTest, AdministratorsAreManagedWithoutShowingPasswords) {
    EXPECT_EQ(
        "success",
        Result("12610",
               {{"username", "ops"}, {"password", "opspw"}, {"usertype", "1"}, {"adminrange", "a.com"}}));
    EXPECT_EQ("failure", Result("12610", {{"username", "OPS"}, {"password", "x"}}));
    EXPECT_EQ("failure", Result("12610", {{"username", "bad\nname"}, {"password", "x"}}));
    AdminUserRecord stored;
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("ops", stored));
    EXPECT_TRUE(VerifyPassword("opspw", stored.password));
    EXPECT_FALSE(IsWeakStoredForm(stored.password)) << stored.password;

    std::string reply = Send(Request("12613", m_root, {{"username", "ops"}}));
    EXPECT_EQ("********", Field(reply, "password"));
    EXPECT_EQ("a.com", Field(reply, "adminrange"));
    std::string list = Send(Request("12615", m_root));
    EXPECT_EQ(std::string::npos, list.find(Md5Hex("opspw")));
    EXPECT_EQ(std::string::npos, list.find(Md5Hex(RootPassword)));
    EXPECT_NE(std::string::npos, list.find("<username>ops</username>"));

    // The placeholder sent back keeps the password; fields left out keep their values.
    EXPECT_EQ("success",
              Result("12612", {{"username", "ops"}, {"password", "********"}, {"description", "d"}}));
    EXPECT_FALSE(Login("ops", "opspw").empty());
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("ops", stored));
    EXPECT_EQ("a.com", stored.adminrange);
    EXPECT_EQ(1, stored.usertype);
    EXPECT_EQ("failure", Result("12612", {{"username", "nobody"}, {"password", "x"}}));

    // Password change: the old password of the administrator named, tags in any case.
    EXPECT_EQ("failure",
              Result("12414", {{"username", "ops"}, {"oldpassword", "wrong"}, {"newpassword", "n"}}));
    EXPECT_EQ("success",
              Result("12414", {{"USERNAME", "ops"}, {"oldpassword", "opspw"}, {"newpassword", "n2"}}));
    EXPECT_TRUE(Login("ops", "opspw").empty());
    // An old password over the limit is refused, not cut to its first 64 characters.
    const std::string long64(64, 'o');
    ASSERT_EQ("success",
              Result("12414", {{"username", "ops"}, {"oldpassword", "n2"}, {"newpassword", long64}}));
    EXPECT_EQ("failure",
              Result("12414", {{"username", "ops"}, {"oldpassword", long64 + "X"}, {"newpassword", "n3"}}));
    ASSERT_EQ("success",
              Result("12414", {{"username", "ops"}, {"oldpassword", long64}, {"newpassword", "n2"}}));
    std::string opsKey = Login("ops", "n2");
    ASSERT_FALSE(opsKey.empty());
    // A domain administrator changes only his own password.
    EXPECT_EQ(
        "You have no right to do this operation!",
        Field(Send(Request("12414", opsKey,
                           {{"username", "root"}, {"oldpassword", RootPassword}, {"newpassword", "x"}})),
              "result"));

    EXPECT_EQ("success",
              Result("12611", {{"username", "ops"}, {"username", "dadmin"}, {"username", "nobody"}}));
    EXPECT_FALSE(CAdminUserConfig().GetAdminUser("ops", stored));
    EXPECT_FALSE(CAdminUserConfig().GetAdminUser("dadmin", stored));
}

TEST_F(AdminAdminsTest, TheLastSystemAdministratorStays) {
    EXPECT_EQ("failure", Result("12611", {{"username", "root"}}));
    EXPECT_EQ("failure", Result("12612", {{"username", "root"}, {"usertype", "1"}}));
    EXPECT_EQ("success", Result("12610", {{"username", "second"}, {"password", "pw"}, {"usertype", "0"}}));
    EXPECT_EQ("success", Result("12611", {{"username", "root"}}));
    AdminUserRecord stored;
    EXPECT_FALSE(CAdminUserConfig().GetAdminUser("root", stored));
    std::string key = Login("second", "pw");
    EXPECT_EQ("failure", Field(Send(Request("12611", key, {{"username", "second"}})), "result"));
    EXPECT_TRUE(CAdminUserConfig().GetAdminUser("second", stored));
}

TEST_F(AdminAdminsTest, NtAccountsOfAnUnknownServerGiveSuccessWithoutList) {
    EXPECT_EQ("failure", Result("1041120", {}));
    std::string reply = Send(Request("1041120", m_root, {{"ntdomain", "nowhere"}}));
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ(std::string::npos, reply.find("<ntuser>"));
}
