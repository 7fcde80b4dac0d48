// The authorization state: USER/PASS, APOP, AUTH (LOGIN, PLAIN, NTLM), CAPA,
// and the login they end in. Arguments of these commands are never logged:
// they carry secrets.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "common/accounts/authenticate.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/ntlm.h"
#include "common/accounts/passwords.h"
#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/foundation/saslplain.h"
#include "server/mailstore/loginname.h"
#include "server/pop3/pop3session.h"

namespace {

constexpr size_t MaxPassword = 64;

// The password of an account whose stored form can be turned back into it;
// APOP can only be checked for those.
bool RecoverPassword(const std::string& address, std::string& secret) {
    CUserAuthConfig users;
    UserRecord record;
    if (!users.GetUserByAddress(address, record))
        return false;
    const std::string& stored = record.password;
    if (!HasPasswordPrefix(stored) || PasswordSchemeOf(stored) != PasswordSchemePlain)
        return false;
    secret = DecodeBase64(std::string_view(stored).substr(std::string_view("{plain}").size()));
    return !secret.empty();
}

// Text the client typed, as a log line may show it: printable ASCII only
// (blanks and other bytes as \xNN, so it cannot pose as more of the line)
// and at most limit characters of it.
std::string ShownText(std::string_view text, size_t limit) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string shown;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c > 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += Hex[c >> 4];
            shown += Hex[c & 0x0F];
        }
    }
    if (text.size() > limit)
        shown += "...";
    return shown;
}

std::string ShownName(std::string_view name) {
    return ShownText(name, 64);
}

} // namespace

void CPop3Session::OnUser(const std::string& arg) {
    if (m_loggedIn)
        return OnUnknownCommand("USER");
    // Kept whole: the account check refuses a name longer than any account's,
    // where a cut one could be another account's.
    SendResponse(TakeUser(arg) ? "+OK\r\n" : "-ERR syntax error\r\n");
}

bool CPop3Session::OnPass(const std::string& arg) {
    if (m_loggedIn) {
        OnUnknownCommand("PASS");
        return true;
    }
    // Kept whole: the account check refuses one over the limit, where a cut
    // one would let its first characters log in.
    switch (TakePassword(arg)) {
    case PassStep::NeedUser:
        SendResponse("-ERR USER first\r\n");
        return true;
    case PassStep::Empty:
        SendResponse("-ERR syntax error\r\n");
        return true;
    case PassStep::Taken:
        break;
    }
    return CompleteLogin(false);
}

bool CPop3Session::OnApop(const std::string& arg) {
    if (m_loggedIn) {
        OnUnknownCommand("APOP");
        return true;
    }
    m_loginState = 0;
    size_t blank = arg.find(' ');
    if (arg.empty() || blank == std::string::npos) {
        SendResponse("-ERR syntax error\r\n");
        return true;
    }
    m_userName = arg.substr(0, blank);
    std::string digest = arg.substr(blank + 1);
    TrimString(digest, TrimLeft, " ");
    return CompleteLogin(false, &digest);
}

bool CPop3Session::OnAuth(const std::string& arg) {
    if (m_loggedIn) {
        OnUnknownCommand("AUTH");
        return true;
    }
    if (arg.empty()) {
        SendResponse(std::string("+OK Authentication methods\r\n") + (IsNtlmEnabled() ? "NTLM\r\n" : "") +
                     "PLAIN\r\nLOGIN\r\n.\r\n");
        return true;
    }
    // Initial response: whatever follows the mechanism's first blank.
    auto initial = [&](bool& present) {
        size_t blank = arg.find(' ', 5);
        present = arg.size() > 5 && blank != std::string::npos;
        if (!present)
            return std::string();
        size_t start = arg.find_first_not_of(' ', blank);
        return start == std::string::npos ? std::string() : arg.substr(start);
    };
    bool present = false;
    if (MatchesCommand(arg, "LOGIN", 5)) {
        std::string response = initial(present);
        return AuthLogin(present ? response : std::string());
    }
    if (MatchesCommand(arg, "PLAIN", 5)) {
        std::string response = initial(present);
        return AuthPlain(response, present);
    }
    if (MatchesCommand(arg, "NTLM", 4))
        return AuthNtlm(arg);
    SendResponse("-ERR syntax error\r\n");
    return true;
}

bool CPop3Session::AuthLogin(const std::string& initial) {
    // A client line of the exchange; false when the exchange ends there with
    // its reply sent, and result holds what AuthLogin gives.
    bool result = true;
    auto readLine = [&](std::string& line) {
        bool tooLong = false;
        if (ReadAuthLine(line, tooLong) == 0) {
            LogText("read error, connection closed");
            SendResponse("-ERR read error\r\n");
            result = false;
            return false;
        }
        if (tooLong) {
            // Refused whole, as any over-long line: the client's next line
            // is a command again, never taken as the password.
            SendResponse("-ERR input too long\r\n");
            return false;
        }
        return !AuthCancelled(line);
    };
    std::string line = initial;
    if (line.empty()) {
        SendResponse("+ VXNlcm5hbWU6\r\n");
        if (!readLine(line))
            return result;
    }
    // A name too long for any account decodes to nothing.
    m_userName = DecodeBase64(line);
    if (m_userName.size() > MaxLoginNameLength)
        m_userName.clear();
    SendResponse("+ UGFzc3dvcmQ6\r\n");
    if (!readLine(line))
        return result;
    // Kept whole, NULs included: the account check refuses one over the limit or holding a NUL.
    m_password = DecodeBase64(line);
    return CompleteLogin(false);
}

bool CPop3Session::AuthPlain(const std::string& initial, bool hasInitial) {
    std::string line = initial;
    if (!hasInitial || line.empty()) {
        SendResponse("+ \r\n");
        bool tooLong = false; // and so over MaxSaslPlainText: refused below
        if (ReadAuthLine(line, tooLong) == 0) {
            LogText("read error, connection closed");
            SendResponse("-ERR read error\r\n");
            return false;
        }
        if (AuthCancelled(line))
            return true;
    }
    if (line.size() > MaxSaslPlainText) {
        SendResponse("-ERR input too long\r\n");
        return false;
    }
    SaslPlainMessage message;
    if (!DecodeSaslPlain(line, message)) {
        SendResponse("-ERR malformed input\r\n");
        return false;
    }
    if (!ActsAsItself(message)) {
        CountFailedAuth();
        LogString(ShownName(message.user) + " may not act as " + ShownName(message.authorization));
        SendResponse("-ERR authorization failed\r\n");
        return false;
    }
    m_userName = std::move(message.user);
    m_password = std::move(message.password);
    return CompleteLogin(false);
}

bool CPop3Session::AuthNtlm(const std::string& arg) {
    // An initial response (RFC 5034) is the client's first token: no go-ahead
    // is sent for it, or the client would read two replies.
    std::string initial = ArgumentOf(arg);
    if (initial.empty() || initial == "=") {
        initial.clear();
        SendResponse("+ go on\r\n");
    }
    std::string ntDomain, ntUser;
    if (!AuthenticateNtlm("NTLM", 1, ntDomain, ntUser, initial)) {
        SendResponse("-ERR NTLM authenticate fail\r\n");
        LogText("NTLM authenticate fail");
        return false;
    }
    CDomainConfig domains;
    DomainRecord domain;
    if (!domains.GetDomainByNtDomain(ntDomain, domain)) {
        SendResponse("-ERR NTLM authenticate fail\r\n");
        LogString("NTLM auth, not find local domain, (NT Domain: " + ntDomain + ")");
        return false;
    }
    m_userName = ntUser.substr(0, 64);
    if (domain.type == 0)
        m_userName += "@" + domain.domain;
    return CompleteLogin(true);
}

void CPop3Session::OnCapa() {
    LogText("command = CAPA");
    // The mechanisms go behind the SASL tag (RFC 2449), or clients cannot find them.
    SendResponse(std::string("+OK Capability list follows\r\n") +
                 (IsNtlmEnabled() ? "SASL PLAIN LOGIN NTLM\r\n" : "SASL PLAIN LOGIN\r\n") +
                 "TOP\r\nUSER\r\nUIDL\r\n.\r\n");
}

void CPop3Session::OnUnknownCommand(const std::string& text) {
    SendResponse(m_loggedIn ? "-ERR unimplemented\r\n" : "-ERR authorization first\r\n");
    // Only the first word: what follows it may be a secret sent in the wrong place.
    size_t start = text.find_first_not_of(' ');
    std::string_view word =
        start == std::string::npos ? std::string_view() : std::string_view(text).substr(start);
    LogString("unrecognized command = " + ShownText(word.substr(0, word.find(' ')), 16));
}

size_t CPop3Session::ReadAuthLine(std::string& line, bool& tooLong) {
    tooLong = false;
    try {
        // An over-long line keeps its head, which the callers refuse as too
        // long; its tail is dropped, never taken as a command.
        tooLong = !ReadAuthResponse(line);
        if (!tooLong && !line.empty())
            BeginStep(StepOf(line));
    } catch (const CStringException& e) {
        // A session that gave way is told only that, never a failed login.
        if (GaveWay(e))
            throw;
        LogText("Error: receive exception (auth command)");
        line.clear();
    }
    return line.size();
}

bool CPop3Session::AuthCancelled(const std::string& line) {
    if (line != "*")
        return false;
    // RFC 5034: the client gave up; it may try again on this connection.
    SendResponse("-ERR authentication cancelled\r\n");
    return true;
}

std::string CPop3Session::CompleteUserName() {
    return CompleteLoginName(*this, m_userName);
}

bool CPop3Session::LockMaildrop() {
    // The mailbox folder itself holds the lock: a full disk, with no room
    // for a lock file, must not keep the user from the mail he has.
    int fd = ::open(m_mailboxFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_maildropLock = fd;
    return true;
}

bool CPop3Session::CompleteLogin(bool ntAuthenticated, const std::string* apopDigest) {
    m_userName = CompleteUserName();
    UserRecord account;
    auto check = [&] {
        if (apopDigest) {
            // RFC 1939: MD5 of the greeting's time stamp and the shared secret.
            std::string secret;
            m_password.clear();
            if (RecoverPassword(m_userName, secret) &&
                ConstantTimeEqual(Md5Hex(m_apopTimestamp + secret), ToLower(*apopDigest)))
                m_password = secret.substr(0, MaxPassword);
        }
        return AuthenticateAccount(m_userName, m_password, m_peerAddress.c_str(), &account, "pop3", true,
                                   ntAuthenticated);
    };
    // NTLM has proven the client already; passwords and APOP digests go through the gate.
    int result = ntAuthenticated ? check() : CheckPasswordAtGate(m_userName, ShownName(m_userName), check);
    std::fill(m_password.begin(), m_password.end(), '\0');
    m_password.clear();
    if (result != AuthAccepted) {
        CountFailedAuth();
        const char* reason = result == AuthAccountRefused    ? " account disabled"
                             : result == AuthServiceDisabled ? " pop3 disabled"
                                                             : " not found or password error";
        LogString(ShownName(m_userName) + reason);
        SendResponse("-ERR authorization failed\r\n");
        return false;
    }
    LogString("login success: " + ShownName(m_userName));

    // The mailbox is the stored account's, whatever letter case the client typed.
    auto folder = MailboxFolderPath(account.name, account.domain);
    if (folder)
        m_mailboxFolder = *folder;
    std::string why;
    if (const MailboxAtLogin mailbox = PrepareMailboxAtLogin(folder, ShownName(m_userName), why);
        mailbox != MailboxAtLogin::Ready) {
        LogString(why);
        // No room is a temporary failure (RFC 3206): the client may try again later.
        SendResponse(mailbox == MailboxAtLogin::NoRoom
                         ? "-ERR [SYS/TEMP] The mailbox cannot be made now, try again later\r\n"
                         : "-ERR this user has a defective Maildir\r\n");
        return false;
    }
    // One POP3 session per mailbox: deletions of two sessions would cross (RFC 1939).
    if (!LockMaildrop()) {
        LogString("maildrop already locked: " + m_userName);
        SendResponse("-ERR maildrop already locked\r\n");
        return false;
    }
    m_loginState = 3;
    m_loggedIn = true;
    MarkLoggedIn();
    ScanMaildrop();
    SendResponse("+OK " + std::to_string(m_maildrop->messages.size()) + " messages\r\n");
    return true;
}
