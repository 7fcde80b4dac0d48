#include "server/imap/imapsession.h"

#include <algorithm>
#include <atomic>

#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/foundation/serverstate.h"
#include "server/imap/imapmime.h"
#include "server/imap/imapstring.h"

namespace {

// One NTLM switch and one certificate pair for both services, under the
// plain class's lock.
std::atomic<bool> NtlmEnabled{false};
std::string CertificateFile;
std::string KeyFile;

// Literal bytes one command may carry. Commands that take a message raise it.
constexpr size_t MaxCommandLiterals = 65536;

} // namespace

CImapSession::CImapSession(const char* protocol) : CSessionClass(protocol) {}

CImapSession::~CImapSession() = default;

CSecureImapSession::CSecureImapSession() : CSessionClass("Imap4") {
    // TLS from the first byte.
}

void CImapSession::CreateSocket(int timeoutSeconds, bool tls) {
    ImapState().timeout = timeoutSeconds;
    Create(SOCK_STREAM, 180, tls);
}

void CSecureImapSession::CreateSocket(int timeoutSeconds, bool tls) {
    ImapState().timeout = timeoutSeconds;
    Create(SOCK_STREAM, timeoutSeconds, tls);
}

void CImapSession::EnableNtlmAuth(int enable) {
    CLockGuard guard(&StateData().lock);
    NtlmEnabled = enable != 0;
}

bool CImapSession::IsNtlmEnabled() {
    return NtlmEnabled;
}

void CImapSession::SetCertificateFiles(const std::string& certificate, const std::string& key) {
    CLockGuard guard(&StateData().lock);
    CertificateFile = certificate;
    KeyFile = key;
}

bool ApplyImapSettings() {
    ServerNames names = GetServerNames();
    CImapSession::EnableNtlmAuth(names.ntAuthDomainsInUse ? 1 : 0);
    CImapSession::SetCertificateFiles(names.serverCertificateFile.string(), names.serverKeyFile.string());
    return true;
}

void CImapSession::CountMessage() {
    AddToCount(&ServiceStatistics::messagetotal);
}

void CImapSession::CountAppend() {
    AddToCount(&ServiceStatistics::appendmessagetotal);
}

void CImapSession::EndIfStopping() const {
    if (m_stop && m_stop->StopRequested())
        throw CStringException("the service is stopping");
}

void CImapSession::SendGreeting() {
    SendResponse(std::string("* OK ") + GreetingText() + " " + GetServerName() + " Extend IMAP 103\r\n");
}

size_t CImapSession::LiteralLimit(const std::string&) const {
    return MaxCommandLiterals;
}

ImapInput CImapSession::Input() {
    ImapInput input;
    input.readLine = [this](size_t maxLength) { return ReadRawLine(maxLength); };
    input.readBytes = [this](size_t count) { return ReadBytes(count); };
    input.sendContinuation = [this] { SendResponse("+ Ready for additional command text\r\n"); };
    return input;
}

// A client's first CAPABILITY, ID and STARTTLS are its opening, whatever
// their answer, as SMTP's first EHLO is; a CAPABILITY or ID asked again (as
// clients do after STARTTLS) is no error; its first AUTHENTICATE moves it
// on; a repeat of STARTTLS or AUTHENTICATE, or NOOP, does nothing.
CServiceSession::Step CImapSession::StepOfCommand(const std::string& name) {
    const std::string word = ToLower(name);
    if (word == "capability" || word == "id")
        return OpeningOnce(word, Step::Again);
    if (word == "starttls")
        return OpeningOnce(word);
    if (word == "authenticate") {
        Step step = Once(word);
        m_firstAuthenticate = step == Step::Forward;
        return step;
    }
    if (word == "noop")
        return Step::Idle;
    return Step::Forward;
}

// A tagged NO or any BAD.
bool CImapSession::IsErrorReply(std::string_view reply) const {
    while (!reply.empty()) {
        std::string_view line = reply.substr(0, reply.find('\n'));
        reply.remove_prefix(std::min(reply.size(), line.size() + 1));
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        std::string_view tag = line.substr(0, blank), status = line.substr(blank + 1);
        if (status.starts_with("BAD ") || (tag != "*" && tag != "+" && status.starts_with("NO ")))
            return true;
    }
    return false;
}

void CImapSession::Serve(const CStopToken& stop) {
    if (!OffersStartTls())
        m_tlsActive = true;
    if (OpenSession(stop)) {
        SendGreeting();
        const std::string errorPrefix = "Error: " + std::string(Protocol()) + " receive exception";
        try {
            int unknownCount = 0;
            for (;;) {
                ImapCommand command;
                bool fatal = false;
                ImapReadResult result = ReadImapCommand(
                    Input(), command, [this](const std::string& name) { return LiteralLimit(name); }, &fatal,
                    [](const std::string& name) { return ToLower(name) == "append"; });
                if (result == ImapReadResult::InvalidTag) {
                    SendResponse("* BAD Invalid tag.\r\n");
                    continue;
                }
                if (result == ImapReadResult::Empty) {
                    SendResponse(command.tag.empty() ? std::string("* BAD Empty command line.\r\n")
                                                     : command.tag + " BAD Missing command.\r\n");
                    continue;
                }
                if (result != ImapReadResult::Ok) {
                    const char* what =
                        result == ImapReadResult::LineTooLong ? "Command line too long" : "Literal too large";
                    if (fatal) {
                        SendResponse(std::string("* BYE ") + what + "\r\n");
                        break;
                    }
                    SendResponse((command.tag.empty() ? std::string("*") : command.tag) + " BAD " + what +
                                 "\r\n");
                    continue;
                }
                if (!Dispatch(command, unknownCount))
                    break;
            }
        } catch (const CStringException& e) {
            // A dropped connection leaves the selected folder as it is.
            if (ToLower(e.what()) == "receive timeout" && m_state >= ImapAuthenticated) {
                SendResponse("* BYE Disconnected for inactivity.\r\n");
            } else {
                // What SMTP's 421 says (RFC 5530).
                if (GaveWay(e))
                    SendParting("* BYE [UNAVAILABLE] Too busy, try again later.\r\n");
                LogString(errorPrefix + " (" + e.what() + ")");
            }
        } catch (...) {
            LogString(errorPrefix);
        }
        ReleaseAdmission();
    }
    EndConnection();
}

const std::vector<CImapSession::CommandEntry>& CImapSession::CommandTable() {
    static const std::vector<CommandEntry> table = {
        {"noop", &CImapSession::OnNoop},
        {"capability", &CImapSession::OnCapability},
        {"logout", &CImapSession::OnLogout},
        {"login", &CImapSession::OnLogin},
        {"authenticate", &CImapSession::OnAuthenticate},
        {"list", &CImapSession::OnList},
        {"lsub", &CImapSession::OnLsub},
        {"create", &CImapSession::OnCreate},
        {"delete", &CImapSession::OnDelete},
        {"rename", &CImapSession::OnRename},
        {"subscribe", &CImapSession::OnSubscribe},
        {"unsubscribe", &CImapSession::OnUnsubscribe},
        {"status", &CImapSession::OnStatus},
        {"select", &CImapSession::OnSelect},
        {"examine", &CImapSession::OnExamine},
        {"close", &CImapSession::OnClose},
        {"expunge", &CImapSession::OnExpunge},
        {"check", &CImapSession::OnCheck},
        {"store", &CImapSession::OnStore},
        {"append", &CImapSession::OnAppend},
        {"fetch", &CImapSession::OnFetch},
        {"copy", &CImapSession::OnCopy},
        {"search", &CImapSession::OnSearch},
        {"uid", &CImapSession::OnUid},
        {"idle", &CImapSession::OnIdle},
        {"starttls", &CImapSession::OnStartTls},
        {"quendrix", &CImapSession::OnQuendrix},
    };
    return table;
}

bool CImapSession::Dispatch(const ImapCommand& command, int& unknownCount) {
    BeginStep(StepOfCommand(command.name));
    for (const CommandEntry& entry : CommandTable()) {
        if (ToLower(command.name) != entry.name)
            continue;
        if (!OffersStartTls() && entry.handler == &CImapSession::OnStartTls)
            break;
        bool goOn = (this->*entry.handler)(command, false);
        if (!goOn)
            return false;
        // Credentials never reach a log.
        if (ToLower(command.name) != "login" && ToLower(command.name) != "authenticate")
            LogString(command.LogText());
        return true;
    }
    if (++unknownCount < 15)
        return OnUnknownCommand(command, false);
    // The fifteenth unknown command ends the connection as LOGOUT would.
    if (CImapArgs(command.args).AtEnd())
        SendResponse("* BYE  IMAP4 server shutting down\r\n" + command.tag + " OK LOGOUT completed\r\n");
    else
        SendResponse(command.tag + " NO Error in IMAP command received by server.\r\n");
    return false;
}

void CImapSession::ReplyError(const ImapCommand& command) {
    SendResponse(command.tag + " NO Error in IMAP command received by server.\r\n");
}

bool CImapSession::OnUnknownCommand(const ImapCommand& command, bool) {
    SendResponse(command.tag + " NO Error in IMAP command received by server unsupport.\r\n");
    std::string text = command.LogText();
    LogString("Unrecognized command = " + text +
              (text.size() == command.tag.size() + 1 + command.name.size() ? " " : ""));
    return true;
}

bool CImapSession::OnUid(const ImapCommand& command, bool) {
    // UID <command> <arguments>: the sub-command word comes out of the first text.
    ImapCommand sub;
    sub.tag = command.tag;
    sub.args = command.args;
    std::string first = sub.args.empty() || sub.args[0].literal ? std::string() : sub.args[0].data;
    TrimString(first, TrimLeft, " ");
    size_t blank = first.find(' ');
    if (first.empty() || blank == std::string::npos) {
        ReplyError(command);
        return true;
    }
    sub.name = first.substr(0, blank);
    sub.args[0].data = first.substr(blank + 1);
    TrimString(sub.args[0].data, TrimLeft, " ");
    if (ToLower(sub.name) == "fetch")
        return OnFetch(sub, true);
    if (ToLower(sub.name) == "expunge")
        return OnExpunge(sub, true);
    if (ToLower(sub.name) == "store")
        return OnStore(sub, true);
    if (ToLower(sub.name) == "search")
        return OnSearch(sub, true);
    if (ToLower(sub.name) == "copy")
        return OnCopy(sub, true);
    return OnUnknownCommand(sub, true);
}

bool CImapSession::OnStartTls(const ImapCommand& command, bool) {
    if (m_state != ImapNotAuthenticated) {
        // After login the credentials have already crossed in the clear.
        SendResponse(command.tag + " BAD STARTTLS is not allowed after login.\r\n");
        return true;
    }
    if (m_tlsActive || IsSsl()) {
        LogText("The Connect already SSL connect.");
        SendResponse(command.tag + " NO The Connect already SSL connect.\r\n");
        return true;
    }
    std::string certificate, key;
    {
        CLockGuard guard(&StateData().lock);
        certificate = CertificateFile;
        key = KeyFile;
    }
    if (certificate.empty() || key.empty()) {
        LogText("Get Certificate configate Failed!");
        SendResponse(command.tag + " NO SSL Connect eror.\r\n");
        return true;
    }
    switch (StartTls(certificate, key, command.tag + " NO TLS/SSL not available\r\n",
                     command.tag + " OK Ready for TLS/SSL\r\n")) {
    case TlsSwitch::Unavailable:
        return true;
    case TlsSwitch::Failed:
        return false;
    case TlsSwitch::Started:
        break;
    }
    m_tlsActive = true;
    return true;
}
