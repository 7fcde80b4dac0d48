// The command layer against a scripted server: what each operation sends and how it judges
// the replies.
#include <gtest/gtest.h>

#include <functional>

#include "adminpeers.h"
#include "admin/client/adminclient.h"

namespace {

auto* const Stores = ::testing::AddGlobalTestEnvironment(new adminpeers::PrivateKeyStores);

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host.Connection() = {"127.0.0.1", server.Port(), "KEY"};
        SetAdminRequestHost(&host);
    }
    void TearDown() override { SetAdminRequestHost(nullptr); }
    // The operation's result for the reply, and the request it sent ("" when none).
    std::pair<int, std::string> Run(const std::string& reply,
                                    const std::function<int(CAdminClient&)>& operation) {
        const size_t before = server.Requests().size();
        if (!reply.empty())
            server.Answer(reply);
        int code = operation(client);
        auto requests = server.Requests();
        return {code, requests.size() > before ? requests.back() : std::string()};
    }
    adminpeers::FakeAdminServer server;
    CFixedAdminConnection host;
    CAdminClient client;
};

TEST_F(CommandTest, ChangingOperationsJudgeTheResultExactly) {
    struct Case {
        std::string reply;
        int expected;
    } cases[] = {
        {"<protocol>\r\n<result>success</result>\r\n</protocol>\r\n", 0},
        {"<protocol><result>Success</result></protocol>", 1},
        {"<protocol><result>success </result></protocol>", 1},
        {"<protocol><result>You don't login or session timeout! Please login again.</result></protocol>", 1},
        {"<protocol><other/></protocol>", 2},
        {"<nothing/>", 2},
    };
    for (const Case& c : cases) {
        auto [code, request] = Run(c.reply, [](CAdminClient& a) { return a.DeleteDomainAlias("x.com"); });
        EXPECT_EQ(c.expected, code) << c.reply;
        EXPECT_TRUE(client.GetResultText().empty());
    }
}

TEST_F(CommandTest, ReadingOperationsKeepTheRefusalAndReadItemsInAnyOrder) {
    std::vector<DomainAliasItem> aliases;
    auto list = [&](CAdminClient& a) { return a.ListDomainAliases(aliases); };
    EXPECT_EQ(2, Run("<protocol>\r\n<result>success</result>\r\n</protocol>\r\n", list).first);
    EXPECT_EQ("", client.GetResultText());
    EXPECT_EQ(2, Run("<protocol><result>failure</result><domainalias/></protocol>", list).first);
    EXPECT_EQ("failure", client.GetResultText());
    auto [code, request] =
        Run("<protocol><domainalias><item><aliasdomain>b.com</aliasdomain><realdomain>a.com"
            "</realdomain><junk>1</junk></item><item/></domainalias><result>success</result>"
            "</protocol>",
            list);
    EXPECT_EQ(0, code);
    EXPECT_EQ("<protocol>\r\n<command>1061015</command><cryptkey>KEY</cryptkey>\r\n</protocol>\r\n", request);
    ASSERT_EQ(2u, aliases.size());
    EXPECT_EQ("b.com", aliases[0].aliasdomain);
    EXPECT_EQ("a.com", aliases[0].realdomain);
    EXPECT_EQ("", aliases[1].aliasdomain);
    EXPECT_EQ(3, Run("", list).first); // the server closes without a word
}

TEST_F(CommandTest, DomainsDeleteAddAndModifyFields) {
    auto del = [](CAdminClient& a) { return a.DeleteDomain("a.com"); };
    EXPECT_EQ(5, Run("<protocol><result errorcode=\"not_empty\">failure</result></protocol>", del).first);
    EXPECT_EQ(1, Run("<protocol><result>failure</result></protocol>", del).first);
    EXPECT_EQ(4, Run("", [](CAdminClient& a) { return a.DeleteDomain(""); }).first);

    DomainItem domain;
    domain.domain = "a<b.com";
    domain.usedmailboxstorage = 7;
    domain.mailboxstorage = 5000000000ULL; // beyond 32 bits: sent whole
    const std::string ok = "<protocol><result>success</result></protocol>";
    auto [added, addRequest] = Run(ok, [&](CAdminClient& a) { return a.AddDomain(domain); });
    EXPECT_EQ(0, added);
    EXPECT_NE(std::string::npos, addRequest.find("<domain>a&lt;b.com</domain>"));
    EXPECT_NE(std::string::npos, addRequest.find("<usedmailboxstorage>0</usedmailboxstorage>"));
    EXPECT_NE(std::string::npos, addRequest.find("<mailboxstorage>5000000000</mailboxstorage>"));
    auto [modified, modifyRequest] =
        Run(ok, [&](CAdminClient& a) { return a.ModifyDomain(domain, true, false); });
    EXPECT_EQ(0, modified);
    EXPECT_LT(modifyRequest.find("<modifymaindomain>1</modifymaindomain>"), modifyRequest.find("<domain>"));
    EXPECT_GT(modifyRequest.find("<oldeveryonegroup>0</oldeveryonegroup>"),
              modifyRequest.find("<expiretime>"));
    EXPECT_EQ(std::string::npos, modifyRequest.find("usedmailboxstorage"));
}

TEST_F(CommandTest, AnExistCodeComesOnlyWithAnExistAnswer) {
    GroupItem group;
    group.name = "staff";
    struct Case {
        std::string reply;
        int expected, existCode;
    } cases[] = {
        {"<protocol><result>exist</result><existcode>4</existcode></protocol>", 6, 4},
        {"<protocol><result>exist</result></protocol>", 6, -7},
        {"<protocol><result>The command is invalid!</result><existcode>4</existcode></protocol>", 1, -7},
        {"<protocol><result>failure</result></protocol>", 1, -7},
    };
    for (const Case& c : cases) {
        int existCode = -7;
        EXPECT_EQ(c.expected,
                  Run(c.reply, [&](CAdminClient& a) { return a.AddGroup(group, existCode); }).first);
        EXPECT_EQ(c.existCode, existCode) << c.reply;
    }
    // A server that never answers is no "exist".
    int existCode = -7;
    UserAliasItem alias{"sales", "a.com", "x@a.com", ""};
    EXPECT_EQ(3, Run("", [&](CAdminClient& a) { return a.AddUserAlias(alias, existCode); }).first);
}

TEST_F(CommandTest, UsersReadTheSchemeAndAModifySendsNoCountersOrUnchangedSecrets) {
    std::vector<UserItem> users;
    EXPECT_EQ(0, Run("<protocol><user><item><name>bob</name><password>{SHA1}abc</password><pwdencrypt>3"
                     "</pwdencrypt><accoutstatus>1</accoutstatus><mailquota>abc</mailquota><usedmailquota>99"
                     "</usedmailquota></item></user></protocol>",
                     [&](CAdminClient& a) { return a.ListUsers(users); })
                     .first);
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ(1u, users[0].pwdencrypt);
    EXPECT_EQ(1u, users[0].accountstatus);
    EXPECT_EQ(0u, users[0].mailquota);

    UserItem user = users[0];
    user.password = "********";
    user.pwdanswer = "********";
    user.lastvisittime = 12345;
    const std::string ok = "<protocol><result>success</result></protocol>";
    auto [code, request] = Run(ok, [&](CAdminClient& a) { return a.ModifyUser(user, false, 10, 20); });
    EXPECT_EQ(0, code);
    for (const char* absent : {"<password>", "<pwdencrypt>", "<pwdanswer>", "usedmailquota", "lastvisittime"})
        EXPECT_EQ(std::string::npos, request.find(absent)) << absent;
    EXPECT_NE(std::string::npos,
              request.find("<sendcongratsmail>0</sendcongratsmail><oldmailquota>10</oldmailquota>"
                           "<oldnetstorequota>20</oldnetstorequota></protocol>"));
    user.password = "n3w<pw>";
    request = Run(ok, [&](CAdminClient& a) { return a.ModifyUser(user, true, 0, 0); }).second;
    EXPECT_NE(std::string::npos, request.find("<password>n3w&lt;pw&gt;</password>"));

    EXPECT_EQ(4, Run("", [](CAdminClient& a) { return a.DeleteUser("", "a.com", 0, 0); }).first);
    auto [deleted, deleteRequest] = Run(ok, [](CAdminClient& a) { return a.DeleteUser("bob", "", 1, 2); });
    EXPECT_EQ(0, deleted);
    EXPECT_NE(std::string::npos, deleteRequest.find("<name>bob</name><domain></domain>"));
}

TEST_F(CommandTest, MembershipsAndGroupsOfAnAccount) {
    std::vector<GroupSummary> groups;
    auto [code, request] =
        Run("<protocol><item><name>g</name><domain>a.com</domain></item><item><name>h</name>"
            "</item></protocol>",
            [&](CAdminClient& a) { return a.ListUserGroups("bob", "a.com", groups); });
    EXPECT_EQ(0, code);
    EXPECT_NE(std::string::npos, request.find("<name>bob@a.com</name>"));
    ASSERT_EQ(2u, groups.size());
    EXPECT_EQ("h", groups[1].name);
    request = Run("<protocol></protocol>", [&](CAdminClient& a) {
                  return a.ListUserGroups("bob", "", groups);
              }).second;
    EXPECT_NE(std::string::npos, request.find("<name>bob</name>"));
    EXPECT_EQ(4,
              Run("", [](CAdminClient& a) { return a.AddGroupMember("bob@a.com", GroupSummary{}); }).first);
}

TEST_F(CommandTest, LogsAndQueuedMailAreCutOutOfTheRawReply) {
    std::string content, backups;
    auto [code, request] =
        Run("<protocol><backupfilelist>admin.log;admin.log.1</backupfilelist><content>line &lt;b&gt;\r\n"
            "&lt;/content&gt; inside\r\n&lt;/protocol&gt; &amp;amp; too</content></protocol>",
            [&](CAdminClient& a) { return a.GetLogFiles("admin.log", content, backups); });
    EXPECT_EQ(0, code);
    EXPECT_EQ("admin.log;admin.log.1", backups);
    EXPECT_EQ("line <b>\r\n</content> inside\r\n</protocol> &amp; too", content);
    EXPECT_NE(std::string::npos, request.find("<filename>admin.log</filename>"));

    content = "kept";
    EXPECT_EQ(0, Run("<protocol><content></content></protocol>", [&](CAdminClient& a) {
                     return a.GetLogFile("x.log", content);
                 }).first);
    EXPECT_EQ("kept", content);
    EXPECT_EQ(2, Run("<protocol><result>failure</result></protocol>", [&](CAdminClient& a) {
                     return a.GetLogFile("x.log", content);
                 }).first);
    EXPECT_EQ("failure", client.GetResultText());
    EXPECT_EQ(2, Run("<protocol><content>never closed", [&](CAdminClient& a) {
                     return a.GetQueuedMail("id1", content);
                 }).first);
    EXPECT_EQ(4, Run("", [&](CAdminClient& a) { return a.GetQueuedMail("", content); }).first);
    EXPECT_EQ(4, Run("", [](CAdminClient& a) { return a.ClearLogFile(""); }).first);
}

TEST_F(CommandTest, QueueListsCutTheirTextsAndReportAListCutShort) {
    std::vector<QueueItem> queue;
    const std::string rcpt(300, 'r');
    auto [code, request] =
        Run("<protocol><overfull>1</overfull><mailqueue><item><mailid>m1</mailid><rcptto>" + rcpt +
                "</rcptto><mailsize>4294967296</mailsize></item><item/><item/></mailqueue>"
                "</protocol>",
            [&](CAdminClient& a) { return a.ListMailQueue(queue); });
    EXPECT_EQ(1, code);
    EXPECT_EQ("<protocol><cryptkey>KEY</cryptkey>\r\n<command>12015</command></protocol>", request);
    ASSERT_EQ(3u, queue.size());
    EXPECT_EQ(256u, queue[0].rcptto.size());
    EXPECT_EQ(4294967296ULL, queue[0].mailsize);
    std::vector<VexoQueueItem> vexo;
    EXPECT_EQ(0, Run("<protocol><overfull>0</overfull></protocol>", [&](CAdminClient& a) {
                     return a.ListVexoQueue(vexo);
                 }).first);
    EXPECT_TRUE(vexo.empty());
}

TEST_F(CommandTest, StatisticsPrimaryDomainAndLanguage) {
    std::string report = "before";
    EXPECT_EQ(
        0,
        Run("<protocol><content><item utime=\"5\"><smtp><a>1</a></smtp></item><item utime=\"6\"/></content>"
            "</protocol>",
            [&](CAdminClient& a) { return a.GetStatistics(false, report); })
            .first);
    EXPECT_EQ("<item utime=\"5\"><smtp><a>1</a></smtp></item>", report);
    std::string domain = "before";
    EXPECT_EQ(0, Run("<protocol><result>failure</result><maindomain>m.test</maindomain></protocol>",
                     [&](CAdminClient& a) { return a.GetMainDomain(domain); })
                     .first);
    EXPECT_EQ("m.test", domain);
    EXPECT_EQ(2, Run("<protocol><result>success</result></protocol>", [&](CAdminClient& a) {
                     return a.GetMainDomain(domain);
                 }).first);
    EXPECT_EQ("m.test", domain);
    EXPECT_EQ(4, Run("", [](CAdminClient& a) { return a.SetServerLanguage(""); }).first);
    std::vector<UserItem> nt;
    EXPECT_EQ(
        0, Run("<protocol><ntuser><item><name>x</name><mailquota>5</mailquota><fullname>X Y</fullname></item>"
               "</ntuser></protocol>",
               [&](CAdminClient& a) { return a.ListNtUsers("", nt); })
               .first);
    ASSERT_EQ(1u, nt.size());
    EXPECT_EQ("X Y", nt[0].fullname);
    EXPECT_EQ(0u, nt[0].mailquota);
}

} // namespace
