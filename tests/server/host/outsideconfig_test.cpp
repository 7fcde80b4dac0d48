#include "server/outside/outsideconfig.h"

#include <sys/stat.h>

#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "tests/server/host/hostfixture.h"

namespace {

struct AccessCase {
    int control;
    const char* list;
    const char* block;
    bool clean;
};

TEST(WebAccessBlock, FollowsControlAndDropsEntriesThatAreNotAddresses) {
    const AccessCase cases[] = {
        {0, "10.0.0.1", "    Order allow,deny\r\n    Allow from all\r\n", true},
        {1, "10.0.0.1;192.168.",
         "    Order allow,deny\r\n    Allow from all\r\n    Deny from 10.0.0.1 192.168.\r\n", true},
        {1, "", "    Order allow,deny\r\n    Allow from all\r\n", true},
        {2, "", "    Order deny,allow\r\n    Allow from 127.0.0\r\n    Deny from all \r\n", true},
        {2, "10.1.0.0/16;;::1",
         "    Order deny,allow\r\n    Allow from 10.1.0.0/16 ::1\r\n    Deny from all \r\n", true},
        // A line break or a directive in the list never reaches the file.
        {2, "10.0.0.1\r\nLoadModule x;evil host",
         "    Order deny,allow\r\n    Allow from 127.0.0\r\n    Deny from all \r\n", false},
    };
    for (const AccessCase& c : cases) {
        ServiceSettings settings;
        settings.control = c.control;
        settings.accessip = c.list;
        std::string block;
        EXPECT_EQ(MakeWebAccessBlock(settings, block), c.clean) << c.list;
        EXPECT_EQ(block, c.block) << c.control << " " << c.list;
    }
}

TEST(OutsideChecks, AddressesAndDistinguishedNames) {
    for (const char* good : {"127.0.0.1", "10.", "192.168.1", "10.0.0.0/8", "::1", "fe80::/10"})
        EXPECT_TRUE(IsAddressOrPrefix(good)) << good;
    for (const char* bad :
         {"", "300.1.1.1", "1.2.3.4.5", "10.0.0.0/40", "host name", "a.b", "1.2.3.4/", "::1/200"})
        EXPECT_FALSE(IsAddressOrPrefix(bad)) << bad;
    for (const char* good : {"dc=example,dc=com", "cn=Manager,o=Dorvex"})
        EXPECT_TRUE(IsSafeDistinguishedName(good)) << good;
    for (const char* bad : {"", "dc=example\ninclude /etc/shadow", "dc=\"x\"", "not a dn", "dc=x\\"})
        EXPECT_FALSE(IsSafeDistinguishedName(bad)) << bad;
}

class OutsideConfigTest : public ProgramFolderTest {};

TEST_F(OutsideConfigTest, WebServerConfigurationFromTheRecord) {
    UpdateServerNames([](ServerNames& n) { n.bounceMailAddress.clear(); });
    SetPrimaryDomain("");
    ServiceSettings http;
    http.bindip = "0.0.0.0";
    http.port = 6080;
    http.timeout = 300;
    WriteWebServerConf(http);
    std::string conf = Read("http/httpd.conf");
    EXPECT_NE(conf.find("Listen *:6080\r\n"), std::string::npos);
    EXPECT_NE(conf.find("ServerName dorvex\r\n"), std::string::npos);
    EXPECT_NE(conf.find("Timeout 300\r\n"), std::string::npos);
    EXPECT_NE(conf.find("    Allow from all\r\n"), std::string::npos);
    EXPECT_NE(conf.find("DocumentRoot \"" + (folder / "webmail/www").string() + "\""), std::string::npos);
    EXPECT_EQ(conf.find('%' + std::string("BIND")), std::string::npos);

    // A bind address that is not an address never widens or breaks the file.
    http.bindip = "1.2.3.4\r\nListen 0.0.0.0:80";
    SetPrimaryDomain("example.com");
    WriteWebServerConf(http);
    conf = Read("http/httpd.conf");
    EXPECT_NE(conf.find("Listen 127.0.0.1:6080\r\n"), std::string::npos);
    EXPECT_EQ(conf.find("Listen 0.0.0.0:80"), std::string::npos);
    EXPECT_NE(conf.find("ServerAdmin admin@example.com\r\n"), std::string::npos);
    EXPECT_NE(conf.find("ServerName mail.example.com\r\n"), std::string::npos);
}

TEST_F(OutsideConfigTest, LdapConfigurationIsPrivateWithSaltedPassword) {
    LdapSettings ldap{0, "dc=example,dc=com", "cn=Manager,dc=example,dc=com", "s3cret"};
    WriteLdapServerConf(ldap);
    std::string conf = Read("ldap/slapd.conf");
    struct stat st {};
    ASSERT_EQ(stat((folder / "ldap/slapd.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(conf.find("suffix \"dc=example,dc=com\""), std::string::npos);
    EXPECT_NE(conf.find("rootpw {SSHA}"), std::string::npos);
    EXPECT_EQ(conf.find("s3cret"), std::string::npos);
    EXPECT_NE(conf.find("by anonymous auth by * read\r\n"), std::string::npos);
    // The salt is fresh each time.
    WriteLdapServerConf(ldap);
    EXPECT_NE(Read("ldap/slapd.conf"), conf);

    // A DN with a line break, or no password: the old file stays.
    conf = Read("ldap/slapd.conf");
    SystemLog.Open("system.log");
    WriteLdapServerConf({1, "dc=x\r\nrootpw plain", "cn=a", "pw"});
    WriteLdapServerConf({1, "dc=x", "cn=a", ""});
    SystemLog.Close();
    EXPECT_EQ(Read("ldap/slapd.conf"), conf);
    // The kept file is told in the log, with the DN made harmless.
    std::string log = Read("logs/system.log");
    EXPECT_NE(log.find("Error: the LDAP base DN \"dc=x"), std::string::npos) << log;
    EXPECT_NE(log.find("ldap/slapd.conf is kept as it was."), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\nrootpw"), std::string::npos) << log;
}

TEST(SaltedPassword, MatchesTheSshaForm) {
    // base64(SHA-1("secret" + "salt") + "salt")
    EXPECT_EQ(MakeSaltedPasswordHash("secret", "salt"), "{SSHA}gVK8WC9YyFT1gMsQHTGCgT3sSv5zYWx0");
}

TEST_F(OutsideConfigTest, SpamRulesAndCommand) {
    WriteSpamRulesConf("a@example.com;*@friends.org;;bad\r\nrequired_score 99;x@y.z", "");
    std::string rules = Read("SpamAssassin/ruleset/local.cf");
    EXPECT_NE(rules.find(
                  "whitelist_from a@example.com\r\nwhitelist_from *@friends.org\r\nwhitelist_from x@y.z\r\n"),
              std::string::npos);
    EXPECT_EQ(rules.find("required_score 99"), std::string::npos);
    EXPECT_EQ(rules.find("trusted_networks"), std::string::npos);

    WriteSpamBatch();
    std::vector<std::string> command = SpamCheckCommand();
    ASSERT_GE(command.size(), 3u);
    EXPECT_EQ(command[0], "/usr/bin/spamassassin");
    EXPECT_EQ(command[2], (folder / "SpamAssassin").string() + "/ruleset");
}

} // namespace
