#include "common/systemconfig.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/branding.h"
#include "common/digests.h"
#include "common/netinfo.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "tests/common/tempfolder.h"

namespace {

class SystemConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZQ_LOCK_DIR"))
            ::setenv("ZQ_LOCK_DIR", (std::filesystem::temp_directory_path() / "zq-test-locks").c_str(), 1);
        SetProgramFolder(folder.Path());
    }
    // Writes system.cfg with the sections inside database.
    void WriteConfig(std::string_view sections) {
        folder.Write("system.cfg", "<database>\r\n" + std::string(sections) + "</database>\r\n");
    }
    std::string FileText() const { return folder.Read("system.cfg"); }
    TempFolder folder;
};

TEST_F(SystemConfigTest, SmtpOptionsCaseInsensitiveKeysAndAtoi) {
    WriteConfig(
        "<smtpoption>\r\n<option>\r\n<MaxRcptToCount>100</MaxRcptToCount>\r\n<maxhops>30 hops</maxhops>\r\n"
        "<maxhops>31</maxhops>\r\n<maxmessagesize>99999999999</maxmessagesize>\r\n"
        "<sendauth>-1</sendauth>\r\n<vrfyexpn>x1</vrfyexpn>\r\n<relayclient>10.;192.168.1.</relayclient>\r\n"
        "</option>\r\n</smtpoption>\r\n");
    CSystemConfig config;
    SmtpOptionSettings o;
    ASSERT_TRUE(config.GetSmtpOptions(o));
    EXPECT_EQ(o.maxrcpttocount, 100);
    EXPECT_EQ(o.maxhops, 31);
    EXPECT_EQ(o.maxmessagesize, INT32_MAX);
    EXPECT_EQ(o.sendauth, -1);
    EXPECT_EQ(o.vrfyexpn, 0);
    EXPECT_EQ(o.relayclient, "10.;192.168.1.");
    EXPECT_EQ(o.rcpthost, "");
}

TEST_F(SystemConfigTest, GoodEhloDefaultList) {
    std::string builtIn;
    {
        WriteConfig("<smtpoption>\r\n<option>\r\n<goodehlo></goodehlo>\r\n</option>\r\n</smtpoption>\r\n");
        SmtpCheckSettings c;
        ASSERT_TRUE(CSystemConfig().GetSmtpChecks(c));
        builtIn = c.goodehlo;
    }
    auto parts = SplitString(builtIn, ";");
    ASSERT_EQ(parts.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.begin() + 5),
              (std::vector<std::string>{"mail", "smtp", "mx*.", "mta*.", "outbound"}));

    struct Case {
        const char* sections;
        std::string expected;
    } cases[] = {
        {"<smtpoption>\r\n<option>\r\n<goodehlo>a.example;b.example</goodehlo>\r\n</option>\r\n</"
         "smtpoption>\r\n",
         "a.example;b.example"},
        {"<smtpoption>\r\n<option>\r\n<goodehlo>a;out;b</goodehlo>\r\n</option>\r\n</smtpoption>\r\n",
         builtIn},
        {"<smtpoption>\r\n<option/>\r\n</smtpoption>\r\n", builtIn},
        {"<smtpoption>\r\n<relay/>\r\n</smtpoption>\r\n", ""},
        {"<advanced>\r\n<rblsetup>\r\n<rbltype>1</rbltype>\r\n<rbldomain>bl.example</rbldomain>\r\n</"
         "rblsetup>\r\n"
         "</advanced>\r\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        WriteConfig(c.sections);
        SmtpCheckSettings checks;
        ASSERT_TRUE(CSystemConfig().GetSmtpChecks(checks));
        EXPECT_EQ(checks.goodehlo, c.expected);
    }
    SmtpCheckSettings checks;
    ASSERT_TRUE(CSystemConfig().GetSmtpChecks(checks));
    EXPECT_EQ(checks.rbltype, 1); // the blacklist is read without an smtpoption section
    EXPECT_EQ(checks.rbldomain, "bl.example");
}

TEST_F(SystemConfigTest, DeliveryDefaultsApplyOnlyToPresentKeys) {
    WriteConfig(
        "<smtpoption>\r\n<option>\r\n<retryinterval>0</retryinterval>\r\n<queuekeeptime>x</queuekeeptime>\r\n"
        "<remotetimeout>60</remotetimeout>\r\n<bouncemailaddress>" +
        std::string(200, 'b') +
        "</bouncemailaddress>\r\n</option>\r\n<delivery>\r\n<DeliveryMode>2</DeliveryMode>\r\n"
        "</delivery>\r\n</smtpoption>\r\n");
    DeliverySettings d;
    ASSERT_TRUE(CSystemConfig().GetDeliverySettings(d));
    EXPECT_EQ(d.retryinterval, 1800);
    EXPECT_EQ(d.queuekeeptime, 86400);
    EXPECT_EQ(d.mailsignkeeptime, 0); // missing key
    EXPECT_EQ(d.remotetimeout, 60);
    EXPECT_EQ(d.bouncemailaddress, std::string(128, 'b'));
    EXPECT_EQ(d.deliverymode, 2);
}

TEST_F(SystemConfigTest, DomainRoutesOfBothForms) {
    WriteConfig(
        "<smtpoption>\r\n<option>\r\n"
        "<domainhost>old.example:relay.old;bad;p.example:relay.p:2526;;z.example:relay.z:0</domainhost>\r\n"
        "</option>\r\n<domaindelivery>\r\n"
        "<domainhost>a.example:mx.a:2525:0:::bounce@a.example;short</domainhost>\r\n"
        "<domainhost>b.example:mx.b:0:1:user:" +
        EncodeBase64Value("p:w") +
        ":</domainhost>\r\n"
        "<domainhost>c.example:mx.c:587:1:user</domainhost>\r\n"
        "</domaindelivery>\r\n</smtpoption>\r\n");
    std::vector<DomainHostEntry> routes;
    ASSERT_TRUE(CSystemConfig().GetDomainHosts(routes));
    ASSERT_EQ(routes.size(), 6u);
    struct Expected {
        const char* domain;
        const char* host;
        int32_t port;
        int32_t auth;
        const char* user;
        const char* password;
        const char* mailfrom;
    } expected[] = {
        {"old.example", "relay.old", 25, 0, "", "", ""},
        {"p.example", "relay.p", 2526, 0, "", "", ""},
        {"z.example", "relay.z", 25, 0, "", "", ""},
        {"a.example", "mx.a", 2525, 0, "", "", "bounce@a.example"},
        {"b.example", "mx.b", 25, 1, "user", "p:w", ""},
        {"c.example", "mx.c", 587, 0, "", "", ""}, // too few parts for the credentials
    };
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(routes[i].domain, expected[i].domain);
        EXPECT_EQ(routes[i].host, expected[i].host);
        EXPECT_EQ(routes[i].port, expected[i].port);
        EXPECT_EQ(routes[i].requireauth, expected[i].auth);
        EXPECT_EQ(routes[i].username, expected[i].user);
        EXPECT_EQ(routes[i].password, expected[i].password);
        EXPECT_EQ(routes[i].mailfrom, expected[i].mailfrom);
    }
}

TEST_F(SystemConfigTest, HeaderReplaceRulesNeedExactlyFourParts) {
    WriteConfig("<smtpoption>\r\n<option>\r\n<replaceitem>new:old1;;old2:1:0</replaceitem>\r\n"
                "<replaceitem>a:b:1:1:extra</replaceitem>\r\n</option>\r\n<headerreplace>\r\n"
                "<ReplaceItem>::0:1</ReplaceItem>\r\n</headerreplace>\r\n</smtpoption>\r\n");
    std::vector<HeaderReplaceRule> rules;
    ASSERT_TRUE(CSystemConfig().GetHeaderReplaceRules(rules));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].replacement, "new");
    EXPECT_EQ(rules[0].targets, (std::vector<std::string>{"old1", "old2"}));
    EXPECT_EQ(rules[0].forlocal, 1);
    EXPECT_EQ(rules[0].forremote, 0);
    EXPECT_EQ(rules[1].replacement, "");
    EXPECT_TRUE(rules[1].targets.empty());
    EXPECT_EQ(rules[1].forremote, 1);
}

TEST_F(SystemConfigTest, RelayPortAndPassword) {
    struct Case {
        std::string sections;
        int32_t port;
        std::string password;
    } cases[] = {
        {"<smtpoption>\r\n<relay>\r\n<relayusessl>1</relayusessl>\r\n<relayauthpassword>" +
             EncodeBase64Value("s3cr&t") + "</relayauthpassword>\r\n</relay>\r\n</smtpoption>\r\n",
         465, "s3cr&t"},
        {"<smtpoption>\r\n<relay>\r\n<relayusessl>0</relayusessl>\r\n<relayauthpassword>" +
             EncodeBase64("plain") + "</relayauthpassword>\r\n</relay>\r\n</smtpoption>\r\n",
         25, EncodeBase64("plain")},
        {"<smtpoption>\r\n<relay>\r\n<relayserverport>2525</relayserverport>\r\n<relayusessl>1</"
         "relayusessl>\r\n"
         "</relay>\r\n</smtpoption>\r\n",
         2525, ""},
        {"<smtpoption/>\r\n", 25, ""},
        {"<other/>\r\n", 0, ""},
        {"<smtpoption>\r\n<relay>\r\n<relayauthpassword>" + EncodeBase64Value(std::string(80, 'p')) +
             "</relayauthpassword>\r\n</relay>\r\n</smtpoption>\r\n",
         25, std::string(64, 'p')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        WriteConfig(c.sections);
        RelaySettings relay;
        ASSERT_TRUE(CSystemConfig().GetRelaySettings(relay));
        EXPECT_EQ(relay.relayserverport, c.port);
        EXPECT_EQ(relay.relayauthpassword, c.password);
    }
}

TEST_F(SystemConfigTest, EveryReaderFailsWithoutDatabase) {
    folder.Write("system.cfg", "<notdatabase/>\r\n");
    CSystemConfig config;
    SmtpOptionSettings a;
    SmtpCheckSettings b;
    DeliverySettings c;
    std::vector<DomainHostEntry> d;
    std::vector<HeaderReplaceRule> e;
    RelaySettings f;
    DialUpSettings g;
    ProxySettings h;
    ServiceBannerSettings i;
    LogSettings j;
    DirectorySettings k;
    MailTemplateSettings l;
    DnsSettings m;
    AntiVirusSettings n;
    MailBackupSettings o;
    DataBackupSettings p;
    LdapSettings q;
    std::string r = "stale";
    SmsSettings s;
    std::vector<SmsGatewayEntry> t;
    SmsModemSettings u;
    EXPECT_FALSE(config.GetSmtpOptions(a));
    EXPECT_FALSE(config.GetSmtpChecks(b));
    EXPECT_FALSE(config.GetDeliverySettings(c));
    EXPECT_FALSE(config.GetDomainHosts(d));
    EXPECT_FALSE(config.GetHeaderReplaceRules(e));
    EXPECT_FALSE(config.GetRelaySettings(f));
    EXPECT_FALSE(config.GetDialUpSettings(g));
    EXPECT_FALSE(config.GetProxySettings(h));
    EXPECT_FALSE(config.GetServiceBanner(i));
    EXPECT_FALSE(config.GetLogSettings(j));
    EXPECT_FALSE(config.GetDirectories(k));
    EXPECT_FALSE(config.GetMailTemplates(l));
    EXPECT_FALSE(config.GetDnsSettings(m));
    EXPECT_FALSE(config.GetAntiVirusSettings(n));
    EXPECT_FALSE(config.GetMailBackupSettings(o));
    EXPECT_FALSE(config.GetDataBackupSettings(p));
    EXPECT_FALSE(config.SetLastBackupTime(p));
    EXPECT_FALSE(config.GetLdapInfo(q));
    EXPECT_FALSE(config.GetActiveCertificateName(r));
    EXPECT_EQ(r, "");
    EXPECT_FALSE(config.SetActiveCertificateName("x"));
    EXPECT_FALSE(config.GetSmsSettings(s));
    EXPECT_FALSE(config.GetSmsGateways(t));
    EXPECT_FALSE(config.GetSmsModem(u));
    EXPECT_TRUE(m.dnsip.empty());
    EXPECT_EQ(FileText(), "<notdatabase/>\r\n");
}

TEST_F(SystemConfigTest, InternetBannerDirectoriesAndTemplates) {
    WriteConfig("<internet>\r\n<userproxy>1</userproxy>\r\n<proxytype>1</"
                "proxytype>\r\n<proxyhost>socks.example</proxyhost>\r\n"
                "<proxypass>" +
                EncodeBase64Value("pw") + "</proxypass>\r\n<rasline>Line</rasline>\r\n<raspassword>" +
                EncodeBase64Value("ras") +
                "</raspassword>\r\n</internet>\r\n"
                "<advanced>\r\n<parameter>\r\n<servicebanner>" +
                std::string(150, 's') + "</servicebanner>\r\n<reporttoaddr>" + std::string(150, 'r') +
                "</reporttoaddr>\r\n<historylog>7</historylog>\r\n</parameter>\r\n"
                "<directory>\r\n<MailStore>/srv/mail</MailStore>\r\n<logpath>/var/log/zq</logpath>\r\n</"
                "directory>\r\n"
                "<mailtemplate>\r\n<bouncesubject>" +
                EncodeBase64Value("Undelivered: %SUBJECT%") +
                "</bouncesubject>\r\n<bouncecontent>plain &amp; simple</bouncecontent>\r\n"
                "<signrejectsubject>Rejected</signrejectsubject>\r\n</mailtemplate>\r\n</advanced>\r\n");
    CSystemConfig config;
    ProxySettings proxy;
    ASSERT_TRUE(config.GetProxySettings(proxy));
    EXPECT_EQ(proxy.useproxy, 1);
    EXPECT_EQ(proxy.proxytype, 1);
    EXPECT_EQ(proxy.proxyhost, "socks.example");
    EXPECT_EQ(proxy.proxypass, "pw");
    DialUpSettings dial;
    ASSERT_TRUE(config.GetDialUpSettings(dial));
    EXPECT_EQ(dial.rasline, "Line");
    EXPECT_EQ(dial.raspassword, "ras");
    ServiceBannerSettings banner;
    ASSERT_TRUE(config.GetServiceBanner(banner));
    EXPECT_EQ(banner.servicebanner, std::string(128, 's'));
    EXPECT_EQ(banner.reporttoaddr, std::string(127, 'r'));
    LogSettings log;
    ASSERT_TRUE(config.GetLogSettings(log));
    EXPECT_EQ(log.historylog, 7);
    DirectorySettings dirs;
    ASSERT_TRUE(config.GetDirectories(dirs));
    EXPECT_EQ(dirs.mailstore, "/srv/mail");
    EXPECT_EQ(dirs.logpath, "/var/log/zq");
    EXPECT_EQ(dirs.netstore, "");
    MailTemplateSettings mail;
    ASSERT_TRUE(config.GetMailTemplates(mail));
    EXPECT_EQ(mail.bounce.subject, "Undelivered: %SUBJECT%");
    EXPECT_EQ(mail.bounce.content, "plain & simple");
    EXPECT_EQ(mail.signreject.subject, "Rejected");
    EXPECT_EQ(mail.congratulation.subject, "");
}

TEST_F(SystemConfigTest, DnsServersFallBackToTheMachine) {
    const auto machine = SplitString(GetSystemDnsServers(), ";", true);
    struct Case {
        const char* dnssetup;
        std::vector<std::string> expected;
    } cases[] = {
        {"<dnstype>1</dnstype>\r\n<dnsip></dnsip>", machine},
        {"<dnstype>0</dnstype>\r\n<dnsip>192.0.2.1;192.0.2.2</dnsip>", machine},
        {"<dnstype>1</dnstype>\r\n<dnsip>;192.0.2.1;;192.0.2.2;</dnsip>", {"192.0.2.1", "192.0.2.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dnssetup);
        WriteConfig(std::string("<advanced>\r\n<dnssetup>\r\n") + c.dnssetup +
                    "\r\n<rootdns>a.root;b.root</rootdns>\r\n</dnssetup>\r\n</advanced>\r\n");
        DnsSettings dns;
        ASSERT_TRUE(CSystemConfig().GetDnsSettings(dns));
        EXPECT_EQ(dns.dnsip, c.expected);
        EXPECT_EQ(dns.rootdns, (std::vector<std::string>{"a.root", "b.root"}));
    }
}

TEST_F(SystemConfigTest, AntiVirusDefaultsOnlyWithTheSection) {
    WriteConfig("<antivirussetup>\r\n<active>1</active>\r\n<antivirusnotify>0</antivirusnotify>\r\n"
                "<commandline>scan &quot;%s&quot;</commandline>\r\n<exepath>/usr/bin/clamscan</exepath>\r\n"
                "</antivirussetup>\r\n");
    AntiVirusSettings av;
    ASSERT_TRUE(CSystemConfig().GetAntiVirusSettings(av));
    EXPECT_EQ(av.active, 1);
    EXPECT_EQ(av.scanmaxsize, 1024);
    EXPECT_EQ(av.filtermaxsize, 1024);
    EXPECT_EQ(av.antivirusnotify, 0);
    EXPECT_EQ(av.filterattachnotify, 1);
    EXPECT_EQ(av.exepath, "/usr/bin/clamscan");
    EXPECT_EQ(av.commandline, "scan \"%s\"");

    WriteConfig("<other/>\r\n");
    ASSERT_TRUE(CSystemConfig().GetAntiVirusSettings(av));
    EXPECT_EQ(av.scanmaxsize, 0);
    EXPECT_EQ(av.antivirusnotify, 0);
    EXPECT_EQ(av.exepath, "");
}

TEST_F(SystemConfigTest, MailBackupNewFormOverridesOlder) {
    WriteConfig("<advanced>\r\n<parameter>\r\n<enablebackup>1</enablebackup>\r\n<localbackupto>/old/local</"
                "localbackupto>\r\n"
                "<remotebackupto>/old/remote</remotebackupto>\r\n</parameter>\r\n</advanced>\r\n"
                "<backup>\r\n<mailbackup>\r\n<enablemailbackup>0</enablemailbackup>\r\n<localbackupto>/new/"
                "local</localbackupto>\r\n"
                "<backuptofolder>" +
                std::string(40, 'f') +
                "</backuptofolder>\r\n<backupto>2</backupto>\r\n</mailbackup>\r\n"
                "<databackup>\r\n<lastbackuptime>1700000000</lastbackuptime>\r\n<backupfilename>conf</"
                "backupfilename>\r\n"
                "</databackup>\r\n</backup>\r\n");
    CSystemConfig config;
    MailBackupSettings mail;
    ASSERT_TRUE(config.GetMailBackupSettings(mail));
    EXPECT_EQ(mail.enable, 0);
    EXPECT_EQ(mail.localbackup, 1);
    EXPECT_EQ(mail.remotebackup, 1);
    EXPECT_EQ(mail.localfolder, "/new/local");
    EXPECT_EQ(mail.remotefolder, "/old/remote");
    EXPECT_EQ(mail.foldername, std::string(32, 'f'));
    EXPECT_EQ(mail.backupto, 2);
    DataBackupSettings data;
    ASSERT_TRUE(config.GetDataBackupSettings(data));
    EXPECT_EQ(data.lastbackuptime, 1700000000);
    EXPECT_EQ(data.backupfilename, "conf");
}

TEST_F(SystemConfigTest, SetLastBackupTimeWritesIntoTheNewestFile) {
    WriteConfig("<backup>\r\n<databackup>\r\n<backuptype>1</backuptype>\r\n</databackup>\r\n</backup>\r\n");
    CSystemConfig stale;
    // Another writer changes the file after this object loaded it.
    WriteConfig("<backup>\r\n<databackup>\r\n<backuptype>2</backuptype>\r\n</databackup>\r\n</backup>\r\n");
    DataBackupSettings data;
    data.lastbackuptime = 1234;
    ASSERT_TRUE(stale.SetLastBackupTime(data));
    EXPECT_EQ(FileText(),
              "<database>\r\n<backup>\r\n<databackup>\r\n<backuptype>2</backuptype>\r\n"
              "<lastbackuptime>1234</lastbackuptime>\r\n</databackup>\r\n</backup>\r\n</database>\r\n");
    data.lastbackuptime = 99;
    ASSERT_TRUE(CSystemConfig().SetLastBackupTime(data));
    DataBackupSettings read;
    ASSERT_TRUE(CSystemConfig().GetDataBackupSettings(read));
    EXPECT_EQ(read.lastbackuptime, 99);
    EXPECT_EQ(read.backuptype, 2);

    WriteConfig("<backup/>\r\n");
    EXPECT_TRUE(CSystemConfig().SetLastBackupTime(data));
    EXPECT_EQ(FileText(), "<database>\r\n<backup/>\r\n</database>\r\n");
}

TEST_F(SystemConfigTest, LdapInfoGetsDefaultsAndARandomRootPassword) {
    WriteConfig("<ldapinfo>\r\n<basedn></basedn>\r\n<rootdn>cn=admin</rootdn>\r\n<anonymous>1</anonymous>\r\n"
                "<rootpwd></rootpwd>\r\n</ldapinfo>\r\n");
    LdapSettings ldap;
    ASSERT_TRUE(CSystemConfig().GetLdapInfo(ldap));
    EXPECT_EQ(ldap.basedn, ServerBranding().ldapbasedn);
    EXPECT_EQ(ldap.rootdn, "cn=admin");
    EXPECT_EQ(ldap.anonymous, 1);
    EXPECT_EQ(ldap.rootpwd.size(), 32u);
    EXPECT_TRUE(IsDigitsOrAllowed(ldap.rootpwd, "abcdef"));
    EXPECT_NE(FileText().find("<rootpwd>" + ldap.rootpwd + "</rootpwd>"), std::string::npos);
    EXPECT_NE(FileText().find("<basedn>" + ServerBranding().ldapbasedn + "</basedn>"), std::string::npos);

    // Once stored, the values are read back unchanged and nothing is written.
    std::string before = FileText();
    LdapSettings again;
    ASSERT_TRUE(CSystemConfig().GetLdapInfo(again));
    EXPECT_EQ(again.rootpwd, ldap.rootpwd);
    EXPECT_EQ(FileText(), before);

    // A missing section is added whole; another installation gets another password.
    WriteConfig("<smtpoption/>\r\n");
    LdapSettings fresh;
    ASSERT_TRUE(CSystemConfig().GetLdapInfo(fresh));
    EXPECT_EQ(fresh.anonymous, 0);
    EXPECT_EQ(fresh.rootdn, ServerBranding().ldaprootdn);
    EXPECT_NE(fresh.rootpwd, ldap.rootpwd);
    EXPECT_EQ(fresh.rootpwd.size(), 32u);
    std::string text = FileText();
    EXPECT_NE(text.find("<ldapinfo>\r\n<basedn>" + fresh.basedn + "</basedn>\r\n<rootdn>" + fresh.rootdn +
                        "</rootdn>\r\n<anonymous>0</anonymous>\r\n<rootpwd>" + fresh.rootpwd +
                        "</rootpwd>\r\n</ldapinfo>"),
              std::string::npos)
        << text;
    LdapSettings reread;
    ASSERT_TRUE(CSystemConfig().GetLdapInfo(reread));
    EXPECT_EQ(reread.rootpwd, fresh.rootpwd);
}

TEST_F(SystemConfigTest, ActiveCertificateName) {
    WriteConfig("<smtpoption/>\r\n");
    std::string name = "stale";
    ASSERT_TRUE(CSystemConfig().GetActiveCertificateName(name));
    EXPECT_EQ(name, "");
    EXPECT_NE(
        FileText().find(
            "<certificateinfo>\r\n<activecertificatename></activecertificatename>\r\n</certificateinfo>"),
        std::string::npos)
        << FileText();

    ASSERT_TRUE(CSystemConfig().SetActiveCertificateName("R&D <main>"));
    EXPECT_NE(FileText().find("<activecertificatename>R&amp;D &lt;main&gt;</activecertificatename>"),
              std::string::npos);
    ASSERT_TRUE(CSystemConfig().GetActiveCertificateName(name));
    EXPECT_EQ(name, "R&D <main>");

    // Without the section, setting the name creates it.
    WriteConfig("<smtpoption/>\r\n");
    ASSERT_TRUE(CSystemConfig().SetActiveCertificateName("mail.example"));
    ASSERT_TRUE(CSystemConfig().GetActiveCertificateName(name));
    EXPECT_EQ(name, "mail.example");
}

TEST_F(SystemConfigTest, SmsDailyLimitUnderEitherName) {
    // The admin tool writes "messagenum"; older files hold "maximum".
    for (auto [section, expected] : {std::pair{"<messagenum>7</messagenum>", 7},
                                     {"<maximum>9</maximum>", 9},
                                     {"", 0}}) {
        WriteConfig(std::string("<smssetup>\r\n<active>1</active>\r\n") + section + "\r\n</smssetup>\r\n");
        SmsSettings sms;
        ASSERT_TRUE(CSystemConfig().GetSmsSettings(sms));
        EXPECT_EQ(sms.maximum, expected) << section;
    }
}

TEST_F(SystemConfigTest, SmsSettingsGatewaysAndModem) {
    WriteConfig(
        "<smssetup>\r\n<active>1</active>\r\n<mobile>" + std::string(40, '1') + "</mobile>\r\n<msgformat>" +
        EncodeBase64Value("From %FROM%") +
        "</msgformat>\r\n"
        "<item>\r\n<isp>Gateway A</isp>\r\n<port>0</port>\r\n<pass>" +
        EncodeBase64Value("gpw") +
        "</pass>\r\n</item>\r\n<item>\r\n<host>sms.example</host>\r\n</item>\r\n"
        "<modem>\r\n<interface>COM3</interface>\r\n<baudrate>0</baudrate>\r\n</modem>\r\n</smssetup>\r\n");
    CSystemConfig config;
    SmsSettings sms;
    ASSERT_TRUE(config.GetSmsSettings(sms));
    EXPECT_EQ(sms.active, 1);
    EXPECT_EQ(sms.mobile, std::string(31, '1'));
    EXPECT_EQ(sms.msgformat, "From %FROM%");
    std::vector<SmsGatewayEntry> gateways;
    ASSERT_TRUE(config.GetSmsGateways(gateways));
    ASSERT_EQ(gateways.size(), 2u);
    EXPECT_EQ(gateways[0].isp, "Gateway A");
    EXPECT_EQ(gateways[0].port, 80);
    EXPECT_EQ(gateways[0].pass, "gpw");
    EXPECT_EQ(gateways[1].port, 0);
    EXPECT_EQ(gateways[1].host, "sms.example");

    struct Case {
        const char* modem;
        const char* name;
        const char* device;
        int32_t baud;
        int32_t length;
    } cases[] = {
        {"<modem>\r\n<interface>COM3</interface>\r\n<baudrate>0</baudrate>\r\n</modem>", "GSMModem",
         "\\\\.\\COM3", 9600, 0},
        {"<modem>\r\n<interface></interface>\r\n<length>0</length>\r\n</modem>", "GSMModem", "\\\\.\\COM1", 0,
         70},
        {"<modem>\r\n<baudrate>19200</baudrate>\r\n</modem>", "GSMModem", "", 19200, 0},
        {"<other/>", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modem);
        WriteConfig(std::string("<smssetup>\r\n") + c.modem + "\r\n</smssetup>\r\n");
        SmsModemSettings modem;
        ASSERT_TRUE(CSystemConfig().GetSmsModem(modem));
        EXPECT_EQ(modem.name, c.name);
        EXPECT_EQ(modem.devicepath, c.device);
        EXPECT_EQ(modem.baudrate, c.baud);
        EXPECT_EQ(modem.length, c.length);
    }
}

} // namespace
