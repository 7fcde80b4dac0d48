#include "mailboxcom/maildbinterface.h"

#include <gmock/gmock.h>

#include "common/accounts/adminuserconfig.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "tests/mailboxcom/scriptfixture.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class MailDBTest : public ScriptTest {
  protected:
    void SetUp() override {
        ScriptTest::SetUp();
        Call(m_mail, "InitControl", "/somewhere/else");
    }
    void Login(const char* user = "admin") { ASSERT_TRUE(m_mail.SetCaller(user, "secret")); }
    // The primary domain example.test with one more domain other.test.
    void TwoDomains() {
        Login();
        ASSERT_EQ(Code(m_mail, "AddDomain", "example.test"), 0);
        ASSERT_EQ(Code(m_mail, "AddDomain", "other.test"), 0);
    }
    DomainRecord Domain(const std::string& name) {
        DomainRecord rec;
        EXPECT_TRUE(CDomainConfig().GetDomain(name, rec)) << name;
        return rec;
    }
    UserRecord User(const std::string& name, const std::string& domain) {
        UserRecord rec;
        EXPECT_TRUE(CUserAuthConfig().GetUser(name, domain, rec)) << name;
        return rec;
    }
    void SetDomain(const std::string& name, void (*change)(DomainRecord&)) {
        DomainRecord rec = Domain(name);
        change(rec);
        ASSERT_TRUE(CDomainConfig().ModifyDomain(rec, false));
    }

    CMailDBInterface m_mail;
};

TEST_F(MailDBTest, ProgramFolderComesFromTheKeyStoreNotFromTheScript) {
    EXPECT_EQ(TextOf(m_mail, "GetDBPath"), Prog().string() + "/");
    CMailDBInterface other; // the folder is the module's, shared by its objects
    EXPECT_EQ(TextOf(other, "GetDBPath"), Prog().string() + "/");
}

TEST_F(MailDBTest, DispatchByNameAndIdWithCoercedArguments) {
    Login();
    int id = 0;
    ASSERT_EQ(m_mail.GetIdOfName("adddomain", id), DispOk); // names bind without regard to case
    EXPECT_EQ(id, 0x60020003);
    EXPECT_EQ(m_mail.GetIdOfName("NoSuchMethod", id), DispUnknownName);

    CVariant result;
    EXPECT_EQ(m_mail.InvokeByName("CheckUser", {Arg("a")}, result), DispBadParamCount);
    std::vector<CVariant> status = {Arg("a"), Arg(""), Arg("70000")}; // beyond 16 bits
    EXPECT_EQ(m_mail.InvokeByName("ModifyUserStatus", status, result), DispTypeMismatch);
    status[2] = Arg("one");
    EXPECT_EQ(m_mail.InvokeByName("ModifyUserStatus", status, result), DispTypeMismatch);
    EXPECT_EQ(m_mail.Invoke(0x60020000 + 10, {Arg("x"), Arg("")}, result), DispOk); // CheckUser by id
    EXPECT_EQ(result.type, VtI2);
    EXPECT_EQ(result.number, 0);
}

TEST_F(MailDBTest, EveryAdministrativeMethodRefusesAnUnknownCaller) {
    TwoDomains();
    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "pw"), 0);
    std::string before =
        Read("domain.cfg") + Read("userauth.cfg") + Read("mailgroup.cfg") + Read("adminuser.cfg");

    CMailDBInterface stranger;
    EXPECT_FALSE(stranger.SetCaller("admin", "wrong"));
    EXPECT_FALSE(stranger.SetCaller("nobody", "secret"));
    int refused = 0;
    for (const auto& method : stranger.Methods()) {
        if (method.access == DispAccess::Open)
            continue;
        std::vector<CVariant> args;
        for (const auto& p : method.params)
            args.push_back(p.type == VtBstr ? Arg(p.name[4] == 'D' ? "example.test" : "alice") : Arg(0));
        CVariant result;
        EXPECT_EQ(stranger.Invoke(method.dispid, args, result), DispAccessDenied) << method.name;
        ++refused;
    }
    EXPECT_EQ(refused, 22);
    // A user-level password change needs the old password.
    EXPECT_EQ(Code(stranger, "ChangePassword", "alice", "", "", "new"), 1);
    EXPECT_EQ(before,
              Read("domain.cfg") + Read("userauth.cfg") + Read("mailgroup.cfg") + Read("adminuser.cfg"));
    EXPECT_THAT(Read("logs/admin.log"), HasSubstr("Brantix: AddUser refused"));
}

TEST_F(MailDBTest, FailedLoginsAreThrottledPerAccount) {
    CMailDBInterface caller;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(caller.SetCaller("admin", "guess"));
    EXPECT_FALSE(caller.SetCaller("admin", "secret")); // blocked for a while, even with the right one
    WriteAdmins({{"admin", 0, ""}, {"second", 0, ""}});
    EXPECT_TRUE(caller.SetCaller("second", "secret"));
}

TEST_F(MailDBTest, DomainAdministratorStaysInHisRange) {
    TwoDomains();
    WriteAdmins({{"admin", 0, ""}, {"dom", 1, "other.test"}});
    CMailDBInterface dom;
    ASSERT_TRUE(dom.SetCaller("dom", "secret"));
    EXPECT_EQ(Code(dom, "AddUser", "bob", "other.test", "pw"), 0);
    CVariant result;
    EXPECT_EQ(dom.InvokeByName("AddUser", {Arg("bob"), Arg(""), Arg("pw")}, result), DispAccessDenied);
    EXPECT_EQ(dom.InvokeByName("AddDomain", {Arg("third.test")}, result), DispAccessDenied);
    EXPECT_EQ(dom.InvokeByName("AddAdminUser", {Arg("x"), Arg("pw"), Arg(0), Arg("")}, result),
              DispAccessDenied);
    // He may set a password in his domain without the old one.
    EXPECT_EQ(Code(dom, "ChangePassword", "bob", "other.test", "", "fresh"), 0);
    EXPECT_EQ(Code(dom, "Authenticate", "bob", "other.test", "fresh"), 0);
}

TEST_F(MailDBTest, AdminLogHoldsEveryChangeButNoPassword) {
    Login();
    ASSERT_EQ(Code(m_mail, "AddDomain", "example.test"), 0);
    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "TopSecret1"), 0);
    std::string log = Read("logs/admin.log");
    EXPECT_THAT(log, HasSubstr("Brantix: admin AddUser(\"alice\", \"\", ***) = 0"));
    EXPECT_THAT(log, Not(HasSubstr("TopSecret1")));
}

TEST_F(MailDBTest, AddUserChargesItsDomain) {
    TwoDomains();
    SetDomain("other.test", [](DomainRecord& d) {
        d.mailboxstorage = 10240;
        d.usedmailboxstorage = 8192;
        d.maxmailboxquota = 5242880;
        d.minmailboxquota = 1048576;
        d.pwdencrypt = 1;
    });
    EXPECT_EQ(Code(m_mail, "AddUser", "bob", "other.test", "pw"), 0);
    EXPECT_EQ(User("bob", "other.test").mailquota, 1048576);
    // The domain's digest scheme is not made: a new password is always salted.
    EXPECT_THAT(User("bob", "other.test").password, StartsWith("{crypt}$"));
    EXPECT_EQ(Domain("other.test").usedmailboxstorage, 9216);
    EXPECT_EQ(Domain("other.test").usedmailboxtotal, 1);
    EXPECT_EQ(Code(m_mail, "AddUser", "carl", "other.test", "pw"), 0); // the last 1024 KB
    EXPECT_EQ(Code(m_mail, "AddUser", "dave", "other.test", "pw"), 6); // min quota no longer fits

    SetDomain("example.test", [](DomainRecord& d) { d.minmailboxquota = 2048; });
    EXPECT_EQ(Code(m_mail, "AddUser", "alice", "", "{MD5}abc"), 0); // empty domain: the primary one
    EXPECT_EQ(User("alice", "").mailquota, 2048);
    EXPECT_EQ(User("alice", "").password, "{MD5}abc");
    EXPECT_EQ(Domain("example.test").usedmailboxstorage, 2);

    struct Case {
        const char* user;
        const char* domain;
        const char* password;
        int code;
    } cases[] = {
        {"alice", "", "pw", 2}, {"x", "nowhere.test", "pw", 7}, {".dot", "", "pw", 1},
        {"a b", "", "pw", 1},   {"ok", "bad..", "pw", 1},       {"ok", "", "", 1},
        {"a@b", "", "pw", 1},   {"trail.", "", "pw", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Code(m_mail, "AddUser", c.user, c.domain, c.password), c.code) << c.user;
    SetDomain("example.test", [](DomainRecord& d) { d.mailboxtotal = 2; });
    std::string before = Read("userauth.cfg");
    EXPECT_EQ(Code(m_mail, "AddUser", "third", "", "pw"), 5);
    EXPECT_EQ(Read("userauth.cfg"), before);
}

TEST_F(MailDBTest, DeleteUserReleasesCountersAndAliases) {
    TwoDomains();
    SetDomain("example.test", [](DomainRecord& d) { d.maxmailboxquota = 4096; });
    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "pw"), 0);
    ASSERT_EQ(Code(m_mail, "AddUserAlias", "al", "", "alice@example.test"), 0);
    SetDomain("example.test", [](DomainRecord& d) { d.usedmailboxtotal = 0; });
    EXPECT_EQ(Code(m_mail, "DeleteUser", "alice", ""), 0);
    EXPECT_EQ(Domain("example.test").usedmailboxtotal, 0); // never below 0
    EXPECT_EQ(Domain("example.test").usedmailboxstorage, 0);
    EXPECT_FALSE(CUserAuthConfig().UserAliasExists("al", ""));
    EXPECT_EQ(Code(m_mail, "DeleteUser", "alice", ""), 2);
}

TEST_F(MailDBTest, PasswordsAreCheckedAndChanged) {
    TwoDomains();
    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "old"), 0);
    CMailDBInterface user; // no administrator
    EXPECT_EQ(Code(user, "Authenticate", "alice", "", "old"), 0);
    EXPECT_EQ(Code(user, "Authenticate", "alice", "", "bad"), 4);
    EXPECT_EQ(Code(user, "Authenticate", "nobody", "", "old"), 2);
    std::string before = Read("userauth.cfg");
    EXPECT_EQ(Code(user, "ChangePassword", "alice", "", "bad", "new"), 4);
    EXPECT_EQ(Read("userauth.cfg"), before);
    EXPECT_EQ(Code(user, "ChangePassword", "alice", "", "old", "new"), 0);
    EXPECT_EQ(Code(user, "Authenticate", "alice", "", "new"), 0);
    EXPECT_EQ(Code(m_mail, "ChangePassword", "alice", "", "", "byadmin"), 0); // an administrator needs none
    EXPECT_EQ(Code(user, "Authenticate", "alice", "", "byadmin"), 0);

    // Disabled and expired accounts fail with their own codes, after the password check.
    ASSERT_EQ(Code(m_mail, "ModifyUserStatus", "alice", "", 1), 0);
    EXPECT_EQ(Code(user, "Authenticate", "alice", "", "byadmin"), 5);
    EXPECT_EQ(Code(user, "Authenticate", "alice", "", "bad"), 4);
    ASSERT_EQ(Code(m_mail, "ModifyUserStatus", "alice", "", 0), 0);
    ASSERT_EQ(Code(m_mail, "ModifyUserRight", "alice", "", 1000, 0, 0, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(Code(user, "Authenticate", "alice", "", "byadmin"), 6);
}

TEST_F(MailDBTest, PasswordsLongerThan64AreRefusedNeverCut) {
    TwoDomains();
    const std::string longest(64, 'p'), tooLong = std::string(64, 'p') + "q";
    const std::string users = Read("userauth.cfg"), admins = Read("adminuser.cfg");
    EXPECT_EQ(Code(m_mail, "AddUser", "long", "", tooLong), 1);
    EXPECT_EQ(Code(m_mail, "AddAdminUser", "longadmin", tooLong, 0, ""), 1);
    EXPECT_EQ(Read("userauth.cfg"), users);
    EXPECT_EQ(Read("adminuser.cfg"), admins);

    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", longest), 0);
    EXPECT_EQ(Code(m_mail, "Authenticate", "alice", "", longest), 0);
    const std::string stored = Read("userauth.cfg");
    EXPECT_EQ(Code(m_mail, "ChangePassword", "alice", "", longest, tooLong), 1);
    EXPECT_EQ(Code(m_mail, "ChangePassword", "alice", "", "", tooLong), 1);
    EXPECT_EQ(Read("userauth.cfg"), stored);
    EXPECT_EQ(Code(m_mail, "Authenticate", "alice", "", longest), 0);
    EXPECT_EQ(Code(m_mail, "AddAdminUser", "limit", longest, 0, ""), 0);
}

TEST_F(MailDBTest, PasswordGuessesAreThrottled) {
    TwoDomains();
    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "right"), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Code(m_mail, "Authenticate", "alice", "", "guess"), 4);
    EXPECT_EQ(Code(m_mail, "Authenticate", "alice", "", "right"), 4);
    EXPECT_EQ(TextOf(m_mail, "GetFolderMsgCount", "alice", "", "right", "inbox", 1),
              "ERROR: user or password is failed");
}

TEST_F(MailDBTest, UserFieldSettersRefuseOutOfRangeValues) {
    TwoDomains();
    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "pw"), 0);
    EXPECT_EQ(Code(m_mail, "ModifyUserStatus", "alice", "", 5), 1);
    EXPECT_EQ(Code(m_mail, "ModifyUserStatus", "alice", "", -1), 1);
    EXPECT_EQ(Code(m_mail, "ModifyUserStatus", "alice", "", 2), 0);
    EXPECT_EQ(User("alice", "").accountstatus, 2);
    EXPECT_EQ(Code(m_mail, "ModifyUserSendRecv", "alice", "", 1, 1, 1, 1, "a.test;b.test"), 0);
    EXPECT_EQ(User("alice", "").allowalldomain, 3);
    EXPECT_EQ(Code(m_mail, "ModifyUserSendRecv", "alice", "", 1, 1, 2, 0, ""), 0);
    EXPECT_EQ(User("alice", "").allowalldomain, 0);
    EXPECT_EQ(Code(m_mail, "ModifyUser", "alice", "", "Alice A", "desc", "unit", "office"), 0);
    EXPECT_EQ(User("alice", "").fullname, "Alice A");
    EXPECT_EQ(Code(m_mail, "ModifyUser", "ghost", "", "", "", "", ""), 2);
}

TEST_F(MailDBTest, QuotaChangesKeepTheCountersInStep) {
    TwoDomains();
    SetDomain("example.test", [](DomainRecord& d) {
        d.mailboxstorage = 10240;
        d.netstorestorage = 100;
        d.netstorequota = 51200;
    });
    ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "pw"), 0);
    EXPECT_EQ(Code(m_mail, "ModifyUserQuota", "alice", "", -1, 0, 0, 0, 0), 1);
    EXPECT_EQ(Code(m_mail, "ModifyUserQuota", "alice", "", 0, 0, 0, -5, 0), 1);
    EXPECT_EQ(Code(m_mail, "ModifyUserQuota", "alice", "", 20 << 20, 0, 0, 0, 0), 4);
    EXPECT_EQ(Code(m_mail, "ModifyUserQuota", "alice", "", 4 << 20, 100, 90, 0, 0), 0);
    EXPECT_EQ(Domain("example.test").usedmailboxstorage, 4096);
    EXPECT_EQ(User("alice", "").mailtotallimit, 100);
    // The network store was not granted: its quota changes, no counter does.
    EXPECT_EQ(Code(m_mail, "ModifyUserQuota", "alice", "", 4 << 20, 100, 90, 99999, 0), 0);
    EXPECT_EQ(Domain("example.test").usednetstorestorage, 0);
    EXPECT_EQ(Code(m_mail, "ModifyUserRight", "alice", "", 0, 0, 0, 0, 0, 0, 0, 0), 0); // grant: 97 KB fit
    EXPECT_EQ(Domain("example.test").usednetstorestorage, 97);
    EXPECT_EQ(User("alice", "").calendarcontrol, 1);
    EXPECT_EQ(Code(m_mail, "ModifyUserRight", "alice", "", 0, 0, 0, 0, 1, 0, 0, 0), 0); // taken away
    EXPECT_EQ(Domain("example.test").usednetstorestorage, 0);
    EXPECT_EQ(Code(m_mail, "ModifyUserQuota", "alice", "", 4 << 20, 100, 90, 200 << 10, 0), 0);
    std::string before = Read("userauth.cfg");
    EXPECT_EQ(Code(m_mail, "ModifyUserRight", "alice", "", 0, 0, 0, 0, 0, 0, 0, 0), 4); // 200 KB do not fit
    EXPECT_EQ(Read("userauth.cfg"), before);
}

TEST_F(MailDBTest, DomainMethods) {
    Login();
    EXPECT_EQ(Code(m_mail, "AddDomain", "example.test"), 0);
    EXPECT_EQ(Domain("example.test").type, 1);
    EXPECT_EQ(GetPrimaryDomain(), "example.test");
    EXPECT_EQ(Code(m_mail, "AddDomain", "other.test"), 0);
    EXPECT_EQ(Domain("other.test").type, 0);
    for (const char* bad : {"nodot", ".lead.test", "trail.test.", "", "a/b.test"})
        EXPECT_EQ(Code(m_mail, "AddDomain", bad), 1) << bad;
    EXPECT_EQ(Code(m_mail, "AddDomainAlias", "alias.test", "nowhere.test"), 0); // not tested
    EXPECT_EQ(Code(m_mail, "AddDomainAlias", "alias2.test", "other.test"), 0);
    EXPECT_EQ(Code(m_mail, "AddDomain", "alias.test"), 2);
    EXPECT_EQ(Code(m_mail, "DeleteDomainAlias", "other.test"), 2);

    EXPECT_EQ(Code(m_mail, "ModifyDomainStorage", "other.test", 1000, 5, 10, 0), 0);
    EXPECT_EQ(Domain("other.test").minmailboxquota, 3145728);
    EXPECT_EQ(Code(m_mail, "ModifyDomainStorage", "other.test", 0, 0, 0, 0), 0);
    EXPECT_EQ(Domain("other.test").minmailboxquota, 0);
    EXPECT_EQ(Code(m_mail, "ModifyDomainStorage", "other.test", -1, 0, 0, 0), 1);
    EXPECT_EQ(Code(m_mail, "ModifyDomainStorage", "none.test", 0, 0, 0, 0), 2);
    EXPECT_EQ(Code(m_mail, "ModifyDomainRight", "other.test", 0, 1, 1, 0, 0, 1, 0, 1), 0);
    DomainRecord d = Domain("other.test");
    EXPECT_EQ(d.netstorecontrol, 1);
    EXPECT_EQ(d.calendarcontrol, 0);
    EXPECT_EQ(d.pop3control, 1);
    EXPECT_EQ(Code(m_mail, "ModifyDomainLimit", "other.test", 1, 2, 3, 4, 5000, 6), 0);
    EXPECT_EQ(Domain("other.test").maxpop3mailsize, 5000);
    EXPECT_EQ(Code(m_mail, "ModifyDomainSendRecv", "other.test", 1, 2, 1), 0);
    EXPECT_EQ(Domain("other.test").recvcontrol, 2);

    ASSERT_EQ(Code(m_mail, "AddUser", "bob", "other.test", "pw"), 0);
    EXPECT_EQ(Code(m_mail, "DeleteDomain", "other.test"), 2);
    ASSERT_EQ(Code(m_mail, "DeleteUser", "bob", "other.test"), 0);
    EXPECT_EQ(Code(m_mail, "DeleteDomain", "other.test"), 0);
    EXPECT_FALSE(CDomainConfig().DomainAliasExists("alias2.test"));
    EXPECT_TRUE(CDomainConfig().DomainAliasExists("alias.test"));
    EXPECT_EQ(Code(m_mail, "DeleteDomain", "example.test"), 3);
    EXPECT_EQ(Code(m_mail, "DeleteDomain", "none.test"), 3);
}

TEST_F(MailDBTest, AliasesGroupsAndAdministrators) {
    TwoDomains();
    ASSERT_EQ(Code(m_mail, "AddUser", "john", "", "pw"), 0);
    EXPECT_EQ(Code(m_mail, "AddUserAlias", "jo", "", "john@EXAMPLE.test"), 0);
    EXPECT_EQ(Code(m_mail, "AddUserAlias", "ext", "", "john@other.test"), 0);
    UserAliasRecord alias;
    ASSERT_TRUE(CUserAuthConfig().GetUserAlias("jo", "", alias));
    EXPECT_EQ(alias.realmailbox, "john");
    ASSERT_TRUE(CUserAuthConfig().GetUserAlias("ext", "", alias));
    EXPECT_EQ(alias.realmailbox, "john@other.test");
    EXPECT_EQ(Code(m_mail, "AddUserAlias", ".jo", "", "john"), 1);
    EXPECT_EQ(Code(m_mail, "AddUserAlias", "john", "", "x"), 2);

    EXPECT_EQ(Code(m_mail, "AddGroup", "team", "", "d", ";a;;b@example.test;c@other.test", 7, ""), 0);
    MailGroupRecord group;
    ASSERT_TRUE(CMailGroupConfig().GetGroup("team", "", group));
    EXPECT_EQ(group.memberlist, "a;b;c@other.test");
    EXPECT_EQ(group.sendmailright, 0);
    EXPECT_EQ(Code(m_mail, "AddUserAlias", "team", "", "john"), 4);
    EXPECT_EQ(Code(m_mail, "CheckUser", "team", ""), 4);
    EXPECT_EQ(Code(m_mail, "CheckUser", "jo", "example.test"), 3);
    EXPECT_EQ(Code(m_mail, "CheckUser", "john", ""), 2);
    EXPECT_EQ(Code(m_mail, "CheckUser", "free", ""), 0);
    std::string before = Read("mailgroup.cfg");
    EXPECT_EQ(Code(m_mail, "AddGroup", "g", "nowhere.test", "", "", 0, ""), 5);
    EXPECT_EQ(Read("mailgroup.cfg"), before);
    EXPECT_EQ(Code(m_mail, "ModifyGroup", "team", "", "new", "x", 2, "y@example.test"), 0);
    ASSERT_TRUE(CMailGroupConfig().GetGroup("team", "", group));
    EXPECT_EQ(group.memberlist, "x");
    EXPECT_EQ(group.sendmailmember, "y");
    EXPECT_EQ(group.sendervisible, 1); // kept
    EXPECT_EQ(Code(m_mail, "ModifyGroup", "none", "", "", "", 0, ""), 2);
    EXPECT_EQ(Code(m_mail, "DeleteGroup", "team", ""), 0);
    EXPECT_EQ(Code(m_mail, "DeleteGroup", "team", ""), 2);
    EXPECT_EQ(Code(m_mail, "DeleteUserAlias", "jo", ""), 0);
    EXPECT_EQ(Code(m_mail, "DeleteUserAlias", "jo", ""), 2);

    EXPECT_EQ(Code(m_mail, "AddAdminUser", "dom", "pw", 1, ""), 1);
    EXPECT_EQ(Code(m_mail, "AddAdminUser", "dom", "pw", 5, "other.test"), 0);
    EXPECT_EQ(Code(m_mail, "AddAdminUser", "DOM", "pw", 0, ""), 2);
    EXPECT_EQ(Code(m_mail, "AddAdminUser", "sys", "{MD5}00", 0, ""), 0);
    AdminUserRecord admin;
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("dom", admin));
    EXPECT_EQ(admin.usertype, 1);
    ASSERT_TRUE(CAdminUserConfig().GetAdminUser("sys", admin));
    EXPECT_EQ(admin.password, "{MD5}00");
    EXPECT_EQ(Code(m_mail, "DeleteAdminUser", "sys"), 0);
    EXPECT_EQ(Code(m_mail, "DeleteAdminUser", "admin"), 3); // the last system administrator stays
    EXPECT_EQ(Code(m_mail, "DeleteAdminUser", "ghost"), 2);
    EXPECT_EQ(Code(m_mail, "DeleteAdminUser", "dom"), 0);
}
