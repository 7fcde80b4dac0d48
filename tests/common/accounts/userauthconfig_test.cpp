#include "common/accounts/userauthconfig.h"
#include "common/accounts/passwords.h"

#include "common/digests.h"
#include "storefixture.h"

#include "common/accounts/mailgroupconfig.h"

#include <barrier>
#include <ctime>
#include <sys/wait.h>
#include <thread>

namespace {

class UserAuthConfigTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        SetPrimaryDomain("main.com");
        Write("userauth.cfg", Lines({"<database>", "<user/>", "<useralias/>", "</database>"}));
        Write("mailgroup.cfg", Lines({"<database>", "<group>", "<item>", "<name>staff</name>",
                                      "<domain>other.com</domain>", "</item>", "</group>", "</database>"}));
    }
    static UserRecord User(const std::string& name, const std::string& domain = "",
                           const std::string& pw = "pw") {
        UserRecord rec;
        rec.name = name;
        rec.domain = domain;
        rec.password = pw;
        return rec;
    }
    static UserAliasRecord Alias(const std::string& name, const std::string& domain,
                                 const std::string& real) {
        return UserAliasRecord{name, domain, real, ""};
    }
    // The text of one key of the first item holding `key`, from the file.
    std::string FileValue(const std::string& key) {
        std::string text = Read("userauth.cfg");
        size_t start = text.find("<" + key + ">");
        if (start == std::string::npos)
            return "(none)";
        start += key.size() + 2;
        return text.substr(start, text.find('<', start) - start);
    }
};

TEST_F(UserAuthConfigTest, PrimaryDomainAccountsAreStoredWithoutDomain) {
    CUserAuthConfig store;
    ASSERT_EQ(AddAccountOk, store.AddUser(User("Alice", "MAIN.com")));
    EXPECT_NE(std::string::npos, Read("userauth.cfg").find("<name>Alice</name>\r\n<domain/>\r\n"));
    ASSERT_EQ(AddAccountOk, store.AddUser(User("bob", "other.com")));

    for (const char* address : {"alice", "ALICE@", "alice@main.com", "Alice@Main.Com"}) {
        SCOPED_TRACE(address);
        UserRecord rec;
        ASSERT_TRUE(CUserAuthConfig().GetUserByAddress(address, rec));
        EXPECT_EQ("Alice", rec.name);
        EXPECT_EQ("main.com", rec.domain);
    }
    EXPECT_TRUE(store.UserExists("BOB", "OTHER.COM"));
    EXPECT_FALSE(store.UserExists("bob", ""));
    EXPECT_FALSE(store.UserExistsByAddress("bob@other.com@x"));

    std::vector<UserRecord> all;
    ASSERT_TRUE(store.GetAllUsers(all));
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("", all[0].domain);
    EXPECT_EQ("other.com", all[1].domain);
}

TEST_F(UserAuthConfigTest, AddResultsFollowTheRefusalOrder) {
    CUserAuthConfig store;
    ASSERT_EQ(AddAccountOk, store.AddUser(User("taken", "other.com")));
    ASSERT_EQ(AddAccountOk, store.AddUserAlias(Alias("alias", "other.com", "taken@other.com")));
    const std::string longName(65, 'n'), longDomain(65, 'd');
    const struct {
        const char* name;
        const char* domain;
        int user;
        int alias;
    } cases[] = {
        {"", "other.com", AddAccountFailed, AddAccountFailed},
        // "bob@other.com" of the primary domain would share bob of other.com's folder.
        {"bob@other.com", "", AddAccountFailed, AddAccountFailed},
        {"a@b", "other.com", AddAccountFailed, AddAccountFailed},
        {"ok", "x@other.com", AddAccountFailed, AddAccountFailed},
        // Too long to be read back whole.
        {longName.c_str(), "other.com", AddAccountFailed, AddAccountFailed},
        {"ok", longDomain.c_str(), AddAccountFailed, AddAccountFailed},
        {"a/b", "other.com", AddAccountFailed, AddAccountFailed},
        {"..", "other.com", AddAccountFailed, AddAccountFailed},
        {".x", "other.com", AddAccountFailed, AddAccountFailed},
        {"ok", "../etc", AddAccountFailed, AddAccountFailed},
        {"TAKEN", "other.com", AddAccountUserExists, AddAccountUserExists},
        {"Alias", "OTHER.com", AddAccountAliasExists, AddAccountAliasExists},
        {"staff", "other.com", AddAccountGroupExists, AddAccountGroupExists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "@" + c.domain);
        EXPECT_EQ(c.user, store.AddUser(User(c.name, c.domain)));
        EXPECT_EQ(c.alias, store.AddUserAlias(Alias(c.name, c.domain, "taken@other.com")));
    }
    EXPECT_EQ(AddAccountOk, store.AddUser(User("staff", "main.com"))); // the group is in other.com
    EXPECT_EQ(AddAccountFailed, store.AddUserAlias(Alias("far", "other.com", std::string(129, 'r'))));
    // The widest name is kept whole.
    const std::string widest(64, 'w');
    ASSERT_EQ(AddAccountOk, store.AddUser(User(widest, "other.com")));
    UserRecord rec;
    ASSERT_TRUE(CUserAuthConfig().GetUser(widest, "other.com", rec));
    EXPECT_EQ(widest, rec.name);

    Write("userauth.cfg", Lines({"<database>", "</database>"}));
    EXPECT_EQ(AddAccountFailed, CUserAuthConfig().AddUser(User("new")));
}

TEST_F(UserAuthConfigTest, AddWritesTheCurrentTimesAndEncodesThePassword) {
    UserRecord rec = User("u", "", "secret");
    rec.pwdencrypt = 1;
    rec.createtime = 5;
    rec.lastvisittime = 6;
    rec.mailquota = 6LL * 1024 * 1024 * 1024; // above 4 GiB
    int64_t before = std::time(nullptr);
    ASSERT_EQ(AddAccountOk, CUserAuthConfig().AddUser(rec));

    UserRecord read;
    ASSERT_TRUE(CUserAuthConfig().GetUser("u", "", read));
    EXPECT_GE(read.createtime, before);
    EXPECT_EQ(read.createtime, read.lastvisittime);
    // The digest scheme asked for is not made: every new password is salted.
    EXPECT_TRUE(read.password.starts_with("{crypt}$")) << read.password;
    EXPECT_TRUE(VerifyPassword("secret", read.password));
    EXPECT_EQ(PasswordSchemeCrypt, read.pwdencrypt);
    EXPECT_EQ(6LL * 1024 * 1024 * 1024, read.mailquota);
    EXPECT_EQ("(none)", FileValue("sendmaxmsgsize"));
}

TEST_F(UserAuthConfigTest, ModifyOfAnOldItemAddsOnlyTheNewerKeys) {
    Write("userauth.cfg", Lines({"<database>", "<user>", "<item>", "<name>old</name>", "<domain></domain>",
                                 "<password>plain</password>", "<accoutstatus>1</accoutstatus>",
                                 "<lastvisittime>100</lastvisittime>",
                                 ("<fullname>" + std::string(200, 'f') + "</fullname>").c_str(), "</item>",
                                 "</user>", "<useralias/>", "</database>"}));
    CUserAuthConfig store;
    UserRecord rec;
    ASSERT_TRUE(store.GetUser("old", "", rec));
    EXPECT_EQ(1, rec.accountstatus);
    EXPECT_EQ(0, rec.sendmaxmsgsize);
    EXPECT_EQ(std::string(128, 'f'), rec.fullname);
    // The older plain password stays in the record for this login; the file gets its hash.
    EXPECT_EQ("plain", rec.password);
    const std::string hashed = FileValue("password");
    EXPECT_TRUE(VerifyPassword("plain", hashed)) << hashed;
    EXPECT_FALSE(IsWeakStoredForm(hashed)) << hashed;

    rec.accountstatus = 0;
    rec.lastvisittime = 0;
    rec.sendmaxmsgsize = 77;
    rec.spamassassin = 1;
    std::string before = Read("userauth.cfg");
    ASSERT_TRUE(store.ModifyUser(rec));
    EXPECT_EQ("0", FileValue("accoutstatus"));
    EXPECT_EQ("(none)", FileValue("accountstatus"));
    EXPECT_EQ("100", FileValue("lastvisittime"));
    EXPECT_EQ("77", FileValue("sendmaxmsgsize"));
    EXPECT_EQ("1", FileValue("spamassassin"));
    EXPECT_EQ("(none)", FileValue("createtime")); // added only when the record has one
    EXPECT_TRUE(VerifyPassword("plain", FileValue("password")));
    EXPECT_FALSE(IsWeakStoredForm(FileValue("password")));
}

TEST_F(UserAuthConfigTest, ModifyKeepsAStoredPasswordAndEncodesANewOne) {
    CUserAuthConfig store;
    ASSERT_EQ(AddAccountOk, store.AddUser(User("u", "", "first")));
    std::string stored = FileValue("password");
    UserRecord rec;
    ASSERT_TRUE(store.GetUser("u", "main.com", rec));
    rec.fullname = "Full Name";
    ASSERT_TRUE(store.ModifyUser(rec));
    EXPECT_EQ(stored, FileValue("password"));
    EXPECT_EQ("Full Name", FileValue("fullname"));

    rec.password = "second";
    rec.pwdencrypt = 1;
    ASSERT_TRUE(store.ModifyUser(rec));
    EXPECT_NE(stored, FileValue("password"));
    EXPECT_TRUE(VerifyPassword("second", FileValue("password")));
    EXPECT_FALSE(IsWeakStoredForm(FileValue("password")));
    EXPECT_FALSE(store.ModifyUser(User("nobody")));
}

TEST_F(UserAuthConfigTest, ItemsWithoutDomainKeyBelongToNoDomain) {
    Write("userauth.cfg", Lines({"<database>", "<user>", "<item><name>nodomain</name></item>", "</user>",
                                 "<useralias/>", "</database>"}));
    EXPECT_FALSE(CUserAuthConfig().UserExists("nodomain", ""));
    SetPrimaryDomain("");
    EXPECT_TRUE(CUserAuthConfig().UserExists("nodomain", ""));
}

TEST_F(UserAuthConfigTest, ModifyUsersRewritesMatchingItemsWithOneSave) {
    CUserAuthConfig store;
    ASSERT_EQ(AddAccountOk, store.AddUser(User("a")));
    ASSERT_EQ(AddAccountOk, store.AddUser(User("b", "other.com")));
    UserRecord a = User("A", "", "{md5}x"), b = User("b", "OTHER.com", "{md5}y");
    a.usedmailquota = 11;
    b.usedmailquota = 5000000000LL;
    ASSERT_TRUE(store.ModifyUsers({b, a, User("ghost")}));
    UserRecord rec;
    ASSERT_TRUE(CUserAuthConfig().GetUser("a", "", rec));
    EXPECT_EQ(11, rec.usedmailquota);
    ASSERT_TRUE(CUserAuthConfig().GetUser("b", "other.com", rec));
    EXPECT_EQ(5000000000LL, rec.usedmailquota);
    EXPECT_TRUE(store.ModifyUsers({}));

    Write("userauth.cfg", Lines({"<database>", "<user/>", "</database>"}));
    EXPECT_FALSE(CUserAuthConfig().ModifyUsers({a}));
}

TEST_F(UserAuthConfigTest, DeleteRemovesAliasesAndGroupEntriesOfTheMailbox) {
    Write("mailgroup.cfg",
          Lines({"<database>", "<group>", "<item>", "<name>team</name>", "<domain></domain>",
                 "<memberlist>x;x@other.com;y</memberlist>", "</item>", "</group>", "</database>"}));
    CUserAuthConfig store;
    ASSERT_EQ(AddAccountOk, store.AddUser(User("x")));
    ASSERT_EQ(AddAccountOk, store.AddUser(User("x", "other.com")));
    ASSERT_EQ(AddAccountOk, store.AddUserAlias(Alias("bare", "", "x")));
    ASSERT_EQ(AddAccountOk, store.AddUserAlias(Alias("full", "", "X@other.com")));

    ASSERT_TRUE(store.DeleteUser("x", ""));
    CUserAuthConfig fresh;
    EXPECT_FALSE(fresh.UserExists("x", ""));
    EXPECT_TRUE(fresh.UserExists("x", "other.com"));
    EXPECT_FALSE(fresh.UserAliasExists("bare", ""));
    EXPECT_TRUE(fresh.UserAliasExists("full", ""));
    EXPECT_NE(std::string::npos, Read("mailgroup.cfg").find("<memberlist>x@other.com;y</memberlist>"));

    ASSERT_TRUE(fresh.DeleteUser("x", "other.com"));
    EXPECT_FALSE(CUserAuthConfig().UserAliasExists("full", ""));
    EXPECT_FALSE(fresh.DeleteUser("x", "other.com"));
}

TEST_F(UserAuthConfigTest, ItemMarkupIsExchangedWithoutChangingTheIdentity) {
    CUserAuthConfig store;
    ASSERT_EQ(AddAccountOk, store.AddUser(User("u")));
    std::string markup;
    EXPECT_FALSE(store.GetUserItemXml("u@", markup));
    ASSERT_TRUE(store.GetUserItemXml("U", markup));
    EXPECT_EQ(0u, markup.find("<item>\r\n<name>u</name>\r\n"));

    EXPECT_FALSE(store.ModifyUserFromXml("u", "<item><fullname>x</fullname>"));
    EXPECT_NE("x", FileValue("fullname"));
    ASSERT_TRUE(store.ModifyUserFromXml(
        "u@main.com",
        "<x><name>evil</name><domain>other.com</domain><FullName>New</FullName><mobile>1</mobile></x>"));
    UserRecord rec;
    ASSERT_TRUE(CUserAuthConfig().GetUser("u", "", rec));
    EXPECT_EQ("New", rec.fullname);
    EXPECT_EQ("1", rec.mobile);
    EXPECT_FALSE(CUserAuthConfig().UserExists("evil", "other.com"));

    ASSERT_TRUE(store.ModifyUserFromXml("u", "<item><password>fresh</password></item>"));
    EXPECT_TRUE(VerifyPassword("fresh", FileValue("password")));
    EXPECT_FALSE(IsWeakStoredForm(FileValue("password")));
    EXPECT_FALSE(store.ModifyUserFromXml("nobody", "<item/>"));
}

TEST_F(UserAuthConfigTest, AliasesResolveToTheirMailbox) {
    CUserAuthConfig store;
    ASSERT_EQ(AddAccountOk, store.AddUser(User("real", "other.com")));
    ASSERT_EQ(AddAccountOk, store.AddUserAlias(Alias("info", "other.com", "real@other.com")));
    ASSERT_EQ(AddAccountOk, store.AddUserAlias(Alias("dead", "main.com", "missing")));

    UserRecord user;
    ASSERT_TRUE(store.GetUserByAlias("INFO@other.com", user));
    EXPECT_EQ("real", user.name);
    EXPECT_FALSE(store.GetUserByAlias("dead", user));

    UserAliasRecord alias;
    ASSERT_TRUE(store.GetUserAliasByAddress("dead@MAIN.COM", alias));
    EXPECT_EQ("main.com", alias.domain);
    alias.realmailbox = "real@other.com";
    alias.description = "now alive";
    ASSERT_TRUE(store.ModifyUserAlias(alias));
    ASSERT_TRUE(CUserAuthConfig().GetUserByAlias("dead", user));
    EXPECT_TRUE(store.DeleteUserAlias("dead", ""));
    EXPECT_FALSE(store.DeleteUserAlias("dead", ""));
    EXPECT_TRUE(store.DeleteAliasesOfMailbox("nobody@x.com"));
    EXPECT_FALSE(store.DeleteAliasesOfMailbox(""));
}

// A user and a group of one name added at the same time: never both.
TEST_F(UserAuthConfigTest, UserAndGroupOfOneNameNeverBothAdded) {
    constexpr int Rounds = 40;
    std::barrier start(2);
    std::vector<int> users(Rounds), groups(Rounds);
    std::thread userSide([&] {
        for (int i = 0; i < Rounds; ++i) {
            start.arrive_and_wait();
            users[i] = CUserAuthConfig().AddUser(User("race" + std::to_string(i), "other.com"));
        }
    });
    std::thread groupSide([&] {
        for (int i = 0; i < Rounds; ++i) {
            MailGroupRecord group;
            group.name = "race" + std::to_string(i);
            group.domain = "other.com";
            start.arrive_and_wait();
            groups[i] = CMailGroupConfig().AddGroup(group);
        }
    });
    userSide.join();
    groupSide.join();
    for (int i = 0; i < Rounds; ++i) {
        EXPECT_TRUE((users[i] == AddAccountOk) != (groups[i] == CMailGroupConfig::AddOk))
            << "race" << i << ": user " << users[i] << ", group " << groups[i];
        EXPECT_TRUE(users[i] == AddAccountOk || users[i] == AddAccountGroupExists) << users[i];
    }
}

// Two processes add users to one file at the same time: every change is kept.
TEST_F(UserAuthConfigTest, ConcurrentWritersInTwoProcessesLoseNothing) {
    constexpr int perProcess = 200;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_NE(-1, children[p]);
        if (children[p] == 0) {
            int failures = 0;
            for (int i = 0; i < perProcess; ++i)
                failures +=
                    CUserAuthConfig().AddUser(User("p" + std::to_string(p) + "u" + std::to_string(i))) != 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CUserAuthConfig store;
    store.Load(true);
    std::vector<UserRecord> all;
    ASSERT_TRUE(store.GetAllUsers(all));
    EXPECT_EQ(2u * perProcess, all.size());
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < perProcess; ++i)
            EXPECT_TRUE(store.UserExists("p" + std::to_string(p) + "u" + std::to_string(i), ""));
}

} // namespace
