#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../common/tempfolder.h"
#include "common/accounts/passwords.h"
#include "common/processsettings.h"
#include "common/sslcertmanager.h"
#include "fakeserver.h"
#include "initializers/setupsequence.h"
#include "initializers/wizardstores.h"

namespace {

// The text of <key> in the first item of a table, "" when absent.
std::string ItemValue(const std::string& file, const std::string& key, size_t item = 0) {
    size_t at = 0;
    for (size_t i = 0; i <= item; ++i) {
        at = file.find("<item>", at);
        if (at == std::string::npos)
            return "";
        at += 6;
    }
    size_t end = file.find("</item>", at);
    std::string open = "<" + key + ">";
    size_t start = file.find(open, at);
    if (start == std::string::npos || start > end)
        return "";
    start += open.size();
    return file.substr(start, file.find("</" + key + ">", start) - start);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SetupTest : public ::testing::Test, public ISetupHost {
  protected:
    void SetUp() override {
        // A key store of its own: other programs' tests store a language of their own.
        ::setenv("ZQ_ETC", (folder.Path() / "etc").c_str(), 1);
        settings = LoadWizardSettings(folder.Path());
    }

    void ReportChanged(const std::string& report) override { lastReport = report; }
    bool Ask(const std::string& question) override {
        questions.push_back(question);
        return answer;
    }

    static SetupInput Input(std::string mailbox = "postmaster", std::string domain = "example.test",
                            std::string password = "Secret-1") {
        SetupInput input;
        input.mailbox = std::move(mailbox);
        input.domain = std::move(domain);
        input.password = password;
        input.confirm = password;
        return input;
    }

    // Runs the sequence; the service tests only when asked.
    void Run(const SetupInput& input, bool tests = false) {
        CSetupSequence sequence(settings, *this);
        sequence.SetRunTests(tests);
        sequence.Run(input);
        report = sequence.Report();
        summary = sequence.Summary();
        outcomes = {sequence.DomainOutcome(), sequence.MailboxOutcome(), sequence.SmtpOutcome()};
    }

    TempFolder folder;
    WizardSettings settings;
    std::string report, summary, lastReport;
    std::vector<int> outcomes;
    std::vector<std::string> questions;
    bool answer = false;
};

TEST_F(SetupTest, FreshFolderGetsDomainMailboxAndSmtpOptions) {
    Run(Input());
    EXPECT_EQ(outcomes, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(GetPrimaryDomain(), "example.test");
    EXPECT_EQ(lastReport, report);

    std::string domains = folder.Read("domain.cfg");
    EXPECT_EQ(ItemValue(domains, "domain"), "example.test");
    EXPECT_EQ(ItemValue(domains, "type"), "1");
    EXPECT_EQ(ItemValue(domains, "maxmailboxquota"), "20971520");
    EXPECT_EQ(ItemValue(domains, "minmailboxquota"), "3145728");
    EXPECT_EQ(ItemValue(domains, "maxpop3mailsize"), "5242880");
    EXPECT_EQ(ItemValue(domains, "netstorequota"), "104857600");
    EXPECT_EQ(ItemValue(domains, "defaultwarninglimit"), "80");
    EXPECT_EQ(ItemValue(domains, "usedmailboxstorage"), "20480");
    EXPECT_EQ(ItemValue(domains, "usedmailboxtotal"), "1");
    EXPECT_EQ(ItemValue(domains, "allowregister"), "0");

    std::string users = folder.Read("userauth.cfg");
    EXPECT_EQ(ItemValue(users, "name"), "postmaster");
    EXPECT_EQ(ItemValue(users, "domain"), "");
    EXPECT_EQ(ItemValue(users, "mailquota"), "20971520");
    EXPECT_EQ(ItemValue(users, "mailtotallimit"), "10000");
    // A salted form the stores read, never the password itself.
    std::string stored = ItemValue(users, "password");
    EXPECT_TRUE(stored.starts_with("{crypt}$6$") || stored.starts_with("{crypt}$y$")) << stored;
    EXPECT_TRUE(VerifyPassword("Secret-1", stored));
    EXPECT_FALSE(Contains(users, "Secret-1"));
    struct stat info {};
    ASSERT_EQ(::stat((folder.Path() / "userauth.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);

    std::string system = folder.Read("system.cfg");
    EXPECT_TRUE(Contains(system, "<sendauth>1</sendauth>")) << system;
    EXPECT_TRUE(Contains(system, "<bouncemailaddress>postmaster@example.test</bouncemailaddress>")) << system;

    size_t a = report.find("Initializtion starting......");
    size_t b = report.find("The domain example.test didn't find.");
    size_t c = report.find("Add new domain example.test success.");
    size_t d = report.find("The mailbox postmaster@example.test didn't find.");
    size_t e = report.find("Add new mailbox postmaster@example.test success.");
    ASSERT_NE(e, std::string::npos) << report;
    EXPECT_TRUE(a < b && b < c && c < d && d < e) << report;
    EXPECT_TRUE(Contains(report, "Initializtion finish."));
    EXPECT_FALSE(Contains(report, "Secret-1"));
}

TEST_F(SetupTest, SecondRunFindsBothAndWritesNothing) {
    Run(Input());
    std::vector<std::string> before;
    for (const char* name : {"domain.cfg", "userauth.cfg", "mailgroup.cfg", "system.cfg"})
        before.push_back(folder.Read(name));
    Run(Input());
    EXPECT_EQ(outcomes, (std::vector<int>{1, 1, 0}));
    EXPECT_TRUE(Contains(report, "The domain example.test has existed.")) << report;
    EXPECT_TRUE(Contains(report, "The mailbox postmaster@example.test has existed.")) << report;
    int i = 0;
    for (const char* name : {"domain.cfg", "userauth.cfg", "mailgroup.cfg", "system.cfg"})
        EXPECT_EQ(folder.Read(name), before[i++]) << name;

    // The sign-up switch is the one thing a second run changes.
    SetupInput input = Input();
    input.allowRegister = true;
    Run(input);
    EXPECT_EQ(ItemValue(folder.Read("domain.cfg"), "allowregister"), "1");
    EXPECT_EQ(ItemValue(folder.Read("domain.cfg"), "usedmailboxtotal"), "1");
}

TEST_F(SetupTest, SecondDomainIsNotPrimaryAndItsUserKeepsTheDomain) {
    Run(Input());
    Run(Input("info", "other.test"));
    EXPECT_EQ(outcomes, (std::vector<int>{0, 0, 0}));
    std::string domains = folder.Read("domain.cfg");
    EXPECT_EQ(ItemValue(domains, "domain", 1), "other.test");
    EXPECT_EQ(ItemValue(domains, "type", 1), "0");
    EXPECT_EQ(ItemValue(folder.Read("userauth.cfg"), "domain", 1), "other.test");
    EXPECT_EQ(GetPrimaryDomain(), "example.test");
    EXPECT_TRUE(Contains(folder.Read("system.cfg"), "postmaster@example.test"));
}

TEST(SetupInputTest, RefusedAnswersNameTheirMessage) {
    const std::string longest(64, 'p'), tooLong(65, 'p');
    struct Case {
        const char* mailbox;
        const char* domain;
        const char* password;
        const char* confirm;
        int message;
    } cases[] = {
        {"", "example.test", "a", "a", MsgNameEmpty},
        {"bob", "  ", "a", "a", MsgNameEmpty},
        {"bob", "example.test", "", "a", MsgPasswordEmpty},
        {"bob", "example.test", "a", "", MsgPasswordEmpty},
        {"bob", "localhost", "a", "a", MsgDomainInvalid},
        {".bob", "example.test", "a", "a", MsgNameEmpty},
        {"b#b", "example.test", "a", "a", MsgNameEmpty},
        {"bob@x", "example.test", "a", "a", MsgNameEmpty},
        {"../bob", "example.test", "a", "a", MsgNameEmpty},
        {"bob", "exa/mple.test", "a", "a", MsgDomainInvalid},
        {"bob", "example.test", "Secret", "secret", MsgPasswordsDiffer},
        {"bob", "example.test", tooLong.c_str(), tooLong.c_str(), MsgPasswordTooLong},
        {"bob", "example.test", longest.c_str(), longest.c_str(), 0},
        {" bob ", " example.test\t", "s", "s", 0},
        {"b$o+b-.x_", "ex-am_ple.test", "s", "s", 0},
    };
    for (const Case& c : cases) {
        SetupInput input;
        input.mailbox = c.mailbox;
        input.domain = c.domain;
        input.password = c.password;
        input.confirm = c.confirm;
        EXPECT_EQ(CSetupSequence::CheckInput(input), c.message) << c.mailbox << "@" << c.domain;
        if (c.message == 0) {
            EXPECT_NE(input.mailbox.front(), ' ');
            EXPECT_NE(input.domain.back(), '\t');
        }
    }
}

// A domain already there with limits of its own.
std::string DomainFile(const std::string& keys) {
    return "<database>\r\n<domain>\r\n<item>\r\n<domain>example.test</domain>\r\n<type>1</type>\r\n" + keys +
           "</item>\r\n</domain>\r\n<domainalias>\r\n<item>\r\n<aliasdomain>alias.test</aliasdomain>\r\n"
           "<realdomain>example.test</realdomain>\r\n</item>\r\n</domainalias>\r\n</database>\r\n";
}

TEST_F(SetupTest, DomainLimitsDecideTheQuotaOrRefuse) {
    struct Case {
        const char* keys;
        int outcome;
        const char* quota;
    } cases[] = {
        {"<mailboxtotal>1</mailboxtotal><usedmailboxtotal>1</usedmailboxtotal>"
         "<maxmailboxquota>20971520</maxmailboxquota>",
         2, ""},
        {"<mailboxstorage>10240</mailboxstorage><usedmailboxstorage>0</usedmailboxstorage>"
         "<maxmailboxquota>20971520</maxmailboxquota><minmailboxquota>3145728</minmailboxquota>",
         0, "3145728"},
        {"<mailboxstorage>10240</mailboxstorage><maxmailboxquota>20971520</maxmailboxquota>"
         "<minmailboxquota>20971520</minmailboxquota>",
         2, ""},
        {"<netstorecontrol>1</netstorecontrol><netstorestorage>1000</netstorestorage>"
         "<netstorequota>104857600</netstorequota><maxmailboxquota>1024</maxmailboxquota>",
         2, ""},
        {"<minmailboxquota>3145728</minmailboxquota>", 0, "3145728"},
    };
    for (const Case& c : cases) {
        TempFolder own;
        own.Write("domain.cfg", DomainFile(c.keys));
        settings = LoadWizardSettings(own.Path());
        Run(Input());
        EXPECT_EQ(outcomes[1], c.outcome) << c.keys;
        EXPECT_EQ(ItemValue(own.Read("userauth.cfg"), "mailquota"), c.quota) << c.keys;
        if (c.outcome == 2) {
            EXPECT_TRUE(Contains(report, "Add new mailbox postmaster@example.test failure.\r\nThe quota"))
                << report;
            EXPECT_EQ(own.Read("userauth.cfg").find("<item>"), std::string::npos);
        }
    }
}

TEST_F(SetupTest, DomainAliasIsFoundButGetsNoMailbox) {
    folder.Write("domain.cfg", DomainFile(""));
    settings = LoadWizardSettings(folder.Path());
    Run(Input("bob", "alias.test"));
    EXPECT_EQ(outcomes[0], 1);
    EXPECT_EQ(outcomes[1], -1);
    EXPECT_TRUE(Contains(report, "The domain alias.test has existed.")) << report;
    EXPECT_TRUE(Contains(
        report, "The mailbox bob@alias.test didn't find.\r\nAdd new mailbox bob@alias.test failure."))
        << report;
}

TEST_F(SetupTest, FailedDomainWriteIsReportedAndNamesNoPostmaster) {
    // A domain file without its table cannot take the domain.
    folder.Write("domain.cfg", "<database>\r\n</database>\r\n");
    Run(Input());
    EXPECT_EQ(outcomes[0], -1);
    EXPECT_EQ(outcomes[1], -1);
    EXPECT_EQ(GetPrimaryDomain(), "");
    EXPECT_TRUE(Contains(report, "Add new domain example.test failure.")) << report;
    EXPECT_TRUE(Contains(report, "Add new mailbox postmaster@example.test failure.")) << report;
    std::string system = folder.Read("system.cfg");
    EXPECT_TRUE(Contains(system, "<sendauth>1</sendauth>"));
    EXPECT_FALSE(Contains(system, "bouncemailaddress")) << system;
}

TEST_F(SetupTest, LanguageFileReplacesMessages) {
    folder.Write("language/english.ini", "[InitResult]\r\n107=Domain %s made %d %n\r\n");
    settings = LoadWizardSettings(folder.Path());
    Run(Input());
    EXPECT_TRUE(Contains(report, "Domain example.test made %d %n")) << report;
}

TEST(FormatMessageTest, OnlyPlainPlaceholdersAreFilled) {
    EXPECT_EQ(FormatMessage("%s@%s", {"a", "b"}), "a@b");
    EXPECT_EQ(FormatMessage("%s %s %d %n %", {"x"}), "x  %d %n %");
    EXPECT_EQ(FormatMessage("100%", {}), "100%");
}

TEST(WizardStoresTest, ServiceSettingsAreReadWithoutWriting) {
    TempFolder folder;
    folder.Write("service.cfg",
                 "<database>\r\n<service>\r\n<smtp>\r\n<bindip></bindip>\r\n<port>2525</port>\r\n"
                 "</smtp>\r\n</service>\r\n</database>\r\n");
    SetProgramFolder(folder.Path());
    std::string before = folder.Read("service.cfg");
    ServiceSettings smtp, pop3;
    EXPECT_TRUE(ReadServiceSettings("smtp", smtp));
    EXPECT_EQ(smtp.bindip, "0.0.0.0");
    EXPECT_EQ(smtp.port, 2525);
    EXPECT_TRUE(ReadServiceSettings("pop3", pop3));
    EXPECT_EQ(pop3.port, 0);
    EXPECT_EQ(pop3.bindip, "");
    EXPECT_EQ(folder.Read("service.cfg"), before);
    EXPECT_FALSE(SetLdapServicePort());

    TempFolder empty;
    SetProgramFolder(empty.Path());
    EXPECT_FALSE(ReadServiceSettings("smtp", smtp));
}

// The service tests, against stand-ins on loopback.
class ServiceTestsTest : public SetupTest {
  protected:
    void Probe(int smtp, int pop3, int ldap) {
        folder.Write("service.cfg", ServiceFile(smtp, pop3, ClosedPort(), ClosedPort(), ldap));
        settings = LoadWizardSettings(folder.Path());
        Run(Input(), true);
    }
};

TEST_F(ServiceTestsTest, GreetingMustNameTheServer) {
    CFakeServer ours("220 host " + settings.systemName + " ESMTP ready\r\n");
    CFakeServer pop3("+OK " + settings.systemName + " POP3 ready\r\n");
    Probe(ours.Port(), pop3.Port(), ClosedPort());
    EXPECT_TRUE(Contains(report, "Connect SMTP server success!")) << report;
    EXPECT_TRUE(Contains(report, "Connect POP3 server success!")) << report;
    EXPECT_TRUE(Contains(report, "Connect ADMIN server failure!")) << report;
    EXPECT_TRUE(Contains(report, "Connect LDAP server failure!")) << report;
    EXPECT_TRUE(Contains(summary, "SMTP server: 127.0.0.1\r\nSMTP port: " + std::to_string(ours.Port())));
    EXPECT_TRUE(Contains(summary, "Enable SMTP authentication"));
    EXPECT_TRUE(Contains(summary, "POP3 user: postmaster\r\nPOP3 password: ********")) << summary;
    EXPECT_FALSE(Contains(report + summary, "Secret-1"));
    EXPECT_TRUE(questions.empty());
}

TEST_F(ServiceTestsTest, StrangerOnTheSmtpPortIsAConflict) {
    CFakeServer other("220 other.example ESMTP Postfix\r\n");
    Probe(other.Port(), ClosedPort(), ClosedPort());
    // The stand-in runs in this test: its owner is this program, not our server.
    EXPECT_TRUE(Contains(report, "The port " + std::to_string(other.Port()) + " is held by")) << report;
    EXPECT_TRUE(Contains(report, "(PID " + std::to_string(::getpid()))) << report;
    EXPECT_TRUE(Contains(report, "Connect SMTP server failure!")) << report;
    EXPECT_FALSE(Contains(report, "stop success")) << report;
}

// An LDAP bind answer with the given result code, to the request's message id.
std::function<std::string(const std::string&)> LdapBindAnswer(char resultCode) {
    return [resultCode](const std::string& request) {
        char id = request.size() > 4 && request[2] == 0x02 && request[3] == 0x01 ? request[4] : 1;
        return std::string{0x30, 0x0c, 0x02,       0x01, id,   0x61, 0x07,
                           0x0a, 0x01, resultCode, 0x04, 0x00, 0x04, 0x00};
    };
}

TEST_F(ServiceTestsTest, DirectoryTakingTheRootAccountWorks) {
    folder.Write("system.cfg", "<database>\r\n<ldapinfo>\r\n<rootdn>cn=root,dc=example</rootdn>\r\n"
                               "<rootpwd>pw</rootpwd>\r\n</ldapinfo>\r\n</database>\r\n");
    CFakeServer directory("", LdapBindAnswer(0));
    Probe(ClosedPort(), ClosedPort(), directory.Port());
    EXPECT_TRUE(Contains(report, "LDAP port: " + std::to_string(directory.Port()) +
                                     "\r\nConnect LDAP server success!"))
        << report;
    EXPECT_TRUE(questions.empty());
}

TEST_F(ServiceTestsTest, WrongDirectoryPasswordIsNotAForeignServer) {
    folder.Write("system.cfg", "<database>\r\n<ldapinfo>\r\n<rootdn>cn=root,dc=example</rootdn>\r\n"
                               "<rootpwd>old</rootpwd>\r\n</ldapinfo>\r\n</database>\r\n");
    CFakeServer directory("", LdapBindAnswer(49));
    Probe(ClosedPort(), ClosedPort(), directory.Port());
    EXPECT_TRUE(Contains(report, "refused the root password")) << report;
    EXPECT_TRUE(Contains(report, "Connect LDAP server failure!")) << report;
    EXPECT_TRUE(questions.empty());
}

TEST_F(ServiceTestsTest, ForeignDirectoryMovesOurPortOnlyWhenAsked) {
    folder.Write("system.cfg", "<database>\r\n<ldapinfo>\r\n<rootdn>cn=root,dc=example</rootdn>\r\n"
                               "<rootpwd>pw</rootpwd>\r\n</ldapinfo>\r\n</database>\r\n");
    CFakeServer directory("", LdapBindAnswer(1));
    Probe(ClosedPort(), ClosedPort(), directory.Port());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(Contains(questions[0], "The LDAP port has been used by")) << questions[0];
    EXPECT_TRUE(
        Contains(folder.Read("service.cfg"), "<port>" + std::to_string(directory.Port()) + "</port>"));

    questions.clear();
    answer = true;
    Run(Input(), true);
    EXPECT_TRUE(Contains(report, "The LDAP port has been changed to 489!")) << report;
    EXPECT_TRUE(Contains(folder.Read("service.cfg"), "<port>489</port>"));
}

} // namespace

TEST_F(SetupTest, TheBuiltInAdministratorIsMadeOnce) {
    // Installed copies readable by everyone become the owner's; a group's access stays.
    folder.Write("adminuser.cfg", "<database>\r\n<adminuser>\r\n</adminuser>\r\n</database>\r\n");
    folder.Write("userauth.cfg",
                 "<database>\r\n<user>\r\n</user>\r\n<useralias>\r\n</useralias>\r\n</database>\r\n");
    ::chmod((folder.Path() / "adminuser.cfg").c_str(), 0644);
    ::chmod((folder.Path() / "userauth.cfg").c_str(), 0640);
    ASSERT_TRUE(PrepareConfigFiles());
    struct stat st {};
    ASSERT_EQ(0, ::stat((folder.Path() / "adminuser.cfg").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((folder.Path() / "userauth.cfg").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_FALSE(HasAdministrator());
    EXPECT_EQ(0, AddBuiltInAdministrator("Admin-pw1"));
    const std::string file = folder.Read("adminuser.cfg");
    EXPECT_EQ("admin", ItemValue(file, "username"));
    EXPECT_EQ("0", ItemValue(file, "usertype"));
    EXPECT_FALSE(Contains(file, "Admin-pw1")) << file;
    // Any administrator found: nothing changes.
    EXPECT_TRUE(HasAdministrator());
    EXPECT_EQ(1, AddBuiltInAdministrator("other"));
    EXPECT_EQ(file, folder.Read("adminuser.cfg"));

    const std::string longest(64, 'p');
    EXPECT_EQ(0, CheckAdminPassword(longest, longest));
    EXPECT_EQ(MsgPasswordEmpty, CheckAdminPassword("", ""));
    EXPECT_EQ(MsgPasswordsDiffer, CheckAdminPassword("one", "two"));
    EXPECT_EQ(MsgPasswordTooLong, CheckAdminPassword(longest + "p", longest + "p"));
    // Random passwords: 16 characters, never the same twice.
    const std::string first = NewPassword(), second = NewPassword();
    EXPECT_EQ(16u, first.size());
    EXPECT_NE(first, second);
}

TEST_F(SetupTest, TheServersOwnCertificateIsMadeAgainForTheNewDomain) {
    // The server started before there was a domain: its certificate names the host.
    CSslCertManager certs(folder.Path() / "certs");
    ASSERT_TRUE(certs.CreateSelfSignedCert("server", DefaultServerCertRequest("", "mailhost")));
    folder.Write("system.cfg", "<database>\r\n<certificateinfo>\r\n<activecertificatename>server"
                               "</activecertificatename>\r\n</certificateinfo>\r\n</database>\r\n");
    const std::string before = folder.Read("certs/server.crt");
    Run(Input());
    const std::string renewed = folder.Read("certs/server.crt");
    EXPECT_NE(before, renewed);
    EXPECT_TRUE(certs.CheckKeyPair("server"));
    EXPECT_TRUE(Contains(report, "The server's certificate was made again for example.test")) << report;
    // Once it names the domain it stays.
    Run(Input());
    EXPECT_EQ(renewed, folder.Read("certs/server.crt"));
    EXPECT_FALSE(Contains(report, "made again")) << report;
}
