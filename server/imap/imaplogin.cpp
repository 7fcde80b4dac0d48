// LOGIN, AUTHENTICATE (LOGIN, NTLM), CAPABILITY, NOOP, LOGOUT, STARTTLS and
// the login they end in. Their arguments are never logged: they carry secrets.
#include <arpa/inet.h>

#include <algorithm>

#include "common/accounts/authenticate.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/imap/imapsession.h"
#include "server/imap/imapstring.h"
#include "server/mailstore/loginname.h"

namespace {

constexpr size_t MaxCredential = 1024;

} // namespace

bool CImapSession::OnLogin(const ImapCommand& command, bool) {
    CImapArgs args(command.args);
    std::string user, password;
    if (m_state >= ImapAuthenticated || !args.ReadAString(user) || !args.ReadAString(password) ||
        !args.AtEnd() || user.size() > MaxCredential || password.size() > MaxCredential) {
        ReplyError(command);
        return true;
    }
    m_userName = std::move(user);
    m_password = std::move(password);
    return CompleteLogin(command, false);
}

bool CImapSession::ReadAuthLine(std::string& decoded) {
    std::string line;
    try {
        // An over-long line is refused whole: none of it may run as a command.
        if (!ReadAuthResponse(line))
            return false;
    } catch (const CStringException& e) {
        // A session that gave way is told only that, never a failed command.
        if (GaveWay(e))
            throw;
        return false;
    }
    if (m_firstAuthenticate)
        BeginStep(Step::Forward);
    TrimString(line, TrimBoth, " ");
    // Kept whole, NULs included: the account check refuses a name or password holding one.
    decoded = DecodeBase64(line);
    // The same bound as LOGIN's.
    return decoded.size() <= MaxCredential;
}

bool CImapSession::OnAuthenticate(const ImapCommand& command, bool) {
    CImapArgs args(command.args);
    std::string mechanism;
    if (m_state >= ImapAuthenticated || !args.ReadAString(mechanism) || !args.AtEnd()) {
        ReplyError(command);
        return true;
    }
    if (ToLower(mechanism) == "login") {
        SendResponse("+ VXNlcm5hbWU6\r\n");
        std::string user, password;
        if (!ReadAuthLine(user)) {
            ReplyError(command);
            return true;
        }
        SendResponse("+ UGFzc3dvcmQ6\r\n");
        if (!ReadAuthLine(password)) {
            ReplyError(command);
            return true;
        }
        m_userName = std::move(user);
        m_password = std::move(password);
        return CompleteLogin(command, false);
    }
    if (ToLower(mechanism) == "ntlm") {
        SendResponse("+ go on\r\n");
        std::string ntDomain, ntUser;
        if (!AuthenticateNtlm(mechanism, 2, ntDomain, ntUser)) {
            SendResponse(command.tag + " NO NTLM authenticate fail\r\n");
            LogText("NTLM authenticate fail");
            return false;
        }
        CDomainConfig domains;
        DomainRecord domain;
        if (!domains.GetDomainByNtDomain(ntDomain, domain)) {
            SendResponse(command.tag + " NO NTLM authenticate fail\r\n");
            LogString("NTLM auth, not find local domain, (NT Domain: " + ntDomain + ")");
            return false;
        }
        m_userName = ntUser.substr(0, 64);
        if (domain.type == 0)
            m_userName += "@" + domain.domain;
        return CompleteLogin(command, true);
    }
    ReplyError(command);
    return true;
}

bool CImapSession::CompleteLogin(const ImapCommand& command, bool ntAuthenticated) {
    m_userName = CompleteLoginName(*this, m_userName);
    UserRecord record;
    auto check = [&] {
        return AuthenticateAccount(m_userName, m_password, m_peerAddress.c_str(), &record, "imap", true,
                                   ntAuthenticated);
    };
    // NTLM has proven the client already; passwords go through the gate.
    int result = ntAuthenticated ? check() : CheckPasswordAtGate(m_userName, m_userName, check);
    std::fill(m_password.begin(), m_password.end(), '\0');
    m_password.clear();
    if (result != AuthAccepted) {
        SendResponse(command.tag + " NO LOGIN failed\r\n");
        CountFailedAuth();
        const char* reason = result == AuthAccountRefused    ? " account disabled"
                             : result == AuthServiceDisabled ? " imap disabled"
                                                             : " not exist or password error";
        LogString(m_userName + reason);
        return false;
    }
    // The mailbox is the stored account's, whatever spelling the client typed.
    auto folder = MailboxFolderPath(record.name, record.domain);
    std::string why;
    if (const MailboxAtLogin mailbox = PrepareMailboxAtLogin(folder, m_userName, why);
        mailbox != MailboxAtLogin::Ready) {
        LogString(why);
        // No room: the client may try again later, and the administrator must make room.
        SendResponse(command.tag +
                     (mailbox == MailboxAtLogin::NoRoom
                          ? " NO [UNAVAILABLE] The mailbox cannot be made now, try again later\r\n"
                          : " NO this user has a defective Maildir\r\n"));
        return false;
    }
    m_accountAddress = record.name + "@" + (record.domain.empty() ? GetPrimaryDomain() : record.domain);
    m_folders.SetAccount(*folder, m_accountAddress, GetStoreFolder() / "@PubMBox");
    m_folders.RefreshPublicFolders();
    m_state = ImapAuthenticated;
    MarkLoggedIn();
    SetTimeout(ImapState().timeout);
    SendResponse(command.tag + " OK LOGIN OK.\r\n");
    LogString("login success: " + m_userName);
    return true;
}

bool CImapSession::OnCapability(const ImapCommand& command, bool) {
    if (!CImapArgs(command.args).AtEnd()) {
        SendResponse(command.tag + " NO Error in IMAP command received by server.\r\n");
        return true;
    }
    // The mechanisms AUTHENTICATE serves; NTLM only where NT domains are in use.
    std::string reply = IsNtlmEnabled() ? "* CAPABILITY IMAP4rev1 AUTH=LOGIN AUTH=NTLM UIDPLUS IDLE"
                                        : "* CAPABILITY IMAP4rev1 AUTH=LOGIN UIDPLUS IDLE";
    if (OffersStartTls() && !m_tlsActive && m_state == ImapNotAuthenticated)
        reply += " STARTTLS";
    SendResponse(reply + "\r\n" + command.tag + " OK CAPABILITY completed.\r\n");
    return true;
}

bool CImapSession::OnNoop(const ImapCommand& command, bool) {
    if (!CImapArgs(command.args).AtEnd()) {
        SendResponse(command.tag + " NO Error in IMAP command received by server.\r\n");
        return true;
    }
    std::string reply = m_state == ImapSelected
                            ? SyncSelected({.expunges = true, .flags = true, .counts = true})
                            : std::string();
    SendResponse(reply + command.tag + " OK NOOP completed.\r\n");
    return true;
}

bool CImapSession::OnLogout(const ImapCommand& command, bool) {
    if (!CImapArgs(command.args).AtEnd()) {
        SendResponse(command.tag + " NO Error in IMAP command received by server.\r\n");
        return true;
    }
    if (m_state == ImapSelected)
        CloseFolder(false);
    SendResponse("* BYE  IMAP4 server shutting down\r\n" + command.tag + " OK LOGOUT completed\r\n");
    LogText("Logout closing connection.");
    return false;
}
