// The wizard's whole work behind its Setup button: checks the answers, adds
// the domain and the mailbox, sets SMTP authentication and the bounce
// address, tests the services and builds the report. No widgets: the dialog
// and the headless form drive it alike through a host.
#pragma once

#include <string>

#include "common/serviceconfig.h"
#include "initializers/portconflict.h"
#include "initializers/wizardtexts.h"

struct SetupInput {
    std::string mailbox;
    std::string domain;
    std::string password;
    std::string confirm;
    bool smtpAuth = true;       // always on: closes the open relay
    bool allowRegister = false; // new mailboxes may sign up by webmail
};

// What the sequence needs from whoever runs it.
class ISetupHost {
  public:
    virtual ~ISetupHost() = default;
    // The whole report so far, after each piece was added.
    virtual void ReportChanged(const std::string& report) = 0;
    // A yes/no question; false means no.
    virtual bool Ask(const std::string& question) = 0;
};

class CSetupSequence {
  public:
    CSetupSequence(const WizardSettings& settings, ISetupHost& host);

    // Trims the names; 0 when the input may be used, else the number of the
    // message that says why not.
    static int CheckInput(SetupInput& input);
    static bool IsValidUserName(const std::string& name);

    // The whole sequence on checked input.
    void Run(const SetupInput& input);

    // Leave out the service tests (the server is started afterwards).
    void SetRunTests(bool run) { m_runTests = run; }

    int DomainOutcome() const { return m_domainOutcome; }
    int MailboxOutcome() const { return m_mailboxOutcome; }
    int SmtpOutcome() const { return m_smtpOutcome; }
    const std::string& Report() const { return m_report; }
    const std::string& Summary() const { return m_summary; }

    // The steps, public for tests.
    int SetupDomain();
    int SetupMailbox();
    void TestSmtpService();
    void TestPop3Service();
    void TestAdminService();
    void TestHttpService();
    void TestLdapService();

  private:
    std::string Text(int number) const { return LoadResultText(m_settings, number); }
    void Append(const std::string& text);
    void AppendSummary(const std::string& text) { m_summary += text; }
    // The common opening of a test: address and port of the service.
    void ServiceAddress(const char* name, const std::string& wildcardHost, int defaultPort, std::string& host,
                        int& port);
    void Closing(bool connected, const char* label);
    // Names the holder of the port in the report; true when it is not this
    // server, so that the conflict may be resolved.
    bool ReportPortHolder(int port, const std::string& host, PortHolder& holder, std::string& who);

    const WizardSettings& m_settings;
    ISetupHost& m_host;
    SetupInput m_input;
    std::string m_pop3User;
    std::string m_report;
    std::string m_summary;
    int m_domainOutcome = -1;
    int m_mailboxOutcome = -1;
    int m_smtpOutcome = -1;
    bool m_runTests = true;
};

// A random password of 16 letters and digits, none that look alike.
std::string NewPassword();

// 0 when the administrator's password may be used, else the number of the
// message that says why not.
int CheckAdminPassword(const std::string& password, const std::string& confirm);

// The lines that show the built-in administrator's password, once.
std::string AdminPasswordNotice(const std::string& password);

// Whether the greeting names this server: its system name or its banner.
bool GreetingNamesServer(const std::string& greeting, const WizardSettings& settings);

// Connects (with TLS when asked) and, for "smtp" and "pop3", checks the
// greeting. True when the service answered so.
bool ProbeService(const std::string& name, const std::string& host, int port, bool tls,
                  const WizardSettings& settings, int timeoutSeconds = 120);

// The outcome of a bind with the directory's root account.
enum class LdapBindResult { Bound, WrongPassword, Failed };
LdapBindResult CheckLdapRootBind(const std::string& host, int port);
