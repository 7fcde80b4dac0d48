// The real slapd and apache2 run from the generated configuration on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/serviceconfig.h"
#include "platform/process.h"
#include "server/foundation/serverstate.h"
#include "server/host/ldapserver.h"
#include "server/host/webmail.h"
#include "server/host/webserver.h"
#include "tests/server/host/hostfixture.h"
#include "tests/common/netpeers.h"

namespace {

namespace fs = std::filesystem;

using netpeers::FreePort;

int Shell(const std::string& command) {
    return WEXITSTATUS(std::system(command.c_str()));
}

class OutsideServersTest : public ProgramFolderTest {
  protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        Write("system.cfg", "<database>\r\n<ldapinfo>\r\n<basedn>dc=example,dc=com</basedn>\r\n"
                            "<rootdn>cn=Manager,dc=example,dc=com</rootdn>\r\n<anonymous>1</anonymous>\r\n"
                            "<rootpwd>pw4test</rootpwd>\r\n</ldapinfo>\r\n</database>\r\n");
    }
};

TEST_F(OutsideServersTest, SlapdAnswersAndStops) {
    if (access("/usr/sbin/slapd", X_OK) != 0)
        GTEST_SKIP() << "slapd is not installed";
    int port = FreePort();
    Write("service.cfg", "<database>\r\n<service>\r\n<ldap>\r\n<bindip>0.0.0.0</bindip>\r\n<port>" +
                             std::to_string(port) +
                             "</port>\r\n<autorun>1</autorun>\r\n</ldap>\r\n</service>\r\n"
                             "</database>\r\n");
    ASSERT_EQ(LoadLdapDll(), 0);
    EXPECT_EQ(LoadLdapDll(), 0);
    ServiceSettings settings;
    settings.port = port;
    ASSERT_TRUE(StartLdapServer(settings));
    EXPECT_FALSE(StartLdapServer(settings));
    EXPECT_EQ(UnloadLdapDll(), -1);
    std::string url = "ldap://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Shell("ldapsearch -x -H " + url + " -s base -b '' '(objectclass=*)' >/dev/null 2>&1"), 0);
    EXPECT_EQ(
        Shell("ldapwhoami -x -H " + url + " -D cn=Manager,dc=example,dc=com -w pw4test >/dev/null 2>&1"), 0);
    EXPECT_NE(Shell("ldapwhoami -x -H " + url + " -D cn=Manager,dc=example,dc=com -w wrong >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(CheckLdapServer());

    EXPECT_TRUE(StopLdapServer());
    EXPECT_FALSE(StopLdapServer());
    EXPECT_FALSE(CheckLdapServer());
    EXPECT_NE(Shell("ldapsearch -x -H " + url + " -s base -b '' >/dev/null 2>&1"), 0);
    EXPECT_EQ(UnloadLdapDll(), 0);
}

TEST_F(OutsideServersTest, ApacheServesWebmailPlainAndTlsAndStops) {
    if (access("/usr/sbin/apache2", X_OK) != 0)
        GTEST_SKIP() << "apache2 is not installed";
    // Pages the server put in place under its own umask; apache's children read them as its user.
    mode_t umaskBefore = umask(077);
    Write("webmail/customer/index.html", "webmail page\n");
    UpgradeWebmailFolders();
    umask(umaskBefore);
    ASSERT_EQ(
        Shell("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=localhost -keyout '" +
              (folder / "server.key").string() + "' -out '" + (folder / "server.crt").string() +
              "' >/dev/null 2>&1"),
        0);
    UpdateServerNames([this](ServerNames& n) {
        n.serverCertificateFile = folder / "server.crt";
        n.serverKeyFile = folder / "server.key";
    });

    // A stale pid file naming a process that is not our child.
    pid_t bystander = SpawnProgram({"sleep", "60"});
    ASSERT_GT(bystander, 0);
    Write("http/httpd.pid", std::to_string(bystander) + "\n");

    ServiceSettings plain, secure;
    plain.bindip = secure.bindip = "127.0.0.1";
    plain.port = FreePort();
    secure.port = FreePort();
    plain.timeout = secure.timeout = 60;
    ASSERT_TRUE(StartHttpServer(plain)) << Read("logs/error.log");
    EXPECT_EQ(kill(bystander, 0), 0) << "a process we did not start was signalled";
    EXPECT_FALSE(StartHttpServer(plain));
    ASSERT_TRUE(StartSecureHttpServer(secure)) << Read("logs/error.log");

    std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.port) + "/customer/";
    std::string tlsUrl = "https://127.0.0.1:" + std::to_string(secure.port) + "/customer/";
    EXPECT_EQ(Shell("curl -sf " + plainUrl + " | grep -q 'webmail page'"), 0);
    EXPECT_EQ(Shell("curl -sfk " + tlsUrl + " | grep -q 'webmail page'"), 0);

    // Stopping one instance leaves the other one serving.
    EXPECT_TRUE(StopHttpServer());
    EXPECT_FALSE(StopHttpServer());
    EXPECT_NE(Shell("curl -sf --max-time 5 " + plainUrl + " >/dev/null"), 0);
    EXPECT_EQ(Shell("curl -sfk " + tlsUrl + " >/dev/null"), 0);
    EXPECT_TRUE(StopSecureHttpServer());
    EXPECT_NE(Shell("curl -sfk --max-time 5 " + tlsUrl + " >/dev/null"), 0);
    EXPECT_FALSE(fs::exists(folder / "http/httpd.pid"));

    kill(bystander, SIGTERM);
    WaitProgram(bystander);
}

TEST_F(OutsideServersTest, WebServerThatCannotStartIsNotLeftRunning) {
    if (access("/usr/sbin/apache2", X_OK) != 0)
        GTEST_SKIP() << "apache2 is not installed";
    Write("webmail/www/index.html", "webmail page\n");
    Write("http/httpd.tpl", "this is not a configuration\r\n");
    ServiceSettings plain;
    plain.port = FreePort();
    EXPECT_FALSE(StartHttpServer(plain));
    EXPECT_FALSE(IsRunning(RunningFlag::Http));
    EXPECT_FALSE(StopHttpServer());
}

TEST_F(OutsideServersTest, NoWebServerWithoutTheWebmailFolder) {
    // Nothing is started or written for a folder that is not there.
    ServiceSettings settings;
    settings.port = FreePort();
    EXPECT_FALSE(WebmailFolderExists());
    EXPECT_FALSE(StartHttpServer(settings));
    EXPECT_FALSE(StartSecureHttpServer(settings));
    EXPECT_FALSE(IsRunning(RunningFlag::Http));
    EXPECT_FALSE(fs::exists(folder / "http/httpd.conf"));
    EXPECT_FALSE(fs::exists(folder / "http/httpsd.conf"));
}

} // namespace
