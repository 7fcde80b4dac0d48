#include "initializers/batchmode.h"

#include <istream>
#include <ostream>

#include "common/accounts/domainconfig.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "initializers/setupsequence.h"
#include "initializers/wizardstores.h"

const char* const BatchUsage =
    "Usage: Initializers --batch [options]\n"
    "  --mailbox NAME       the first mailbox (else read from standard input)\n"
    "  --domain NAME        its mail domain (else read from standard input)\n"
    "  --random-password    make the passwords of the mailbox and of the administrator\n"
    "                       \"admin\" and print them once (else each password and its\n"
    "                       confirmation are read from standard input: the mailbox's,\n"
    "                       then the administrator's while there is no administrator)\n"
    "  --allow-register     new mailboxes may sign up by webmail\n"
    "  --online             send mail to other domains out at once\n"
    "  --first-run          when a domain exists already, only add the administrator\n"
    "                       \"admin\" if there is none\n"
    "  --no-tests           leave out the service tests\n"
    "  --yes | --no         the answer to every question (else read from standard input)\n";

namespace {

std::string ReadLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line))
        return "";
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string ConsoleText(const std::string& text) {
    return ReplaceAll(text, "\r\n", "\n");
}

class CBatchHost : public ISetupHost {
  public:
    CBatchHost(std::istream& in, std::ostream& out, int answer) : m_in(in), m_out(out), m_answer(answer) {}

    void ReportChanged(const std::string& report) override {
        if (report.size() < m_shown)
            m_shown = 0;
        m_out << ConsoleText(report.substr(m_shown)) << std::flush;
        m_shown = report.size();
    }

    bool Ask(const std::string& question) override {
        m_out << ConsoleText(question) << " [y/N] " << std::flush;
        bool yes;
        if (m_answer >= 0) {
            yes = m_answer == 1;
        } else {
            std::string line = ToLower(ReadLine(m_in));
            yes = line == "y" || line == "yes";
        }
        m_out << (yes ? "yes" : "no") << "\n";
        return yes;
    }

  private:
    std::istream& m_in;
    std::ostream& m_out;
    int m_answer; // -1 read, 0 no, 1 yes
    size_t m_shown = 0;
};

} // namespace

int RunBatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    SetupInput input;
    bool haveMailbox = false, haveDomain = false, randomPassword = false, online = false, firstRun = false,
         tests = true;
    int answer = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--batch") {
        } else if (a == "--help") {
            out << BatchUsage;
            return 0;
        } else if (a == "--mailbox" && hasValue) {
            input.mailbox = args[++i];
            haveMailbox = true;
        } else if (a == "--domain" && hasValue) {
            input.domain = args[++i];
            haveDomain = true;
        } else if (a == "--random-password") {
            randomPassword = true;
        } else if (a == "--allow-register") {
            input.allowRegister = true;
        } else if (a == "--online") {
            online = true;
        } else if (a == "--first-run") {
            firstRun = true;
        } else if (a == "--no-tests") {
            tests = false;
        } else if (a == "--yes" || a == "--no") {
            answer = a == "--yes" ? 1 : 0;
        } else {
            err << BatchUsage;
            return 2;
        }
    }

    WizardSettings settings = LoadWizardSettings();
    bool domainExists = false;
    if (firstRun) {
        CDomainConfig domains;
        domainExists = domains.GetDomainCount() != 0;
    }
    if (!domainExists) {
        if (!haveMailbox)
            input.mailbox = ReadLine(in);
        if (!haveDomain)
            input.domain = ReadLine(in);
        if (randomPassword) {
            input.password = input.confirm = NewPassword();
        } else {
            input.password = ReadLine(in);
            input.confirm = ReadLine(in);
        }
        if (int refused = CSetupSequence::CheckInput(input)) {
            err << LoadResultText(settings, refused) << "\n";
            return 2;
        }
    }

    // The built-in administrator, made once: a later run finds it and changes nothing.
    std::string adminPassword;
    const bool makeAdmin = !HasAdministrator();
    if (makeAdmin) {
        if (randomPassword) {
            adminPassword = NewPassword();
        } else {
            adminPassword = ReadLine(in);
            std::string confirm = ReadLine(in);
            if (int refused = CheckAdminPassword(adminPassword, confirm)) {
                err << LoadResultText(settings, refused) << "\n";
                return 2;
            }
        }
    }

    // A new program folder has no account files yet.
    PrepareConfigFiles();
    int adminOutcome = makeAdmin ? AddBuiltInAdministrator(adminPassword) : 1;
    if (adminOutcome < 0)
        err << "The administrator " << BuiltInAdministrator << " could not be written to adminuser.cfg.\n";
    if (domainExists) {
        if (adminOutcome == 0) {
            out << "A mail domain exists already; only the administrator " << BuiltInAdministrator
                << " was added.\n";
            if (randomPassword)
                out << AdminPasswordNotice(adminPassword);
        } else {
            out << "A mail domain exists already; nothing was changed.\n";
        }
        return adminOutcome < 0 ? 1 : 0;
    }

    CBatchHost host(in, out, answer);
    CSetupSequence sequence(settings, host);
    sequence.SetRunTests(tests);
    sequence.Run(input);
    bool onlineSet = !online || SetOnlineMode();
    if (!onlineSet)
        err << "The online mode could not be written to system.cfg.\n";
    if (randomPassword && sequence.MailboxOutcome() == 0)
        out << "\nThe password of " << input.mailbox << "@" << input.domain << " is " << input.password
            << "\nIt is shown only this once: keep it now.\n";
    if (adminOutcome == 0 && randomPassword)
        out << AdminPasswordNotice(adminPassword);
    bool ok = sequence.DomainOutcome() >= 0 && sequence.DomainOutcome() <= 1 &&
              sequence.MailboxOutcome() >= 0 && sequence.MailboxOutcome() <= 1 &&
              sequence.SmtpOutcome() == 0 && onlineSet && adminOutcome >= 0;
    return ok ? 0 : 1;
}
