// The typed commands against the real server in a program folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "adminpeers.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"

namespace {

auto* const Stores = ::testing::AddGlobalTestEnvironment(new adminpeers::PrivateKeyStores);

class LiveServerTest : public adminpeers::LiveServerTest {
  protected:
    static void SetUpTestSuite() { server = new adminpeers::DorvexServer; }
    static std::vector<std::string> DomainNames() {
        std::vector<std::string> names;
        EXPECT_EQ(0, CAdminClient().ListDomainNames(names));
        return names;
    }
    static bool Has(const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    }
};

TEST_F(LiveServerTest, LoginRefusesAWrongPasswordAndLogoutEndsTheSession) {
    AdminLoginResult refused = Connect("root", "wrong");
    EXPECT_EQ(LoginRefused, refused.code);
    EXPECT_EQ("Login failure! The username or password is error.", refused.text);

    AdminLoginResult login = Connect("root", adminpeers::DorvexServer::kRootPassword);
    ASSERT_EQ(LoginDone, login.code) << login.text;
    EXPECT_EQ(32u, login.cryptKey.size());
    EXPECT_EQ(0, login.userType);
    EXPECT_FALSE(DomainNames().empty());

    AdminLogout("127.0.0.1", server->Port(), login.cryptKey);
    ASSERT_TRUE(WaitForAdminLogouts(std::chrono::seconds(60)));
    CAdminClient client;
    std::vector<std::string> names;
    EXPECT_EQ(2, client.ListDomainNames(names));
    EXPECT_EQ("You don't login or session timeout! Please login again.", client.GetResultText());
}

TEST_F(LiveServerTest, ADomainGroupAndUserAreAddedListedChangedAndDeleted) {
    ASSERT_EQ(LoginDone, Connect("root", adminpeers::DorvexServer::kRootPassword).code);
    CAdminClient client;

    DomainItem domain;
    domain.domain = "b.test";
    domain.description = "first";
    domain.mailboxtotal = 100;
    ASSERT_EQ(0, client.AddDomain(domain));
    EXPECT_EQ(1, client.AddDomain(domain)); // taken
    domain.description = "second <&>";
    ASSERT_EQ(0, client.ModifyDomain(domain, false, false));
    std::vector<DomainItem> domains;
    ASSERT_EQ(0, client.ListDomains(domains));
    auto found = std::find_if(domains.begin(), domains.end(),
                              [](const DomainItem& d) { return d.domain == "b.test"; });
    ASSERT_NE(found, domains.end());
    EXPECT_EQ("second <&>", found->description);
    EXPECT_EQ(100u, found->mailboxtotal);

    GroupItem group;
    group.name = "staff";
    group.domain = "b.test";
    group.description = "the staff";
    int existCode = 0;
    ASSERT_EQ(0, client.AddGroup(group, existCode));
    EXPECT_EQ(6, client.AddGroup(group, existCode));
    EXPECT_EQ(4, existCode);
    group.description = "all staff";
    EXPECT_EQ(0, client.ModifyGroup(group));
    std::vector<GroupItem> groups;
    ASSERT_EQ(0, client.ListGroupDetails(groups));
    auto staff =
        std::find_if(groups.begin(), groups.end(), [](const GroupItem& g) { return g.name == "staff"; });
    ASSERT_NE(staff, groups.end());
    EXPECT_EQ("all staff", staff->description);

    UserItem user;
    user.name = "bob";
    user.domain = "b.test";
    user.password = "s3cret";
    user.pwdencrypt = 0;
    user.fullname = "Bob";
    user.mailquota = 6ULL << 30; // 6 GB: beyond 32 bits
    ASSERT_EQ(0, client.AddUser(user, existCode));
    EXPECT_EQ(6, client.AddUser(user, existCode));
    EXPECT_EQ(2, existCode);
    const std::string storedBefore = server->Read("userauth.cfg");
    std::vector<UserItem> users;
    ASSERT_EQ(0, client.ListUsers(users));
    auto bob = std::find_if(users.begin(), users.end(), [](const UserItem& u) { return u.name == "bob"; });
    ASSERT_NE(bob, users.end());
    EXPECT_EQ(6ULL << 30, bob->mailquota);
    UserItem changed = *bob;
    changed.fullname = "Bob Builder";
    ASSERT_EQ(0, client.ModifyUser(changed, false, bob->mailquota, bob->netstorequota));
    users.clear();
    ASSERT_EQ(0, client.ListUsers(users));
    bob = std::find_if(users.begin(), users.end(), [](const UserItem& u) { return u.name == "bob"; });
    ASSERT_NE(bob, users.end());
    EXPECT_EQ("Bob Builder", bob->fullname);
    // The stored password hash is the same as before the change.
    const std::string storedAfter = server->Read("userauth.cfg");
    auto hashOf = [](const std::string& text) {
        size_t at = text.find("<name>bob</name>");
        size_t start = text.find("<password>", at);
        return text.substr(start, text.find("</password>", start) - start);
    };
    EXPECT_EQ(hashOf(storedBefore), hashOf(storedAfter));

    GroupSummary summary{"staff", "b.test", ""};
    EXPECT_EQ(0, client.AddGroupMember("bob@b.test", summary));
    std::vector<GroupSummary> memberships;
    EXPECT_EQ(0, client.ListUserGroups("bob", "b.test", memberships));
    EXPECT_TRUE(std::any_of(memberships.begin(), memberships.end(),
                            [](const GroupSummary& g) { return g.name == "staff"; }));
    EXPECT_EQ(0, client.RemoveGroupMember("bob@b.test", summary));

    EXPECT_EQ(5, client.DeleteDomain("b.test")); // still holds bob and staff
    EXPECT_EQ(0, client.DeleteUser("bob", "b.test", bob->mailquota, bob->netstorequota));
    EXPECT_EQ(0, client.DeleteGroup("staff", "b.test"));
    EXPECT_EQ(0, client.DeleteDomain("b.test"));
    EXPECT_FALSE(Has(DomainNames(), "b.test"));
}

TEST_F(LiveServerTest, ADomainAdministratorSeesOnlyItsRange) {
    ASSERT_EQ(LoginDone, Connect("root", adminpeers::DorvexServer::kRootPassword).code);
    CAdminClient root;
    DomainItem other;
    other.domain = "c.test";
    ASSERT_EQ(0, root.AddDomain(other));

    AdminLoginResult login = Connect("dom", "dompw");
    ASSERT_EQ(LoginDone, login.code) << login.text;
    EXPECT_EQ(1, login.userType);
    EXPECT_EQ("a.com", login.adminRange);
    const std::vector<std::string> names = DomainNames();
    EXPECT_TRUE(Has(names, "a.com"));
    EXPECT_FALSE(Has(names, "c.test"));
    CAdminClient client;
    EXPECT_NE(0, client.DeleteDomain("c.test"));
    UserItem intruder;
    intruder.name = "eve";
    intruder.domain = "c.test";
    intruder.password = "x";
    int existCode = 0;
    EXPECT_NE(0, client.AddUser(intruder, existCode));

    ASSERT_EQ(LoginDone, Connect("root", adminpeers::DorvexServer::kRootPassword).code);
    EXPECT_EQ(0, CAdminClient().DeleteDomain("c.test"));
}

TEST_F(LiveServerTest, LogsQueueStatisticsAndPrimaryDomain) {
    ASSERT_EQ(LoginDone, Connect("root", adminpeers::DorvexServer::kRootPassword).code);
    CAdminClient client;
    std::string domain;
    EXPECT_EQ(0, client.GetMainDomain(domain));
    EXPECT_EQ("main.test", domain);

    std::string content, backups;
    int logs = client.GetLogFiles("admin.log", content, backups);
    std::vector<QueueItem> queue;
    int queued = client.ListMailQueue(queue);
    std::string report;
    int statistics = client.GetStatistics(false, report);
    // Each is either served or refused in the server's words; never a broken exchange.
    for (int code : {logs, queued, statistics})
        EXPECT_TRUE(code == 0 || code == 2) << code;
    if (logs == 0) {
        EXPECT_NE(std::string::npos, content.find("login success"));
    }
    if (statistics == 0) {
        EXPECT_EQ(0u, report.find("<item"));
    }
}

} // namespace
