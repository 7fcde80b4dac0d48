// Settings sections, log files, backups, the mail queue, certificates and the
// status reports through whole admin requests.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "adminfixture.h"
#include "common/branding.h"
#include "common/digests.h"
#include "common/sslcertmanager.h"
#include "common/systemconfig.h"
#include "server/adminsvc/admincommandhandler.h"
#include "server/adminsvc/adminserver.h"
#include "server/adminsvc/adminstats.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/ftp/ftpsession.h"
#include "server/queue/content/contentsettings.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuestatus.h"
#include "server/scheduler/nightlyjobs.h"
#include "server/sms/vexoqueue.h"
#include "server/smtp/smtpsession.h"

namespace fs = std::filesystem;

namespace {

class AdminSettingsTest : public AdminFixture {
  protected:
    void SetUp() override {
        AdminFixture::SetUp();
        UpdateServerNames([this](ServerNames& names) {
            names.queueFolder = m_folder.Path() / "queue";
            names.backupFolder = m_folder.Path() / "backup";
        });
        m_key = Login("root", RootPassword);
        ASSERT_FALSE(m_key.empty());
    }
    // A request whose fields are given as markup.
    std::string Markup(const std::string& command, const std::string& fields) {
        return Send("<protocol>\r\n<command>" + command + "</command>\r\n<cryptkey>" + m_key +
                    "</cryptkey>\r\n" + fields + "</protocol>\r\n");
    }
    std::string Call(const std::string& command,
                     const std::vector<std::pair<std::string, std::string>>& fields = {}) {
        return Send(Request(command, m_key, fields));
    }
    std::string Result(const std::string& command,
                       const std::vector<std::pair<std::string, std::string>>& fields = {}) {
        return Field(Call(command, fields), "result");
    }
    // The decoded text of the first element of that name anywhere in the reply.
    static std::string Deep(const std::string& reply, const std::string& name) {
        size_t start = reply.find("<" + name + ">");
        size_t end = reply.find("</" + name + ">");
        if (start == std::string::npos || end == std::string::npos)
            return "";
        start += name.size() + 2;
        return CXmlDoc::DecodeEntities(reply.substr(start, end - start));
    }
    // The reply without its line ends.
    static std::string Flat(const std::string& reply) {
        std::string flat;
        for (char c : reply)
            if (c != '\r' && c != '\n')
                flat += c;
        return flat;
    }
    std::string m_key;
};

} // namespace

TEST_F(AdminSettingsTest, SmtpOptionsChangeTheirSectionAloneAndKeepHiddenPasswords) {
    m_folder.Write("system.cfg",
                   "<database>\r\n<smtpoption>\r\n<option><maxrcpttocount>5</maxrcpttocount></option>\r\n"
                   "<relay><relayservername>r</relayservername><relayauthpassword>pw</relayauthpassword>"
                   "</relay>\r\n</smtpoption>\r\n<internet><useproxy>1</useproxy></internet>\r\n"
                   "</database>\r\n");
    std::string reply = Call("1081013");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ("5", Deep(reply, "maxrcpttocount"));
    EXPECT_EQ("********", Deep(reply, "relayauthpassword"));

    reply = Markup("1081014", "<option><maxrcpttocount>9</maxrcpttocount></option>\r\n"
                              "<relay><relayservername>r2</relayservername><relayauthpassword>********"
                              "</relayauthpassword></relay>\r\n");
    EXPECT_EQ("success", Field(reply, "result"));
    SmtpOptionSettings options;
    RelaySettings relay;
    CSystemConfig system;
    ASSERT_TRUE(system.GetSmtpOptions(options) && system.GetRelaySettings(relay));
    EXPECT_EQ(9, options.maxrcpttocount);
    EXPECT_EQ("r2", relay.relayservername);
    EXPECT_EQ("pw", relay.relayauthpassword);
    EXPECT_NE(std::string::npos,
              m_folder.Read("system.cfg").find("<internet><useproxy>1</useproxy></internet>"));
    EXPECT_EQ("The command is invalid!", Result("10813"));
}

// The queue's worker and per-host counts take a whole number from 1 to 100; any other is
// refused and leaves the stored value.
TEST_F(AdminSettingsTest, DeliveryThreadsAndConnectionsPerHostAreCountsFromOneToAHundred) {
    m_folder.Write("system.cfg", "<database>\r\n<smtpoption/>\r\n</database>\r\n");
    for (const char* key : {"deliverythreads", "maxconnectsperhost"}) {
        for (const char* value : {"abc", "-5", "0", "1000", "101", "2.5"}) {
            std::string markup = std::string("<option><") + key + ">" + value + "</" + key + "></option>";
            EXPECT_EQ("failure", Field(Markup("1081014", markup), "result")) << key << "=" << value;
            EXPECT_EQ(std::string::npos, m_folder.Read("system.cfg").find(key)) << key << "=" << value;
        }
        for (const char* value : {"1", "100"}) {
            std::string markup = std::string("<option><") + key + ">" + value + "</" + key + "></option>";
            EXPECT_EQ("success", Field(Markup("1081014", markup), "result")) << key << "=" << value;
        }
    }
}

TEST_F(AdminSettingsTest, LogFilesAreReadListedEmptiedAndDeletedByBareNamesOnly) {
    const std::string text = "line one\r\n</content></protocol><x>&amp; \"two\"\r\n";
    m_folder.Write("logs/smtp.log", text);
    m_folder.Write("logs/smtp.log.1", "old");
    m_folder.Write("logs/.smtp.hidden", "h");
    fs::create_directories(m_folder.Path() / "logs/smtpdir");
    fs::create_symlink(m_folder.Path() / "adminuser.cfg", m_folder.Path() / "logs/link.log");

    // The contents come back whole, however they look.
    std::string reply = Call("1171013", {{"filename", "smtp.log"}});
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(reply));
    EXPECT_EQ(text, Deep(reply, "content"));
    reply = Call("1171015", {{"filename", "smtp"}});
    EXPECT_EQ("smtp.log;smtp.log.1;smtpdir", Deep(reply, "backupfilelist"));
    EXPECT_EQ("", Deep(reply, "content"));

    for (const char* name :
         {"../adminuser.cfg", "smtpdir/../../adminuser.cfg", "/etc/passwd", ".smtp.hidden"}) {
        reply = Call("1171013", {{"filename", name}});
        EXPECT_EQ("failure", Field(reply, "result")) << name;
        EXPECT_EQ("", Deep(reply, "content")) << name;
        EXPECT_EQ("failure", Result("1171111", {{"filename", name}})) << name;
    }
    EXPECT_TRUE(fs::exists(m_folder.Path() / "adminuser.cfg"));
    // A link is not followed.
    EXPECT_EQ("", Deep(Call("1171013", {{"filename", "link.log"}}), "content"));
    EXPECT_EQ("", Deep(Call("1171013", {{"filename", "missing.log"}}), "content"));

    EXPECT_EQ("success", Result("1171116", {{"filename", "smtp.log"}}));
    EXPECT_EQ(0u, fs::file_size(m_folder.Path() / "logs/smtp.log"));
    EXPECT_EQ("success", Result("1171111", {{"filename", "smtp.log.1"}}));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "logs/smtp.log.1"));
    EXPECT_EQ("failure", Result("1171111", {{"filename", "smtp.log.1"}}));
    EXPECT_EQ("failure", Result("1171111", {{"filename", "smtpdir"}}));
    EXPECT_EQ("failure", Result("1171111"));
    // The session key never reaches the admin log.
    EXPECT_EQ(std::string::npos, AdminLogText().find(m_key));
}

TEST_F(AdminSettingsTest, MailQueueIsListedReadAndCleaned) {
    fs::path queue = m_folder.Path() / "queue";
    ASSERT_TRUE(CreateQueueFolders(queue));
    auto queueMessages = [&](int count) {
        for (const char* sub : {"status", "header", "msg"})
            for (const auto& entry : fs::directory_iterator(queue / sub))
                fs::remove(entry.path());
        for (int i = 0; i < count; ++i) {
            // Queue ids as the queue names them.
            std::string id = std::to_string(1000000 + i) + ".42.7,S=42";
            QueueEnvelope envelope;
            envelope.mailFrom = "from@example.test";
            envelope.recipients = {"a@main.com", "b@main.com"};
            m_folder.Write(fs::path("queue/status") / id,
                           FormatStatusFile(id, 1000 + i, 42, envelope, {true, true}));
            m_folder.Write(fs::path("queue/header") / id, "Subject: </protocol>\r\n");
            m_folder.Write(fs::path("queue/msg") / id, "body & more\r\n.\r\n");
        }
    };
    queueMessages(400);
    std::string reply = Call("12015");
    EXPECT_EQ("1", Field(reply, "overfull"));
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(reply));
    doc.FindElem("protocol");
    doc.FindChildElem("mailqueue");
    doc.IntoElem();
    int items = 0;
    while (doc.FindChildElem("item"))
        ++items;
    EXPECT_EQ(302, items);
    queueMessages(301);
    reply = Call("12015");
    EXPECT_EQ("0", Field(reply, "overfull"));
    EXPECT_EQ("1000000.42.7,S=42", Deep(reply, "mailid"));
    EXPECT_EQ("1000", Deep(reply, "createtime"));
    EXPECT_EQ("a@main.com; b@main.com", Deep(reply, "rcptto"));

    EXPECT_EQ("Subject: </protocol>\r\nbody & more\r\n.\r\n",
              Deep(Call("12013", {{"mailid", "1000001.42.7,S=42"}}), "content"));
    EXPECT_EQ("", Deep(Call("12013", {{"mailid", "../system.cfg"}}), "content"));

    EXPECT_EQ("success", Result("12011", {{"mailid", "1000001.42.7,S=42"}}));
    for (const char* sub : {"status", "header", "msg"})
        EXPECT_FALSE(fs::exists(queue / sub / "1000001.42.7,S=42"));
    EXPECT_EQ("failure", Result("12011", {{"mailid", "1000001.42.7,S=42"}}));
    EXPECT_EQ("failure", Result("12011", {{"mailid", "../status/1000002.42.7,S=42"}}));
    EXPECT_EQ("failure", Result("12011"));
    // A message in delivery is left alone.
    ASSERT_TRUE(TryClaimQueueMessage(queue / "status" / "1000002.42.7,S=42"));
    EXPECT_EQ("failure", Result("12011", {{"mailid", "1000002.42.7,S=42"}}));
    EXPECT_EQ("failure", Result("12016"));
    ReleaseQueueMessage(queue / "status" / "1000002.42.7,S=42");
    EXPECT_TRUE(fs::exists(queue / "status" / "1000002.42.7,S=42"));
    EXPECT_EQ("success", Result("12016"));
    EXPECT_TRUE(fs::is_empty(queue / "status"));
    EXPECT_TRUE(fs::is_empty(queue / "msg"));
}

TEST_F(AdminSettingsTest, BackupsAreMadeAndOnlyListedNamesTouched) {
    m_folder.Write("system.cfg", "<database>\r\n<smtpoption/>\r\n</database>\r\n");
    // Without a backup section: an empty one is added.
    std::string reply = Call("11513");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_NE(std::string::npos, m_folder.Read("system.cfg").find("<backup"));

    reply = Call("11510", {{"backuptype", "0"}, {"backupfilename", "%Y%m%d-cfg"}});
    EXPECT_EQ("success", Field(reply, "result"));
    std::string list = Field(reply, "backupfilelist");
    size_t end = list.find("_conf.zip");
    ASSERT_NE(std::string::npos, end);
    std::string name = list.substr(0, end + 9);

    for (const char* format : {"../x%Y", "%c", "a b", "%Y/%m"}) {
        reply = Call("11510", {{"backupfilename", format}});
        EXPECT_EQ("failure", Field(reply, "result")) << format;
        EXPECT_EQ(list, Field(reply, "backupfilelist"));
    }
    EXPECT_EQ("failure", Result("11511", {{"backupfilename", "../system.cfg"}}));
    EXPECT_EQ("failure", Result("11512", {{"backupfilename", "../system.cfg"}}));
    EXPECT_TRUE(fs::exists(m_folder.Path() / "system.cfg"));

    EXPECT_EQ(
        "failure",
        Field(Markup("11514", "<databackup><backupfilename>../%Y</backupfilename></databackup>"), "result"));
    EXPECT_EQ("success", Field(Markup("11514", "<databackup><backupfilename>%Y%m%d</backupfilename>"
                                               "<enabledatabackup>1</enabledatabackup></databackup>"),
                               "result"));
    reply = Call("11513");
    EXPECT_NE(std::string::npos, reply.find("<backupfilelist>" + name));

    EXPECT_EQ("success", Result("11511", {{"backupfilename", name}}));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "backup" / name));
}

// The SHA-256 digest of a PEM certificate file in hexadecimal, "" when it cannot be read.
std::string CertificateDigest(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = cert && X509_digest(cert, EVP_sha256(), digest, &length) == 1;
    X509_free(cert);
    return ok ? ToHex(std::string_view(reinterpret_cast<char*>(digest), length)) : std::string();
}

TEST_F(AdminSettingsTest, CertificatesAreCreatedChosenExportedAndDeleted) {
    m_folder.Write("system.cfg", "<database>\r\n<smtpoption/>\r\n</database>\r\n");
    const std::vector<std::pair<std::string, std::string>> server = {
        {"type", "1"}, {"catype", "0"}, {"country", "US"}, {"cn", "mail.example.test;DNS:alt.example.test"}};
    EXPECT_EQ("success", Result("12810", server));
    EXPECT_TRUE(fs::exists(m_folder.Path() / "certs/server.crt"));
    EXPECT_EQ("The attributes of certificate or request is invalid!",
              Result("12810", {{"type", "1"}, {"catype", "1"}, {"country", "US"}, {"cn", "Ann"}}));
    EXPECT_EQ("The attributes of certificate or request is invalid!",
              Result("12810", {{"type", "2"}, {"country", "US"}, {"cn", "x"}}));
    const std::vector<std::pair<std::string, std::string>> personal = {
        {"type", "1"}, {"catype", "1"}, {"country", "US"}, {"cn", "Ann"}, {"email", "ann@example.test"}};
    EXPECT_EQ("success", Result("12810", personal));
    EXPECT_EQ("Certificate or request too many or the same certificate or request exists!",
              Result("12810", personal));
    // A request of a server entry takes the next free name.
    EXPECT_EQ("success", Result("12810", {{"type", "0"}, {"country", "DE"}, {"cn", "next.example.test"}}));
    EXPECT_TRUE(fs::exists(m_folder.Path() / "certs/server1.csr"));

    std::string reply = Call("12815");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_NE(std::string::npos, reply.find("<name>ann@example.test</name>"));
    EXPECT_NE(std::string::npos, Flat(reply).find("<name>server1</name><type>0</type>"));

    // The services switch at once; the reply says so with the fingerprint a TLS peer will see.
    reply = Call("12819", {{"name", "server"}});
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ("1", Field(reply, "applied"));
    EXPECT_EQ(CertificateDigest(m_folder.Path() / "certs/server.crt"), Field(reply, "fingerprint"));
    std::string active;
    CSystemConfig().GetActiveCertificateName(active);
    EXPECT_EQ("server", active);
    EXPECT_EQ("The certificate and private key aren't match or the request name is invalid!",
              Result("12819", {{"name", "server1"}}));

    reply = Call("12821", {{"name", "server"}, {"exporttype", "2"}});
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ(m_folder.Read("certs/server.key"), Field(reply, "content"));
    EXPECT_EQ(m_folder.Read("certs/server.crt"), Field(Call("12813", {{"name", "server"}}), "content"));
    EXPECT_EQ(m_folder.Read("certs/server1.csr"), Field(Call("12813", {{"name", "server1"}}), "content"));
    for (const char* name : {"../system", "", "missing"}) {
        EXPECT_EQ("The name of certificate or request is invalid!",
                  Result("12821", {{"name", name}, {"exporttype", "1"}}));
        EXPECT_EQ("The name of certificate or request is invalid!", Result("12813", {{"name", name}}));
    }

    // An import whose key does not belong to the certificate leaves nothing.
    const std::string serverCert = m_folder.Read("certs/server.crt");
    const std::string otherKey = m_folder.Read("certs/ann@example.test.key");
    EXPECT_EQ("The certificate and private key aren't match or the request name is invalid!",
              Result("12820", {{"importtype", "1"},
                               {"catype", "1"},
                               {"email", "bob@example.test"},
                               {"cert", serverCert},
                               {"key", otherKey}}));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "certs/bob@example.test.key"));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "certs/bob@example.test.crt"));

    // The answer to the pending request turns it into a certificate.
    TempFolder signer;
    fs::copy_file(m_folder.Path() / "certs/server1.key", signer.Path() / "s.key");
    SslCertRequest request;
    request.country = "DE";
    request.commonName = "next.example.test";
    ASSERT_TRUE(CSslCertManager(signer.Path()).CreateSelfSignedCert("s", request));
    EXPECT_EQ("The certificate and private key aren't match or the request name is invalid!",
              Result("12820", {{"importtype", "0"}, {"name", "server1"}, {"cert", serverCert}}));
    EXPECT_TRUE(fs::exists(m_folder.Path() / "certs/server1.csr"));
    EXPECT_EQ("success",
              Result("12820", {{"importtype", "0"}, {"name", "server1"}, {"cert", signer.Read("s.crt")}}));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "certs/server1.csr"));
    EXPECT_NE(std::string::npos, Flat(Call("12815")).find("<name>server1</name><type>1</type>"));

    // The certificate in use stays.
    EXPECT_EQ("success",
              Field(Markup("12811", "<item>server</item><item>ann@example.test</item>"), "result"));
    EXPECT_TRUE(fs::exists(m_folder.Path() / "certs/server.crt"));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "certs/ann@example.test.crt"));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "certs/ann@example.test.key"));
}

TEST_F(AdminSettingsTest, AdvancedSettingsCompleteTemplatesAndApplyFolders) {
    m_folder.Write(
        "system.cfg",
        "<database>\r\n<advanced>\r\n<mailtemplate><warningsubject></warningsubject>"
        "<bouncecontent>{BASE64}eA==</bouncecontent></mailtemplate>\r\n"
        "<parameter><servicebanner>old</servicebanner></parameter>\r\n</advanced>\r\n"
        "<ldapinfo><basedn>dc=x</basedn><rootpwd>ldapsecret</rootpwd></ldapinfo>\r\n</database>\r\n");
    std::string reply = Call("1181013");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ("{BASE64}" + EncodeBase64("failure notice"), Deep(reply, "bouncesubject"));
    EXPECT_EQ("{BASE64}" + EncodeBase64("quota warning"), Deep(reply, "warningsubject"));
    EXPECT_EQ("{BASE64}eA==", Deep(reply, "bouncecontent"));
    EXPECT_EQ("dc=x", Deep(reply, "basedn"));
    EXPECT_EQ(std::string::npos, reply.find("ldapsecret"));

    // Folders must be absolute and are never cut.
    const std::string before = m_folder.Read("system.cfg");
    for (const std::string& path : {std::string("relative/logs"), "/" + std::string(300, 'a')}) {
        reply = Markup("1181014", "<directory><logpath>" + path + "</logpath></directory>");
        EXPECT_EQ("failure", Field(reply, "result"));
        EXPECT_EQ(before, m_folder.Read("system.cfg"));
    }
    fs::path logs = m_folder.Path() / "newlogs";
    reply = Markup("1181014", "<directory><logpath>" + logs.string() +
                                  "</logpath></directory>"
                                  "<parameter><servicebanner></servicebanner></parameter>"
                                  "<ldapinfo><basedn>dc=y</basedn><rootpwd>********</rootpwd></ldapinfo>");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(logs, GetLogFolder());
    EXPECT_EQ(GetServerNames().hostName + " " + ServerBranding().systemname, GetServerNames().serviceBanner);
    EXPECT_EQ(GetServerNames().serviceBanner, SmtpListener().GetServerName());
    std::string file = m_folder.Read("system.cfg");
    EXPECT_NE(std::string::npos, file.find("<basedn>dc=y</basedn>"));
    EXPECT_NE(std::string::npos, file.find("<rootpwd>ldapsecret</rootpwd>"));
    EXPECT_EQ(file.find("<ldapinfo>"), file.rfind("<ldapinfo>"));
    SetLogFolder(m_folder.Path() / "logs");
}

TEST_F(AdminSettingsTest, RuleListsTidyTheirSections) {
    m_folder.Write("monitor.cfg",
                   "<database>\r\n<stakeout><adminmailbox>boss</adminmailbox>"
                   "<item><monitorid>1</monitorid><name>r</name></item></stakeout>\r\n</database>\r\n");
    std::string reply = Call("1181115");
    EXPECT_NE(std::string::npos, reply.find("<monitorid>1</monitorid>"));
    std::string file = m_folder.Read("monitor.cfg");
    EXPECT_EQ(std::string::npos, file.find("boss"));
    EXPECT_NE(std::string::npos, file.find("<monitorid>1</monitorid>"));
    EXPECT_EQ("success", Field(Call("1181215"), "result"));
    EXPECT_NE(std::string::npos, m_folder.Read("monitor.cfg").find("mailsign"));
    EXPECT_EQ("success", Result("1181210", {{"mailsignid", "7"}, {"name", "s"}}));
    EXPECT_EQ("s", Deep(Call("1181213", {{"mailsignid", "7"}}), "name"));
    EXPECT_EQ("The command is invalid!", Result("1181114"));
}

TEST_F(AdminSettingsTest, LanguageStatusAndDnsCache) {
    EXPECT_EQ("success", Result("12314", {{"language", "german"}}));
    EXPECT_EQ("german", GetServerNames().languageName);
    for (const char* bad : {"", "../x", "a/b"})
        EXPECT_EQ("failure", Result("12314", {{"language", bad}})) << bad;

    std::string reply = Call("11615");
    EXPECT_EQ("success", Field(reply, "result"));
    for (const char* name : {"memorytotal", "memoryfree", "systemdisktotal", "systemdiskfree",
                             "mailstoredisktotal", "mailstorediskfree"})
        EXPECT_FALSE(Field(reply, name).empty()) << name;

    m_folder.Write("dnscache.cfg",
                   "<database>\r\n<dnslist><item><name>x</name></item></dnslist>\r\n</database>\r\n");
    EXPECT_EQ("success", Result("1181018"));
    EXPECT_EQ(std::string::npos, m_folder.Read("dnscache.cfg").find("<item>"));
}

TEST(AdminStatusSizeTest, SizesAreWrittenAsTheToolShowsThem) {
    EXPECT_EQ("3072MB", FormatMemorySize(3ull << 30));
    EXPECT_EQ("1MB", FormatMemorySize(1572864));
    EXPECT_EQ("1KB", FormatMemorySize(2047));
    EXPECT_EQ("100B", FormatMemorySize(100));
    EXPECT_EQ("1.50GB", FormatDiskSize(1536.0 * 1048576));
    EXPECT_EQ("2.00MB", FormatDiskSize(2097152));
    EXPECT_EQ("1.50KB", FormatDiskSize(1536));
    EXPECT_EQ("512B", FormatDiskSize(512));
}

namespace {

// The counter of one service element of a report.
std::uint64_t Counter(const std::string& report, const std::string& service, const std::string& name) {
    size_t start = report.find("\t<" + service + ">\r\n");
    size_t at = report.find("<" + name + ">", start);
    if (start == std::string::npos || at == std::string::npos)
        return ~0ull;
    return std::stoull(report.substr(at + name.size() + 2));
}

} // namespace

TEST_F(AdminSettingsTest, StatisticsReportCountsAndResets) {
    BuildStatisticsReport(true);
    SmtpListener().CountConnection(true);
    FtpListener().CountConnection(true);
    ChangeQueueStatistics([](QueueStatistics&, DeliveryStatistics& d) {
        ++d.deliverytotal;
        d.deliverybytes += 1234;
    });
    std::string report = BuildStatisticsReport(false);
    EXPECT_TRUE(report.starts_with("<item utime=\""));
    EXPECT_TRUE(report.ends_with("\t</delivery>\r\n</item>\r\n"));
    EXPECT_NE(std::string::npos, report.find("\t<smtp>\r\n\t\t<connecttotal>1</connecttotal>\r\n"));
    EXPECT_NE(std::string::npos, report.find("\t\t<deliverybytes>1234</deliverybytes>\r\n"));
    EXPECT_EQ(1u, Counter(report, "ftp", "connecttotal"));
    EXPECT_EQ(0u, Counter(report, "ftp", "retrfiletotal"));
    EXPECT_EQ(1u, Counter(report, "delivery", "deliverytotal"));

    std::string reply = Call("12113", {{"parament", "1"}});
    EXPECT_NE(std::string::npos, Flat(reply).find("<content><item utime="));
    EXPECT_EQ(1u, Counter(BuildStatisticsReport(false), "smtp", "connecttotal"));

    // The nightly reset, reaching the services through the registry, leaves the FTP counters alone.
    ResetServiceStatistics();
    report = BuildStatisticsReport(false);
    EXPECT_EQ(0u, Counter(report, "smtp", "connecttotal"));
    EXPECT_EQ(0u, Counter(report, "delivery", "deliverytotal"));
    EXPECT_EQ(0u, Counter(report, "admin", "connecttotal"));
    EXPECT_EQ(1u, Counter(report, "ftp", "connecttotal"));
    EXPECT_EQ(1u, Counter(BuildStatisticsReport(true), "ftp", "connecttotal"));
    EXPECT_EQ(0u, Counter(BuildStatisticsReport(false), "ftp", "connecttotal"));
}

TEST(AdminStatisticsTest, ReportsWithResetLoseNoCount) {
    BuildStatisticsReport(true);
    constexpr int Threads = 4, PerThread = 20000;
    std::atomic<bool> done{false};
    std::uint64_t reported = 0;
    std::thread reporter([&] {
        while (!done.load())
            reported += Counter(BuildStatisticsReport(true), "smtp", "connecttotal");
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < PerThread; ++i)
                SmtpListener().CountConnection(true);
        });
    for (std::thread& worker : workers)
        worker.join();
    done = true;
    reporter.join();
    reported += Counter(BuildStatisticsReport(true), "smtp", "connecttotal");
    EXPECT_EQ(static_cast<std::uint64_t>(Threads) * PerThread, reported);
}

TEST_F(AdminSettingsTest, SmsQueueIsListedAndCleaned) {
    fs::path folder = m_folder.Path() / "queue" / "vexo";
    fs::create_directories(folder);
    std::string first = WriteVexoQueueFile(folder, "ann", "+100", "hello </protocol>");
    std::string second = WriteVexoQueueFile(folder, "bob", "+200", "again");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::string reply = Call("13115");
    EXPECT_EQ("0", Field(reply, "overfull"));
    EXPECT_NE(std::string::npos, reply.find("<vexoid>" + first + "</vexoid>"));
    EXPECT_NE(std::string::npos, reply.find("<sendto>+200</sendto>"));
    EXPECT_EQ("success", Result("13111", {{"vexoid", first}}));
    EXPECT_FALSE(fs::exists(folder / first));
    for (const char* bad : {"", "../../system.cfg"})
        EXPECT_EQ("failure", Result("13111", {{"vexoid", bad}})) << bad;
    EXPECT_EQ("success", Result("13116"));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(AdminSettingsTest, SetUpSectionsMoveWholeAndScannersAreChecked) {
    m_folder.Write("system.cfg", "<database>\r\n<smtpoption/>\r\n</database>\r\n");
    m_folder.Write("antivirus.cfg",
                   "<database>\r\n<antivirusengine><item>e1</item></antivirusengine>\r\n"
                   "<attachfilefilter><item>f1</item></attachfilefilter>\r\n</database>\r\n");
    m_folder.Write("smssetup.cfg", "<database>\r\n<smscgisetup><item><isp>x</isp></item></smscgisetup>\r\n"
                                   "</database>\r\n");
    // A fresh system.cfg gets the default sections.
    std::string reply = Call("12513");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ("1", Deep(reply, "notifysender"));
    EXPECT_NE(std::string::npos, reply.find("<antivirusengine>"));
    EXPECT_NE(std::string::npos, m_folder.Read("system.cfg").find("<antivirussetup>"));
    reply = Call("12713");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_NE(std::string::npos, reply.find("<smscgisetup>"));
    EXPECT_NE(std::string::npos, m_folder.Read("system.cfg").find("<smssetup>"));

    // Only the engine: the attachment filter goes.
    EXPECT_EQ("success",
              Field(Markup("12514", "<antivirusengine><item>e2</item></antivirusengine>"), "result"));
    std::string file = m_folder.Read("antivirus.cfg");
    EXPECT_NE(std::string::npos, file.find("e2"));
    EXPECT_EQ(std::string::npos, file.find("attachfilefilter"));
    EXPECT_EQ("failure",
              Field(Markup("12514", "<attachfilefilter><item>f2</item></attachfilefilter>"), "result"));
    EXPECT_EQ("success",
              Field(Markup("12514",
                           "<antivirussetup><active>1</active><exepath>/bin/true</exepath></antivirussetup>"),
                    "result"));
    EXPECT_NE(std::string::npos, m_folder.Read("system.cfg").find("<exepath>/bin/true</exepath>"));
    // What the queue reads for the next message, not only from its next scan.
    EXPECT_EQ(1, GetSystemSettings().antiVirus.active);
    EXPECT_EQ("/bin/true", GetSystemSettings().antiVirus.exepath);

    EXPECT_EQ("success",
              Field(Markup("12714", "<smssetup><active>1</active><mobile>+1</mobile></smssetup>"), "result"));
    file = m_folder.Read("system.cfg");
    EXPECT_NE(std::string::npos, file.find("<mobile>+1</mobile>"));
    EXPECT_EQ(file.find("<smssetup>"), file.rfind("<smssetup>"));
    EXPECT_EQ("failure", Result("12714"));
}

// The scanner must be a program file given by its full path: a refusal says what is wanted. A
// scanner switched on or changed that cannot pass a clean message is saved, and the reply and
// the system log say that mail will wait; one that passes it, or a save that changes nothing of
// the scanner, says nothing more.
TEST_F(AdminSettingsTest, AScannerPathIsRefusedWithWhatIsWantedAndAScannerThatCannotScanIsReported) {
    m_folder.Write("system.cfg", "<database>\r\n<smtpoption/>\r\n</database>\r\n");
    m_folder.Write("antivirus.cfg", "<database>\r\n</database>\r\n");
    for (const char* folder : {"temp", "header", "msg"})
        fs::create_directories(m_folder.Path() / "queue" / folder);
    SystemLog.Open("system.log");
    auto setup = [&](const std::string& exepath, const std::string& active = "1") {
        return Markup("12514", "<antivirussetup><active>" + active +
                                   "</active><usetype>0</usetype><exepath>" + exepath +
                                   "</exepath><commandline>%TEMPDIR%</commandline></antivirussetup>");
    };
    const std::string folder = m_folder.Path().string();
    const std::pair<std::string, std::string> refused[] = {
        {folder, "the anti-virus program " + folder + " is a folder: set the scanner program itself"},
        {"clamscan", "the anti-virus program clamscan is not a full path"},
        {"/nonexistent/scan", "the anti-virus program /nonexistent/scan does not exist"},
        {"/etc/passwd", "the anti-virus program /etc/passwd is not a program file this server may run"},
    };
    for (const auto& [path, wanted] : refused) {
        std::string result = Field(setup(path), "result");
        EXPECT_EQ(0u, result.find(wanted)) << result;
        EXPECT_NE(std::string::npos, result.find("such as /usr/bin/clamscan")) << result;
        EXPECT_EQ(std::string::npos, m_folder.Read("system.cfg").find("<antivirussetup>")) << path;
    }

    m_folder.Write("noscan", "#!/bin/sh\necho 'LibClamAV Error: cli_loaddbdir(): No supported database files "
                             "found in /var/lib/clamav' >&2\nexit 2\n");
    m_folder.Write("scan", "#!/bin/sh\nexit 0\n");
    fs::permissions(m_folder.Path() / "noscan", fs::perms::owner_all);
    fs::permissions(m_folder.Path() / "scan", fs::perms::owner_all);
    const std::string noscan = (m_folder.Path() / "noscan").string();
    std::string reply = setup(noscan);
    EXPECT_EQ("success", Field(reply, "result"));
    const std::string warning = Field(reply, "warning");
    EXPECT_EQ(0u,
              warning.find("The settings are saved, but the anti-virus scanner cannot scan a clean test "
                           "message, so mail will wait unscanned: anti-virus program failed (exit code 2)"))
        << warning;
    EXPECT_NE(std::string::npos, warning.find("No supported database files")) << warning;
    EXPECT_NE(std::string::npos, m_folder.Read("system.cfg").find("<exepath>" + noscan + "</exepath>"));
    EXPECT_NE(std::string::npos, m_folder.Read("logs/system.log").find("cannot scan a clean test message"));
    // Saved again as it is: no new trial.
    reply = setup(noscan);
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ("", Field(reply, "warning"));
    // A scanner that passes the clean message, and scanning switched off.
    for (const auto& [path, active] :
         {std::pair{m_folder.Path() / "scan", "1"}, {m_folder.Path() / "noscan", "0"}}) {
        reply = setup(path.string(), active);
        EXPECT_EQ("success", Field(reply, "result")) << path;
        EXPECT_EQ("", Field(reply, "warning")) << path;
    }
    SystemLog.Close();
}

// A modem's test message only waits in the queue: the reply says so, names the device and
// tells whether it opens. The setup lists only serial devices, never a stored secret.
TEST_F(AdminSettingsTest, TheModemTestSaysQueuedAndWhetherTheDeviceOpened) {
    int master = -1, slave = -1;
    char terminal[256] = {};
    ASSERT_EQ(0, ::openpty(&master, &slave, terminal, nullptr, nullptr));
    fs::create_directories(m_folder.Path() / "queue" / "vexo");
    m_folder.Write("smssetup.cfg", "<database>\r\n<smscgisetup></smscgisetup>\r\n</database>\r\n");
    const std::string missing = (m_folder.Path() / "ttyUSB9").string();
    const struct {
        std::string device;
        const char* opened;
    } cases[] = {{terminal, "1"}, {missing, "0"}};
    for (const auto& c : cases) {
        m_folder.Write("system.cfg", "<database>\r\n<smssetup><active>1</active><usetype>1</usetype><mobile>"
                                     "+4912345</mobile><modem><interface>" +
                                         c.device + "</interface></modem></smssetup>\r\n</database>\r\n");
        const std::string reply = Call("12716");
        EXPECT_EQ("success", Field(reply, "result")) << reply;
        EXPECT_EQ("1", Field(reply, "queued")) << reply;
        EXPECT_EQ(c.device, Field(reply, "device")) << reply;
        EXPECT_EQ(c.opened, Field(reply, "deviceopened")) << reply;
        EXPECT_EQ(*c.opened == '0', !Field(reply, "deviceerror").empty()) << reply;
    }
    std::vector<VexoQueueStatus> queued;
    ListVexoQueue(m_folder.Path() / "queue" / "vexo", queued);
    ASSERT_EQ(2u, queued.size());
    EXPECT_EQ("+4912345", queued[0].sendto);
    const std::string setup = Call("12713");
    EXPECT_NE(std::string::npos, setup.find("<serialdevices>")) << setup;
    ::close(slave);
    ::close(master);
}

TEST_F(AdminSettingsTest, SmsGatewayPasswordsStayOnTheServer) {
    m_folder.Write("system.cfg",
                   "<database>\r\n<smssetup><active>1</active><item><ispname>P</ispname><user>u1</user>"
                   "<pass>{BASE64}czE=</pass></item><item><ispname>P</ispname><user>u2</user><pass>"
                   "{BASE64}czI=</pass></item></smssetup>\r\n</database>\r\n");
    m_folder.Write("smssetup.cfg", "<database>\r\n<smscgisetup></smscgisetup>\r\n</database>\r\n");
    const std::string reply = Call("12713");
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ(std::string::npos, reply.find("czE=")) << reply;
    EXPECT_EQ(std::string::npos, reply.find("czI=")) << reply;

    // u1 deleted, u2 sent without its password, u3 new with one: u2 keeps its own.
    EXPECT_EQ("success",
              Field(Markup("12714", "<smssetup><active>1</active><item><ispname>P</ispname><user>u2"
                                    "</user></item><item><ispname>P</ispname><user>u3</user><pass>"
                                    "{BASE64}czM=</pass></item></smssetup>"),
                    "result"));
    const std::string file = m_folder.Read("system.cfg");
    EXPECT_EQ(std::string::npos, file.find("czE=")) << file;
    EXPECT_NE(std::string::npos, file.find("<user>u2</user><pass>{BASE64}czI=</pass>")) << file;
    EXPECT_NE(std::string::npos, file.find("{BASE64}czM=")) << file;
    // The placeholder keeps the account's own password, found by its name before its place.
    EXPECT_EQ("success",
              Field(Markup("12714", "<smssetup><item><ispname>P</ispname><user>u3</user><pass>********"
                                    "</pass></item></smssetup>"),
                    "result"));
    EXPECT_NE(std::string::npos, m_folder.Read("system.cfg").find("<user>u3</user><pass>{BASE64}czM=</pass>"))
        << m_folder.Read("system.cfg");
}

TEST_F(AdminSettingsTest, FilterRulesAndTheirOrder) {
    m_folder.Write("filter.cfg", "<database>\r\n<filter>\r\n</filter>\r\n</database>\r\n");
    for (const char* name : {"alpha", "beta", "gamma"})
        EXPECT_EQ("success", Result("10910", {{"filtername", name}, {"orderid", "0"}}));
    EXPECT_EQ("The record has existed", Result("10910", {{"filtername", "alpha"}}));
    EXPECT_EQ("success",
              Field(Markup("10914", "<item><filtername>alpha</filtername><orderid>2</orderid></item>"
                                    "<item><filtername>beta</filtername><orderid>1</orderid></item>"
                                    "<item><filtername>gamma</filtername><orderid>9</orderid></item>"),
                    "result"));
    EXPECT_EQ("2", Deep(Call("10913", {{"filtername", "alpha"}}), "orderid"));
    EXPECT_EQ("1", Deep(Call("10913", {{"filtername", "beta"}}), "orderid"));
    EXPECT_EQ("0", Deep(Call("10913", {{"filtername", "gamma"}}), "orderid"));
    EXPECT_EQ("success", Result("10911", {{"filtername", "gamma"}}));
    std::string list = Call("10915");
    EXPECT_NE(std::string::npos, list.find("alpha"));
    EXPECT_EQ(std::string::npos, list.find("gamma"));
    // The queue applies the rules as changed, in their new order, without waiting for its scan.
    std::vector<std::string> applied;
    for (const FilterRule& rule : GetContentCheckLists().filterRules)
        applied.push_back(rule.filtername);
    EXPECT_EQ((std::vector<std::string>{"beta", "alpha"}), applied);
    m_folder.Write("filter.cfg", "<other/>\r\n");
    EXPECT_EQ("failure", Field(Markup("10914", "<item><filtername>a</filtername></item>"), "result"));
}
