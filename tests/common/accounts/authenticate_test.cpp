#include "common/accounts/authenticate.h"

#include "common/accounts/mailboxfolders.h"
#include "common/accounts/passwords.h"
#include "common/accounts/userauthconfig.h"
#include "storefixture.h"

#include <cstdlib>
#include <ctime>

namespace fs = std::filesystem;

namespace {

// Every account's password is "secret", stored under the scheme its name says.
class AuthenticateTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        SetPrimaryDomain("main.com");
        SetStoreFolder(m_folder / "store");
        fs::create_directories(m_folder / "store");
        const std::string later = std::to_string(std::time(nullptr) + 3600);
        std::string users = "<database>\r\n<user>\r\n";
        auto user = [&users](const std::string& name, const std::string& domain, const std::string& password,
                             const std::string& extra = "") {
            users += "<item>\r\n<name>" + name + "</name>\r\n<domain>" + domain + "</domain>\r\n<password>" +
                     password + "</password>\r\n" + extra +
                     "<netstorecontrol>1</netstorecontrol>\r\n</item>\r\n";
        };
        user("md5", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69");
        user("sha1", "", "{SHA1}e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");
        user("plain", "", "{plain}c2VjcmV0");
        user("crypt", "", "{crypt}abNANd1rDfiNc");
        user("old", "", "secret");
        user("empty", "", "");
        user("bob", "other.com", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69");
        user("disabled", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<accountstatus>1</accountstatus>\r\n");
        user("pending", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<accoutstatus>2</accoutstatus>\r\n");
        user("expired", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<expiretime>1000</expiretime>\r\n");
        user("expiresLater", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69",
             "<expiretime>" + later + "</expiretime>\r\n");
        user("nopop", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<pop3control>1</pop3control>\r\n");
        user("noimap", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<imapcontrol>1</imapcontrol>\r\n");
        users += "<item>\r\n<name>noftp</name>\r\n<domain></domain>\r\n<password>{md5}"
                 "5ebe2294ecd0e0f08eab7690d2a6ee69</password>\r\n<netstorecontrol>0</netstorecontrol>\r\n</"
                 "item>\r\n";
        user("noext", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<externalpop3>1</externalpop3>\r\n");
        user("nochg", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<chgpassword>1</chgpassword>\r\n");
        user("nt", "", "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69", "<authtype>1</authtype>\r\n");
        user("ntother", "other.com", "", "<authtype>1</authtype>\r\n");
        users += "</user>\r\n<useralias>\r\n<item>\r\n<aliasname>boss</aliasname>\r\n<domain></domain>\r\n"
                 "<realmailbox>md5</realmailbox>\r\n</item>\r\n</useralias>\r\n</database>\r\n";
        Write("userauth.cfg", users);
        Write("mailgroup.cfg", Lines({"<database>", "<group/>", "</database>"}));
        Write("domain.cfg", Lines({"<database>", "<domain>", "<item>", "<domain>main.com</domain>",
                                   "<type>1</type>", "<ntauthdomain>WORKGROUP</ntauthdomain>", "</item>",
                                   "<item>", "<domain>other.com</domain>", "<type>0</type>", "</item>",
                                   "</domain>", "<domainalias/>", "</database>"}));
        // NT account "nt" with the password "Password".
        Write("smbpasswd", "nt:1000:X:A4F49C406510BDCAB6824EE7C30FD852:[U ]:LCT-0:\n");
        ::setenv("ZQ_NTACCOUNTS", (m_folder / "smbpasswd").c_str(), 1);
        ::setenv("ZQ_NTDOMAIN", "WORKGROUP", 1);
    }
    void TearDown() override {
        ::unsetenv("ZQ_NTACCOUNTS");
        ::unsetenv("ZQ_NTDOMAIN");
        StoreTest::TearDown();
    }
};

TEST_F(AuthenticateTest, LoginTable) {
    const std::string longPassword(65, 's');
    struct Case {
        const char* address;
        const char* password;
        const char* service;
        bool ntAuthenticated;
        int result;
    } cases[] = {
        // Every scheme, right and wrong.
        {"md5", "secret", "pop3", false, 0},
        {"md5", "Secret", "pop3", false, -1},
        {"sha1", "secret", "imap", false, 0}, // prefix in capitals
        {"sha1", "secrets", "imap", false, -1},
        {"plain", "secret", "smtp", false, 0},
        {"plain", "", "smtp", false, -1},
        {"crypt", "secret", nullptr, false, 0},
        {"crypt", "secreT", nullptr, false, -1},
        {"old", "secret", "pop3", false, 0},
        {"old", "old", "pop3", false, -1},
        // An empty password logs in nowhere, even where none is stored.
        {"empty", "", "pop3", false, -1},
        {"empty", "x", "pop3", false, -1},
        // Addresses: bare names, the primary domain in any case, an empty domain part.
        {"MD5@Main.Com", "secret", "pop3", false, 0},
        {"md5@", "secret", "pop3", false, 0},
        {"bob@other.com", "secret", "pop3", false, 0},
        {"bob", "secret", "pop3", false, -1},
        {"md5@other.com", "secret", "pop3", false, -1},
        {"boss", "secret", "pop3", false, -1}, // aliases do not log in
        {"nobody", "secret", "pop3", false, -1},
        {"", "secret", "pop3", false, -1},
        // Status and expiry come before the password.
        {"disabled", "wrong", "pop3", false, 1},
        {"pending", "secret", "pop3", false, 1},
        {"expired", "secret", "pop3", false, 1},
        {"expiresLater", "secret", "pop3", false, 0},
        // A too long password is refused before anything else.
        {"disabled", longPassword.c_str(), "pop3", false, -1},
        // Service switches.
        {"nopop", "secret", "POP3", false, 2},
        {"nopop", "secret", "imap", false, 0},
        {"nopop", "wrong", "pop3", false, 2},
        {"noimap", "secret", "imap", false, 2},
        {"noftp", "secret", "ftp", false, 2},
        {"md5", "secret", "ftp", false, 0},
        {"noext", "secret", "externalpop3", false, 2},
        {"nochg", "secret", "chgpasswd", false, 2},
        {"nochg", "secret", "webmail", false, 0},
        {"nochg", "secret", nullptr, false, 0},
        // NT-authenticated accounts: the store's password is not consulted.
        {"nt", "anything", "pop3", true, 0},
        {"nt", "", "pop3", true, 0},
        {"nt", "Password", "pop3", false, 0},
        {"nt", "secret", "pop3", false, -1},
        {"ntother@other.com", "Password", "pop3", false, -1}, // no NT domain bound
        {"ntother@other.com", "", "smtp", true, 0},
        {"md5", "wrong", "smtp", true, -1}, // others are still compared
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, AuthenticateAccount(c.address, c.password, "127.0.0.1", nullptr, c.service, false,
                                                c.ntAuthenticated))
            << c.address << " / " << c.password << " / " << (c.service ? c.service : "null");
    }
}

// A name or password is taken whole: what stands before a NUL never logs in on its own,
// whatever the stored form, before and after a right login has moved it to the current one.
TEST_F(AuthenticateTest, ANulInANameOrPasswordIsRefusedWhateverTheStoredForm) {
    const std::string nul(1, '\0');
    for (const std::string name : {"md5", "sha1", "plain", "crypt", "bob@other.com"}) {
        for (int round = 0; round < 2; ++round) {
            for (const std::string& password :
                 {"secret" + nul + "more", "secret" + nul, "secret" + nul + std::string(193, 'x')})
                EXPECT_EQ(-1, AuthenticateAccount(name, password, nullptr, nullptr, "pop3", false, false))
                    << name;
            const std::string local = name.substr(0, name.find('@')), rest = name.substr(local.size());
            EXPECT_EQ(-1, AuthenticateAccount(local + nul + "zz" + rest, "secret", nullptr, nullptr, "pop3",
                                              false, false))
                << name;
            EXPECT_EQ(-1, AuthenticateAccount(name + nul, "secret", nullptr, nullptr, "pop3", false, false))
                << name;
            EXPECT_EQ(0, AuthenticateAccount(name, "secret", nullptr, nullptr, "pop3", false, false)) << name;
        }
    }
    // The NT account database is asked only for a password without NUL; a name with one is no one's,
    // even after NTLM.
    EXPECT_EQ(0, AuthenticateAccount("nt", "Password", nullptr, nullptr, "pop3", false, false));
    EXPECT_EQ(-1, AuthenticateAccount("nt", "Password" + nul + "x", nullptr, nullptr, "pop3", false, false));
    EXPECT_EQ(-1, AuthenticateAccount("nt" + nul + "x", "", nullptr, nullptr, "pop3", false, true));
}

TEST_F(AuthenticateTest, RecordIsCopiedOnlyOnSuccess) {
    UserRecord out;
    out.fullname = "untouched";
    EXPECT_EQ(-1, AuthenticateAccount("bob@other.com", "wrong", nullptr, &out, "smtp", false, false));
    EXPECT_EQ("untouched", out.fullname);
    EXPECT_EQ(0, AuthenticateAccount("BOB@other.com", "secret", nullptr, &out, "smtp", false, false));
    EXPECT_EQ("bob", out.name);
    EXPECT_EQ("other.com", out.domain);
    EXPECT_EQ(0, AuthenticateAccount("md5", "secret", nullptr, &out, "ftp", false, false));
    EXPECT_EQ("main.com", out.domain);
    EXPECT_EQ(1, out.netstorecontrol);
}

TEST_F(AuthenticateTest, OldPasswordIsConvertedByTheFirstLogin) {
    ASSERT_EQ(0, AuthenticateAccount("old", "secret", nullptr, nullptr, "pop3", false, false));
    UserRecord after;
    ASSERT_TRUE(CUserAuthConfig().GetUser("old", "", after));
    EXPECT_FALSE(IsWeakStoredForm(after.password)) << after.password;
    EXPECT_EQ(std::string::npos, Read("userauth.cfg").find("<password>secret</password>"));
    EXPECT_EQ(0, AuthenticateAccount("old", "secret", nullptr, nullptr, "pop3", false, false));
}

// Every weaker stored form moves to the salted one at the first right login, whatever the
// service; a wrong password changes nothing.
TEST_F(AuthenticateTest, WeakStoredFormsAreRehashedOnARightPassword) {
    const struct {
        const char* name;
        const char* service;
    } cases[] = {
        {"md5", "pop3"}, {"sha1", "imap"}, {"plain", "smtp"}, {"crypt", "ftp"}, {"bob@other.com", nullptr}};
    for (const auto& c : cases) {
        std::string name = c.name, domain;
        if (size_t at = name.find('@'); at != std::string::npos)
            domain = name.substr(at + 1), name.resize(at);
        UserRecord before, after;
        ASSERT_TRUE(CUserAuthConfig().GetUser(name, domain, before));
        EXPECT_EQ(-1, AuthenticateAccount(c.name, "wrong", nullptr, nullptr, c.service, false, false));
        ASSERT_TRUE(CUserAuthConfig().GetUser(name, domain, after));
        EXPECT_EQ(before.password, after.password) << c.name;

        ASSERT_EQ(0, AuthenticateAccount(c.name, "secret", nullptr, nullptr, c.service, false, false));
        ASSERT_TRUE(CUserAuthConfig().GetUser(name, domain, after));
        EXPECT_TRUE(after.password.starts_with("{crypt}$y$") || after.password.starts_with("{crypt}$6$"))
            << c.name << ": " << after.password;
        EXPECT_EQ(0, AuthenticateAccount(c.name, "secret", nullptr, nullptr, c.service, false, false));
        EXPECT_EQ(-1, AuthenticateAccount(c.name, "Secret", nullptr, nullptr, c.service, false, false));
        // The current form stays as it is.
        UserRecord again;
        ASSERT_TRUE(CUserAuthConfig().GetUser(name, domain, again));
        EXPECT_EQ(after.password, again.password);
    }
    // An NT account's stored text is not its password: it is left alone.
    const std::string nt = Read("userauth.cfg");
    EXPECT_EQ(0, AuthenticateAccount("nt", "x", nullptr, nullptr, "pop3", false, true));
    EXPECT_EQ(nt, Read("userauth.cfg"));

    // Passwords over the limit are refused, never cut to a matching prefix.
    EXPECT_EQ(-1, AuthenticateAccount("md5", (std::string("secret") + std::string(59, 'x')).c_str(), nullptr,
                                      nullptr, "pop3", false, false));
}

TEST_F(AuthenticateTest, AttemptsAreWrittenToTheVisitLog) {
    ASSERT_TRUE(CreateMailboxFolders(m_folder / "store" / "md5", true));
    ASSERT_TRUE(CreateMailboxFolders(m_folder / "store" / "bob@other.com", true));
    ASSERT_TRUE(CreateMailboxFolders(m_folder / "store" / "nopop", true));
    EXPECT_EQ(0, AuthenticateAccount("MD5@MAIN.COM", "secret", "10.0.0.1", nullptr, "pop3", true, false));
    EXPECT_EQ(-1, AuthenticateAccount("md5", "wrong", "10.0.0.2", nullptr, "imap", true, false));
    EXPECT_EQ(-1, AuthenticateAccount("bob@other.com", "wrong", "10.0.0.3", nullptr, "pop3", true, false));
    EXPECT_EQ(2, AuthenticateAccount("nopop", "secret", "10.0.0.4", nullptr, "pop3", true, false));
    EXPECT_EQ(0,
              AuthenticateAccount("md5", "secret", "10.0.0.5", nullptr, "smtp", false, false)); // not logged
    EXPECT_EQ(-1, AuthenticateAccount("nobody", "x", "10.0.0.6", nullptr, "pop3", true, false));

    std::string md5 = Read("store/md5/lastvisit.dat");
    EXPECT_NE(std::string::npos,
              md5.find("<visitip>10.0.0.1</visitip>\r\n<action>success</action>\r\n<type>pop3</type>"))
        << md5;
    EXPECT_NE(
        std::string::npos,
        md5.find(
            "<visitip>10.0.0.2</visitip>\r\n<action>failed: password error</action>\r\n<type>imap</type>"));
    EXPECT_EQ(std::string::npos, md5.find("10.0.0.5"));
    EXPECT_NE(std::string::npos,
              Read("store/bob@other.com/lastvisit.dat").find("<action>failed: password error</action>"));
    EXPECT_NE(std::string::npos,
              Read("store/nopop/lastvisit.dat").find("<action>failed: pop3 disabled</action>"));
    EXPECT_FALSE(fs::exists(m_folder / "store" / "nobody"));
}

TEST_F(AuthenticateTest, NtPasswordCheckFollowsTheDomainBinding) {
    EXPECT_TRUE(CheckNtAccountPassword("nt", "", "Password"));
    EXPECT_TRUE(CheckNtAccountPassword("nt", "main.com", "Password"));
    EXPECT_FALSE(CheckNtAccountPassword("nt", "main.com", "password"));
    EXPECT_FALSE(CheckNtAccountPassword("nt", "other.com", "Password")); // no NT domain bound
    EXPECT_FALSE(CheckNtAccountPassword("nt", "missing.com", "Password"));
    ::setenv("ZQ_NTDOMAIN", "ELSEWHERE", 1);
    EXPECT_FALSE(CheckNtAccountPassword("nt", "main.com", "Password"));
}

} // namespace
