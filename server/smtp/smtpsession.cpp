#include "server/smtp/smtpsession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/smtp/smtpshared.h"

SmtpSharedState& SharedSmtpState() {
    static SmtpSharedState state;
    return state;
}

CSmtpSession::CSmtpSession() : CSessionClass("smtp") {}

void CSmtpSession::SendGreeting() {
    SendResponse("220 " + GetServerName() + " ESMTP ready\r\n");
}
void CSecureSmtpSession::SendGreeting() {
    SendResponse("220 " + GetServerName() + " Secure ESMTP ready\r\n");
}

void CSmtpSession::CountFilteredMail() {
    AddToCount(&ServiceStatistics::filtermailtotal);
}

void CSmtpSession::SayClosing(const std::string& why) {
    SendParting("421 " + GetServerName() + " " + why + ", closing connection\r\n");
}

std::string CSmtpSession::LocalAddress() const {
    try {
        sockaddr_in local{};
        GetSockName(local);
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) && *text)
            return text;
    } catch (const CStringException&) {
    }
    return {};
}

// A stranger's mail transaction keeps its place only while it moves on in
// the transaction's states. The words are matched as the command loop
// matches them.
CServiceSession::Step CSmtpSession::StepOf(std::string_view line) {
    // Its hello, STARTTLS, whether offered or not, and its hello again
    // over TLS are its opening.
    if (MatchesCommand(line, "helo", 4) || MatchesCommand(line, "ehlo", 4))
        return OpeningOnce(m_tlsStarted ? "helo over tls" : "helo");
    if (MatchesCommand(line, "starttls", 8))
        return OpeningOnce("starttls");
    if (MatchesCommand(line, "mail", 4)) {
        // Inside a transaction, or a second one without a recipient tried
        // between, MAIL FROM only starts over.
        Step step = m_state >= 2 || m_mailWithoutRecipient ? Step::Idle : Step::Forward;
        m_mailWithoutRecipient = true;
        return step;
    }
    if (MatchesCommand(line, "rcpt", 4)) {
        m_mailWithoutRecipient = false;
        // A recipient asked for again since the last message is no step.
        std::string argument = ToLower(ArgumentOf(line));
        if (std::find(m_rcptArguments.begin(), m_rcptArguments.end(), argument) != m_rcptArguments.end())
            return Step::Idle;
        constexpr size_t Remembered = 100;
        if (m_rcptArguments.size() < Remembered)
            m_rcptArguments.push_back(std::move(argument));
        // A refused recipient is an answer, not a fault.
        return Step::Try;
    }
    // What a pipelining sender whose recipients were all refused sends.
    if (MatchesCommand(line, "data", 4) && m_recipients.empty())
        return Step::Try;
    for (std::string_view idle : {"rset", "vrfy", "expn", "noop", "help"})
        if (MatchesCommand(line, idle, 4))
            return Step::Idle;
    return Step::Forward;
}

bool CSmtpSession::IsErrorReply(std::string_view reply) const {
    return !reply.empty() && (reply[0] == '4' || reply[0] == '5');
}

void CSmtpSession::Serve(const CStopToken& stop) {
    m_stop = &stop;
    // Replies to pipelined commands go out one by one; none may wait for an ACK.
    int on = 1;
    ::setsockopt(GetHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ReadPeerAddress();
    bool relay = CheckRelayClient();
    LogString("Connect from " + m_peerAddress + (relay ? ", relayclient set" : ""));
    CountConnection(true);
    bool admitted = Admit(!relay, [this] {
        if (CheckHeldIp(m_peerAddress))
            return true;
        LogString("This IP has been held, please try again later ( " + m_peerAddress + " )");
        return false;
    });
    if (admitted) {
        SendGreeting();
        try {
            std::string line;
            while (!stop.StopRequested()) {
                if (!ReadCommand(line, "500 line too long\r\n", "500 empty command\r\n", MaxAuthLine))
                    continue;
                // Only AUTH may take the length of an initial response.
                if (line.size() > MaxCommandLine && !MatchesCommand(line, "auth", 4)) {
                    SendResponse("500 line too long\r\n");
                    LogString("command line too long, refused");
                    continue;
                }
                // Never into an envelope, a header or a log.
                if (line.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
                    SendResponse("501 syntax error, bare CR or NUL in the command\r\n");
                    LogString("command with a bare CR or NUL refused");
                    continue;
                }
                std::string argument = ArgumentOf(line);
                bool goOn = true;
                // Whether the session may still say why it ends.
                bool farewell = true;
                if (MatchesCommand(line, "helo", 4))
                    OnHelo(argument, false);
                else if (OffersStartTls() && MatchesCommand(line, "starttls", 8)) {
                    goOn = OnStartTls();
                    farewell = false;
                } else if (MatchesCommand(line, "ehlo", 4))
                    OnHelo(argument, true);
                else if (MatchesCommand(line, "auth", 4))
                    goOn = OnAuth(argument);
                else if (MatchesCommand(line, "mail", 4))
                    OnMailFrom(argument);
                else if (MatchesCommand(line, "rcpt", 4))
                    OnRcptTo(argument);
                else if (MatchesCommand(line, "data", 4))
                    goOn = OnData();
                else if (MatchesCommand(line, "rset", 4))
                    goOn = OnRset();
                else if (MatchesCommand(line, "vrfy", 4))
                    OnVrfy(argument);
                else if (MatchesCommand(line, "expn", 4))
                    OnExpn(argument);
                else if (MatchesCommand(line, "noop", 4))
                    OnNoop();
                else if (MatchesCommand(line, "help", 4))
                    OnHelp();
                else if (MatchesCommand(line, "quit", 4)) {
                    OnQuit();
                    goOn = false;
                    farewell = false;
                } else if (++m_unknownCount < 15) {
                    OnUnknownCommand(line);
                } else {
                    LogText("too many unrecognized commands, closing connection");
                    SayClosing("too many unrecognized commands");
                    goOn = false;
                    farewell = false;
                }
                if (!goOn) {
                    if (farewell)
                        SayClosing("ending the session");
                    break;
                }
            }
        } catch (const CStringException& e) {
            if (GaveWay(e))
                SayClosing("too busy, try again later");
            LogText("exception, closing connection");
            LogString(std::string("Error: smtp receive exception (") + e.what() + ")");
            CloseQuietly();
        } catch (...) {
            LogText("exception, closing connection");
            LogString("Error: smtp receive exception");
            CloseQuietly();
        }
        ReleaseAdmission();
        PurgeHeldIps();
    }
    if (!m_spoolPath.empty())
        std::remove(m_spoolPath.c_str());
    EndConnection();
}
