#include "server/ftp/ftpsession.h"

#include <atomic>

#include "common/digests.h"
#include "common/processsettings.h"
#include "common/stringexception.h"
#include "server/foundation/serverstate.h"

CFtpSession::~CFtpSession() {
    CloseDataConnection();
}

void CSecureFtpSession::SecureDataConnection(CTcpSocket& socket, bool active) {
    if (active) {
        socket.InitSsl(true);
        return;
    }
    // The control connection's context, so that data connections can resume its session.
    socket.ShareSslContext(*this);
}

bool ApplyFtpSettings() {
    RemoveUploadLeftovers(GetNetStoreFolder());
    return true;
}

void CFtpSession::CountStoredFile() {
    AddToCount(&ServiceStatistics::storfiletotal);
}

void CFtpSession::CountRetrievedFile() {
    AddToCount(&ServiceStatistics::retrfiletotal);
}

void CFtpSession::SendGreeting() {
    SendReply("220 Welcome to " + GetServerName() + GreetingText() + "\r\n");
}

void CFtpSession::SendReply(std::string_view text) {
    if (!SendOrEnd(text))
        LogText("send Ftp response exception");
}

void CFtpSession::Reply(const std::string& code, const std::string& text) {
    SendReply(code + " " + text + "\r\n");
    LogString(text);
}

// Matched as the command loop matches them. A client's first look at what
// the server offers (AUTH TLS where there is none too) is its opening,
// whatever the answer; FEAT asked again is no error; another repeated one
// or USER does nothing.
CServiceSession::Step CFtpSession::StepOf(std::string_view line) {
    if (MatchesCommand(line, "user", 4))
        return Once("user");
    for (std::string_view probe : {"feat", "pbsz", "prot", "opts", "auth"})
        if (MatchesCommand(line, probe, 4))
            return OpeningOnce(probe, probe == "feat" ? Step::Again : Step::Idle);
    for (std::string_view idle : {"noop", "help", "syst"})
        if (MatchesCommand(line, idle, 4))
            return Step::Idle;
    return Step::Forward;
}

bool CFtpSession::IsErrorReply(std::string_view reply) const {
    return !reply.empty() && (reply[0] == '4' || reply[0] == '5');
}

void CFtpSession::Serve(const CStopToken& stop) {
    if (OpenSession(stop)) {
        try {
            // On the TLS port the handshake runs with the greeting, in this
            // session's thread, within the listener's handshake limit.
            if (IsSecure()) {
                m_tlsSessionContext = RandomHex(16);
                SetSessionContext(m_tlsSessionContext, false);
            }
            SendGreeting();
            std::string line;
            for (;;) {
                if (!ReadCommand(line, "500 Command line too long.\r\n", "500 Empty command line.\r\n"))
                    continue;
                if (!Dispatch(line))
                    break;
            }
        } catch (const CStringException& e) {
            // A reply any command may get when the service closes (RFC 959).
            if (GaveWay(e))
                SendParting("421 Too busy, try again later.\r\n");
            LogText("exception, closing connection");
            LogString(std::string("Error: Ftp receive exception (") + e.what() + ")");
            CloseDataConnection();
        } catch (...) {
            LogText("exception, closing connection");
            LogText("Error: Ftp receive exception");
            CloseDataConnection();
        }
        ReleaseAdmission();
    }
    CloseDataConnection();
    EndConnection();
}

bool CFtpSession::Dispatch(const std::string& line) {
    const std::string arg = ArgumentOf(line);
    if (MatchesCommand(line, "user", 4))
        CmdUser(arg);
    else if (MatchesCommand(line, "pass", 4))
        return CmdPass(arg);
    else if (MatchesCommand(line, "cwd", 3))
        CmdCwd(arg);
    else if (MatchesCommand(line, "pwd", 3))
        CmdPwd();
    else if (MatchesCommand(line, "rmd", 3))
        CmdRmd(arg);
    else if (MatchesCommand(line, "mkd", 3))
        CmdMkd(arg);
    else if (MatchesCommand(line, "cdup", 4))
        CmdCwd("..");
    else if (MatchesCommand(line, "port", 4))
        CmdPort(arg);
    else if (MatchesCommand(line, "pasv", 4))
        CmdPasv();
    else if (MatchesCommand(line, "type", 4))
        CmdType(arg);
    else if (MatchesCommand(line, "retr", 4))
        CmdRetr(arg);
    else if (MatchesCommand(line, "stor", 4))
        CmdStor(arg);
    else if (MatchesCommand(line, "rest", 4))
        CmdRest(arg);
    else if (MatchesCommand(line, "rnfr", 4))
        CmdRnfr(arg);
    else if (MatchesCommand(line, "rnto", 4))
        CmdRnto(arg);
    else if (MatchesCommand(line, "abor", 4))
        CmdAbor();
    else if (MatchesCommand(line, "dele", 4))
        CmdDele(arg);
    else if (MatchesCommand(line, "list", 4))
        CmdList(arg, true);
    else if (line.size() == 3 && MatchesCommand(line, "dir", 3))
        CmdList("", true);
    else if (MatchesCommand(line, "nlst", 4))
        CmdList(arg, false);
    else if (MatchesCommand(line, "size", 4))
        CmdSize(arg);
    else if (MatchesCommand(line, "mdtm", 4))
        CmdMdtm(arg);
    else if (MatchesCommand(line, "syst", 4))
        CmdSyst();
    else if (MatchesCommand(line, "noop", 4))
        CmdNoop();
    else if (MatchesCommand(line, "help", 4))
        CmdHelp();
    else if (IsSecure() && MatchesCommand(line, "pbsz", 4))
        CmdPbsz(arg);
    else if (IsSecure() && MatchesCommand(line, "prot", 4))
        CmdProt(arg);
    else if (MatchesCommand(line, "bye", 3) || MatchesCommand(line, "quit", 4)) {
        CmdQuit();
        return false;
    } else
        UnknownCommand(line);
    return true;
}
