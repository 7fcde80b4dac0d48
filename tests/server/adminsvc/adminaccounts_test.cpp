// Domains, accounts, aliases, groups and usage through whole admin requests.
#include <filesystem>
#include <mutex>

#include "adminfixture.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/quota.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"
#include "server/foundation/serverstate.h"
#include "server/queue/servermail/systemmail.h"
#include "server/smtp/smtpsession.h"

namespace fs = std::filesystem;

namespace {

struct QueuedMail {
    std::string sender, recipient, header, body;
};

class AdminAccountsTest : public AdminFixture {
  protected:
    void SetUp() override {
        AdminFixture::SetUp();
        SetStoreFolder(m_folder.Path() / "store");
        SetNetStoreFolder(m_folder.Path() / "netstore");
        fs::create_directories(m_folder.Path() / "store");
        fs::create_directories(m_folder.Path() / "netstore");
        m_folder.Write("system.cfg",
                       "<database>\r\n<smtpoption>\r\n<option>\r\n<bouncemailaddress></bouncemailaddress>"
                       "\r\n</option>\r\n</smtpoption>\r\n</database>\r\n");
        m_folder.Write("domain.cfg",
                       "<database>\r\n<domain>\r\n"
                       "<item><domain>main.com</domain><type>1</type><adminmailbox>boss@main.com"
                       "</adminmailbox><usedmailboxstorage>0</usedmailboxstorage>"
                       "<usedmailboxtotal>0</usedmailboxtotal></item>\r\n"
                       "<item><domain>a.com</domain><type>0</type><description>first</description>"
                       "<usedmailboxstorage>0</usedmailboxstorage><usedmailboxtotal>0"
                       "</usedmailboxtotal></item>\r\n"
                       "<item><domain>c.com</domain><type>0</type></item>\r\n"
                       "</domain>\r\n<domainalias/>\r\n</database>\r\n");
        m_folder.Write("userauth.cfg", "<database>\r\n<user/>\r\n<useralias/>\r\n</database>\r\n");
        m_folder.Write("mailgroup.cfg", "<database>\r\n<group/>\r\n</database>\r\n");
        SetSystemMailQueueWriter([this](const std::string& sender, const std::string& recipient,
                                        const std::string& header, const std::string& body) {
            std::lock_guard lock(m_mailLock);
            m_mails.push_back({sender, recipient, header, body});
            return true;
        });
        m_root = Login("root", RootPassword);
        m_domainAdmin = Login("dadmin", "dpass");
        ASSERT_FALSE(m_root.empty());
        ASSERT_FALSE(m_domainAdmin.empty());
    }
    void TearDown() override {
        SetSystemMailQueueWriter(nullptr);
        AdminFixture::TearDown();
    }

    std::string Root(const std::string& command,
                     const std::vector<std::pair<std::string, std::string>>& fields = {}) {
        return Send(Request(command, m_root, fields));
    }
    std::string Result(const std::string& command,
                       const std::vector<std::pair<std::string, std::string>>& fields = {}) {
        return Field(Root(command, fields), "result");
    }
    static DomainRecord Domain(const std::string& name) {
        DomainRecord record;
        CDomainConfig().GetDomain(name, record);
        return record;
    }
    static UserRecord User(const std::string& name, const std::string& domain) {
        UserRecord record;
        CUserAuthConfig().GetUser(name, domain, record);
        return record;
    }

    std::string m_root, m_domainAdmin;
    std::mutex m_mailLock;
    std::vector<QueuedMail> m_mails;
};

} // namespace

TEST_F(AdminAccountsTest, DomainsAndAliasesReachTheRunningServices) {
    EXPECT_EQ("success", Result("1031110", {{"domain", "new.org"}, {"everyonegroup", "1"}}));
    EXPECT_TRUE(CSmtpSession::IsLocalDomain("x@new.org"));
    EXPECT_TRUE(CMailGroupConfig().GroupExists("everyone", "new.org"));
    EXPECT_EQ("success", Result("1061110", {{"aliasdomain", "alias.org"}, {"realdomain", "new.org"}}));
    EXPECT_TRUE(CSmtpSession::IsLocalDomain("x@alias.org"));
    auto aliases = GetServerNames().domainAliasNames;
    EXPECT_NE(aliases.end(), std::find(aliases.begin(), aliases.end(), "alias.org"));

    // Names that are no domain, a second primary, a taken name and an alias of nothing are refused.
    for (auto fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"domain", "../etc"}},
             {{"domain", "a b.com"}},
             {{"domain", "x@y.com"}},
             {{"domain", "a..b.test"}},
             {{"domain", ""}},
             {{"domain", "second.com"}, {"type", "1"}},
             {{"domain", "A.com"}}})
        EXPECT_EQ("failure", Result("1031110", fields)) << fields[0].second;
    EXPECT_EQ("failure", Result("1061110", {{"aliasdomain", "b.org"}, {"realdomain", "nowhere.org"}}));
    EXPECT_EQ("failure", Result("1061110", {{"aliasdomain", "b..org"}, {"realdomain", "new.org"}}));

    // The everyone group keeps the new domain from being deleted.
    std::string reply = Root("1031111", {{"domainname", "new.org"}});
    EXPECT_EQ("failure", Field(reply, "result"));
    EXPECT_NE(std::string::npos, reply.find("errorcode=\"not_empty\""));
    EXPECT_EQ("success", Result("1051111", {{"name", "everyone"}, {"domain", "new.org"}}));
    EXPECT_EQ("success", Result("1031111", {{"domainname", "new.org"}}));
    EXPECT_FALSE(CSmtpSession::IsLocalDomain("x@alias.org"));
    EXPECT_EQ("failure", Result("1031111", {{"domainname", "main.com"}}));
    EXPECT_EQ("main.com", Field(Root("12213"), "maindomain"));
}

TEST_F(AdminAccountsTest, DomainModifyOverlaysAndRenamesThePrimary) {
    EXPECT_EQ("success", Result("1031112", {{"domain", "a.com"}, {"adminmailbox", "pm@a.com"}}));
    DomainRecord a = Domain("a.com");
    EXPECT_EQ("first", a.description); // not sent: kept
    EXPECT_EQ("pm@a.com", a.adminmailbox);
    EXPECT_EQ("a.com", Field(Root("1031013", {{"domainname", "a.com"}}), "domain"));
    EXPECT_EQ("pm@a.com", Field(Root("1031013", {{"domainname", "a.com"}}), "adminmailbox"));

    EXPECT_EQ("failure", Result("1031112", {{"domain", "main.com"}, {"modifymaindomain", "1"}}));
    EXPECT_EQ("success", Result("1031112", {{"domain", "renamed.com"}, {"modifymaindomain", "1"}}));
    EXPECT_EQ("renamed.com", GetPrimaryDomain());
    EXPECT_EQ("renamed.com", Field(Root("12213"), "maindomain"));
    EXPECT_EQ("postmaster@renamed.com", GetServerNames().bounceMailAddress);
    EXPECT_NE(
        std::string::npos,
        m_folder.Read("system.cfg").find("<bouncemailaddress>postmaster@renamed.com</bouncemailaddress>"));
    EXPECT_EQ("boss@main.com", Domain("renamed.com").adminmailbox);
}

TEST_F(AdminAccountsTest, AccountLifeCycleKeepsTheDomainFiguresAndFolders) {
    EXPECT_EQ("success", Result("1041110", {{"name", "ann"},
                                            {"domain", "a.com"},
                                            {"password", "pw1"},
                                            {"fullname", "Ann A"},
                                            {"mailquota", "10485760"},
                                            {"createtime", "5"}}));
    UserRecord ann = User("ann", "a.com");
    EXPECT_EQ("Ann A", ann.fullname);
    EXPECT_EQ(10485760, ann.mailquota);
    EXPECT_NE(5, ann.createtime);
    EXPECT_EQ(10240, Domain("a.com").usedmailboxstorage);
    EXPECT_EQ(1, Domain("a.com").usedmailboxtotal);
    {
        std::lock_guard lock(m_mailLock);
        ASSERT_EQ(1u, m_mails.size());
        EXPECT_EQ("ann@a.com", m_mails[0].recipient);
    }

    // The list and the client never see the stored password.
    std::string list = Root("1041015");
    EXPECT_EQ(std::string::npos, list.find(ann.password));
    EXPECT_NE(std::string::npos, list.find("<password>********</password>"));

    // A modify keeps what it does not name; the placeholder keeps the password; the domain
    // figures move from the stored quota, not from the client's oldmailquota.
    EXPECT_EQ("success", Result("1041112", {{"name", "ann"},
                                            {"domain", "a.com"},
                                            {"password", "********"},
                                            {"mailquota", "20971520"},
                                            {"oldmailquota", "999999999"}}));
    UserRecord changed = User("ann", "a.com");
    EXPECT_EQ(ann.password, changed.password);
    EXPECT_EQ("Ann A", changed.fullname);
    EXPECT_EQ(20480, Domain("a.com").usedmailboxstorage);
    EXPECT_EQ(1, Domain("a.com").usedmailboxtotal);

    EXPECT_EQ("exist", Result("1041110", {{"name", "ANN"}, {"domain", "a.com"}}));
    EXPECT_EQ("2", Field(Root("1041110", {{"name", "ann"}, {"domain", "a.com"}}), "existcode"));
    for (const char* name : {"../x", "a@b", "x;y", ".hidden", ""})
        EXPECT_EQ("failure", Result("1041110", {{"name", name}, {"domain", "a.com"}})) << name;
    EXPECT_EQ("failure", Result("1041110", {{"name", "bob"}, {"domain", "nowhere.com"}}));

    // Delete removes both folders without following a link out of them.
    fs::path mailbox = m_folder.Path() / "store" / "ann@a.com";
    fs::create_directories(mailbox / "INBOX");
    fs::create_directories(m_folder.Path() / "netstore" / "ann@a.com");
    fs::create_directories(m_folder.Path() / "outside");
    m_folder.Write("outside/keep.txt", "x");
    fs::create_directory_symlink(m_folder.Path() / "outside", mailbox / "INBOX" / "link");
    EXPECT_EQ("success", Result("1041111", {{"name", "ann"}, {"domain", "a.com"}, {"oldmailquota", "0"}}));
    EXPECT_FALSE(fs::exists(mailbox));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "netstore" / "ann@a.com"));
    EXPECT_TRUE(fs::exists(m_folder.Path() / "outside" / "keep.txt"));
    EXPECT_EQ(0, Domain("a.com").usedmailboxstorage);
    EXPECT_EQ(0, Domain("a.com").usedmailboxtotal);
    EXPECT_EQ("failure", Result("1041111", {{"name", "ann"}, {"domain", "a.com"}}));
}

// A full name is kept up to the 128 bytes the store holds (UTF-8: "é" is two of them); a
// longer one is refused by an add and by a modify, never cut, and a refused modify changes
// nothing else either.
TEST_F(AdminAccountsTest, AFullNameLongerThanTheStoreKeepsIsRefusedNeverCut) {
    const std::string longest(128, 'f'), accented = [] {
        std::string text;
        for (int i = 0; i < 64; ++i)
            text += "\xC3\xA9";
        return text;
    }();
    EXPECT_EQ(
        "failure",
        Result("1041110",
               {{"name", "ann"}, {"domain", "a.com"}, {"password", "pw1"}, {"fullname", longest + "f"}}));
    EXPECT_EQ(
        "failure",
        Result("1041110",
               {{"name", "ann"}, {"domain", "a.com"}, {"password", "pw1"}, {"fullname", accented + "x"}}));
    UserRecord none;
    EXPECT_FALSE(CUserAuthConfig().GetUser("ann", "a.com", none));
    EXPECT_EQ("success",
              Result("1041110",
                     {{"name", "ann"}, {"domain", "a.com"}, {"password", "pw1"}, {"fullname", accented}}));
    EXPECT_EQ(accented, User("ann", "a.com").fullname);
    EXPECT_EQ("failure", Result("1041112", {{"name", "ann"},
                                            {"domain", "a.com"},
                                            {"fullname", std::string(100000, 'g')},
                                            {"description", "changed"}}));
    EXPECT_EQ(accented, User("ann", "a.com").fullname);
    EXPECT_NE("changed", User("ann", "a.com").description);
    EXPECT_EQ("success", Result("1041112", {{"name", "ann"}, {"domain", "a.com"}, {"fullname", longest}}));
    EXPECT_EQ(longest, User("ann", "a.com").fullname);
}

TEST_F(AdminAccountsTest, APendingAccountIsWelcomedOnlyWhenLetIn) {
    const auto mails = [this] {
        std::lock_guard lock(m_mailLock);
        return m_mails.size();
    };
    EXPECT_EQ("success",
              Result("1041110",
                     {{"name", "pen"}, {"domain", "a.com"}, {"password", "pw"}, {"accountstatus", "2"}}));
    EXPECT_EQ(0u, mails());
    const struct {
        const char* status;
        size_t mails;
    } steps[] = {{"1", 0}, {"2", 0}, {"0", 1}, {"0", 1}};
    for (const auto& step : steps) {
        EXPECT_EQ("success", Result("1041112", {{"name", "pen"},
                                                {"domain", "a.com"},
                                                {"accountstatus", step.status},
                                                {"sendcongratsmail", "1"}}));
        EXPECT_EQ(step.mails, mails()) << step.status;
    }
}

TEST_F(AdminAccountsTest, DomainAdministratorStaysInsideHisRange) {
    auto send = [&](const std::string& command,
                    const std::vector<std::pair<std::string, std::string>>& fields) {
        return Field(Send(Request(command, m_domainAdmin, fields)), "result");
    };
    EXPECT_EQ("success", send("1041110", {{"name", "ann"}, {"domain", "a.com"}, {"password", "x"}}));
    EXPECT_EQ("success", Result("1041110", {{"name", "cat"}, {"domain", "c.com"}, {"password", "x"}}));
    const std::string noRight = "You have no right to do this operation!";
    EXPECT_EQ(noRight, send("1041110", {{"name", "eve"}, {"domain", "c.com"}}));
    // The last domain field is the one the handler acts on, and the one checked.
    EXPECT_EQ(noRight, send("1041111", {{"name", "cat"}, {"domain", "a.com"}, {"domain", "c.com"}}));
    EXPECT_EQ(noRight, send("1041116", {{"userid", "cat@c.com"}}));
    EXPECT_EQ(noRight, send("1031111", {{"domainname", "c.com"}}));
    EXPECT_EQ(noRight, send("12615", {}));
    EXPECT_TRUE(CUserAuthConfig().UserExists("cat", "c.com"));
    std::string list = Send(Request("1041015", m_domainAdmin));
    EXPECT_NE(std::string::npos, list.find("<name>ann</name>"));
    EXPECT_EQ(std::string::npos, list.find("<name>cat</name>"));
}

TEST_F(AdminAccountsTest, UsageIsCountedAndEmptiedInTheStoredAccountsFolder) {
    ASSERT_EQ("success", Result("1041110", {{"name", "box1"}, {"password", "x"}, {"mailquota", "5000"}}));
    fs::path mailbox = m_folder.Path() / "store" / "box1";
    for (const char* name : {"INBOX/1.1.1,S=100", "INBOX/2.1.1,S=200", "Sent/3.1.1,S=300"})
        m_folder.Write(fs::path("store/box1") / name, "x");
    m_folder.Write("store/box1/userinfo.dat",
                   "<database><filter><item/><item/></filter><FILTER><item/><item/><item/></FILTER>"
                   "<address><item/></address></database>");
    m_folder.Write("netstore/box1/sub/f.bin", "12345");

    std::string reply = Root("1041114", {{"userid", "box1"}});
    EXPECT_EQ("600", Field(reply, "usedspace"));
    EXPECT_EQ("3", Field(reply, "mailcount"));
    EXPECT_EQ("5", Field(reply, "netstoreused"));
    EXPECT_EQ("2", Field(reply, "filecount")); // the folder sub counts against the file limit too
    EXPECT_EQ("5000S 0C\r\n600 3\r\n", m_folder.Read("store/box1/mailsize.dat"));
    EXPECT_EQ(600, User("box1", "").usedmailquota);

    reply = Root("1041014", {{"userid", "box1@main.com"}});
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ("600", Field(reply, "usedspace"));
    EXPECT_EQ("5", Field(reply, "mailfilter"));
    EXPECT_EQ("1", Field(reply, "contact"));

    EXPECT_EQ("success", Result("1041116", {{"userid", "box1"}}));
    EXPECT_TRUE(fs::exists(mailbox / "userinfo.dat"));
    EXPECT_TRUE(fs::is_directory(mailbox / "INBOX"));
    EXPECT_TRUE(fs::is_empty(mailbox / "INBOX"));
    EXPECT_EQ(0, User("box1", "").usedmailquota);
    EXPECT_EQ("success", Result("1041117", {{"userid", "box1"}}));
    EXPECT_TRUE(fs::is_directory(m_folder.Path() / "netstore/box1/sub"));
    EXPECT_TRUE(fs::is_empty(m_folder.Path() / "netstore/box1/sub"));

    // Only existing accounts, whatever the text names.
    fs::create_directories(m_folder.Path() / "store" / "ghost" / "INBOX");
    m_folder.Write("store/ghost/INBOX/1,S=1", "x");
    for (const char* userId : {"ghost", "../store/box1", "", "box1@nowhere.com"})
        for (const char* command : {"1041014", "1041114", "1041116", "1041117"})
            EXPECT_EQ("failure", Result(command, {{"userid", userId}})) << command << " " << userId;
    EXPECT_TRUE(fs::exists(m_folder.Path() / "store/ghost/INBOX/1,S=1"));
}

// A message being stored while the administrator recounts or empties the
// mailbox stays charged, and its room is given back exactly once if it is not
// stored after all.
TEST_F(AdminAccountsTest, RecountAndEmptyKeepWhatIsBeingStoredMeanwhile) {
    ASSERT_EQ("success", Result("1041110", {{"name", "box2"}, {"password", "x"}, {"mailquota", "5000"}}));
    m_folder.Write("store/box2/INBOX/1.1.1,S=100", "x");
    const fs::path usage = m_folder.Path() / "store/box2/mailsize.dat";
    using Totals = std::pair<std::int64_t, std::int64_t>;
    auto totals = [&] {
        std::int64_t size = -1, count = -1;
        EXPECT_EQ(0, CheckUsageQuota(usage, 0, 0, &size, &count, nullptr, nullptr, false));
        return Totals(size, count);
    };

    for (const char* command : {"1041114", "1041116"}) {
        std::vector<CUsageReservation> arriving(1);
        ASSERT_EQ(0, ReserveUsage(usage, 40, 1, nullptr, nullptr, nullptr, nullptr, false, arriving.front()));
        ASSERT_EQ("success", Result(command, {{"userid", "box2"}})) << command;
        const std::int64_t stored = command == std::string("1041114") ? 100 : 0;
        EXPECT_EQ(Totals(stored + 40, stored ? 2 : 1), totals()) << command;
        EXPECT_TRUE(m_folder.Read("store/box2/mailsize.dat").starts_with("5000S 0C\r\n")) << command;
        arriving.front().Release();
        EXPECT_EQ(Totals(stored, stored ? 1 : 0), totals()) << command;
    }
}

TEST_F(AdminAccountsTest, AliasesGroupsAndMemberships) {
    ASSERT_EQ("success", Result("1041110", {{"name", "ann"}, {"domain", "a.com"}, {"password", "x"}}));
    EXPECT_EQ("success",
              Result("1071110", {{"aliasname", "info"}, {"domain", "a.com"}, {"realmailbox", "ann@a.com"}}));
    std::string reply = Root("1071110", {{"aliasname", "info"}, {"domain", "a.com"}});
    EXPECT_EQ("exist", Field(reply, "result"));
    EXPECT_EQ("3", Field(reply, "existcode"));
    EXPECT_EQ("2", Field(Root("1051110", {{"name", "ann"}, {"domain", "a.com"}}), "existcode"));
    EXPECT_EQ(
        "success",
        Result("1051110",
               {{"name", "team"}, {"domain", "a.com"}, {"description", "T"}, {"memberlist", "ann@a.com"}}));
    EXPECT_EQ("4", Field(Root("1071110", {{"aliasname", "team"}, {"domain", "a.com"}}), "existcode"));
    EXPECT_EQ("failure", Result("1051110", {{"name", "x;y"}, {"domain", "a.com"}}));

    // A modify of the alias keeps its target; one of the group keeps its members.
    EXPECT_EQ("success",
              Result("1071112", {{"aliasname", "info"}, {"domain", "a.com"}, {"description", "d"}}));
    UserAliasRecord alias;
    ASSERT_TRUE(CUserAuthConfig().GetUserAlias("info", "a.com", alias));
    EXPECT_EQ("ann@a.com", alias.realmailbox);
    EXPECT_EQ("success",
              Result("1051112", {{"name", "team"}, {"domain", "a.com"}, {"managerlist", "m@a.com"}}));

    EXPECT_EQ("success",
              Result("1191110", {{"user", "Bob@a.com"}, {"groupname", "team"}, {"groupdomain", "a.com"}}));
    EXPECT_EQ("failure",
              Result("1191110", {{"user", "bob@a.com"}, {"groupname", "team"}, {"groupdomain", "a.com"}}));
    EXPECT_EQ(
        "failure",
        Result("1191110", {{"user", "x@a.com;y@a.com"}, {"groupname", "team"}, {"groupdomain", "a.com"}}));
    reply = Root("1191015", {{"name", "BOB@A.COM"}});
    EXPECT_NE(std::string::npos, reply.find("<name>team</name>"));
    EXPECT_EQ("<protocol/>\r\n", Root("1191015", {{"name", "m@a.com"}}));
    EXPECT_EQ("success",
              Result("1191111", {{"user", "bob@a.com"}, {"groupname", "team"}, {"groupdomain", "a.com"}}));
    EXPECT_EQ("failure",
              Result("1191111", {{"user", "bob@a.com"}, {"groupname", "team"}, {"groupdomain", "a.com"}}));

    reply = Send("<protocol><command>1191013</command><cryptkey>" + m_root +
                 "</cryptkey><parament><a><username>ann</username><domain>a.com</domain></a>"
                 "<b><domain>a.com</domain></b><c><username>zed</username><domain>a.com</domain></c>"
                 "</parament></protocol>");
    CXmlDoc doc;
    doc.SetDoc(reply);
    int items = 0;
    doc.FindElem("protocol");
    doc.FindChildElem("user");
    doc.IntoElem();
    while (doc.FindChildElem("item"))
        ++items;
    EXPECT_EQ(2, items);
    EXPECT_NE(std::string::npos, reply.find("<name>zed</name>"));

    EXPECT_EQ("success", Result("1071111", {{"aliasname", "info"}, {"domain", "a.com"}}));
    EXPECT_EQ("failure", Result("1051111", {{"name", "nothing"}, {"domain", "a.com"}}));
}
