#include "server/pop3/pop3session.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "common/digests.h"
#include "common/stringexception.h"
#include "server/foundation/serverstate.h"

namespace {

// One switch for both services, written under the plain class's lock.
std::atomic<bool> NtlmEnabled{false};

} // namespace

CPop3Session::~CPop3Session() {
    if (m_maildropLock >= 0)
        ::close(m_maildropLock);
}

void CPop3Session::EnableNtlmAuth(int enable) {
    CLockGuard guard(&StateData().lock);
    NtlmEnabled = enable != 0;
}

bool CPop3Session::IsNtlmEnabled() {
    return NtlmEnabled;
}

bool ApplyPop3Settings() {
    CPop3Session::EnableNtlmAuth(GetServerNames().ntAuthDomainsInUse ? 1 : 0);
    return true;
}

void CPop3Session::SendGreeting() {
    // The time stamp APOP digests are made with (RFC 1939): unique per greeting.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    m_apopTimestamp = "<" + std::to_string(::getpid()) + "." + std::to_string(std::time(nullptr)) + "." +
                      RandomHex(4) + "@" + host + ">";
    SendResponse("+OK " + GetServerName() + " " + GreetingText() + " " + m_apopTimestamp + "\r\n");
}

// Matched as the command loop matches them: a repeated USER moves nothing
// on; a CAPA or AUTH listing asked again is no error.
CServiceSession::Step CPop3Session::StepOf(std::string_view line) {
    if (MatchesCommand(line, "user", 4))
        return Once("user");
    if (MatchesCommand(line, "capa", 4))
        return OpeningOnce("capa", Step::Again);
    if (MatchesCommand(line, "auth", 4) && ArgumentOf(line).empty())
        return OpeningOnce("auth", Step::Again);
    if (MatchesCommand(line, "noop", 4))
        return Step::Idle;
    return Step::Forward;
}

bool CPop3Session::IsErrorReply(std::string_view reply) const {
    return reply.starts_with("-ERR");
}

void CPop3Session::Serve(const CStopToken& stop) {
    if (OpenSession(stop)) {
        SendGreeting();
        try {
            int unrecognized = 0;
            std::string line;
            for (;;) {
                if (!ReadCommand(line, "-ERR line too long\r\n", "-ERR empty command\r\n"))
                    continue;
                if (!Dispatch(line, unrecognized))
                    break;
            }
        } catch (const CStringException& e) {
            CloseAfterError();
            LogString(std::string("Error: pop3 receive exception (") + e.what() + ")");
        } catch (...) {
            CloseAfterError();
            LogText("Error: pop3 receive exception");
        }
        ReleaseAdmission();
    }
    if (m_maildropLock >= 0) {
        ::close(m_maildropLock);
        m_maildropLock = -1;
    }
    EndConnection();
}

bool CPop3Session::Dispatch(const std::string& line, int& unrecognized) {
    const std::string arg = ArgumentOf(line);
    if (MatchesCommand(line, "user", 4)) {
        OnUser(arg);
        return true;
    }
    if (MatchesCommand(line, "pass", 4))
        return OnPass(arg);
    if (MatchesCommand(line, "apop", 4))
        return OnApop(arg);
    if (MatchesCommand(line, "auth", 4))
        return OnAuth(arg);
    if (MatchesCommand(line, "capa", 4))
        OnCapa();
    else if (MatchesCommand(line, "list", 4))
        OnList(arg);
    else if (MatchesCommand(line, "uidl", 4))
        OnUidl(arg);
    else if (MatchesCommand(line, "stat", 4))
        OnStat();
    else if (MatchesCommand(line, "top", 3))
        OnTop(arg);
    else if (MatchesCommand(line, "retr", 4))
        OnRetr(arg);
    else if (MatchesCommand(line, "dele", 4))
        OnDele(arg);
    else if (MatchesCommand(line, "last", 4))
        OnLast(arg);
    else if (MatchesCommand(line, "rset", 4))
        OnRset();
    else if (MatchesCommand(line, "noop", 4))
        OnNoop();
    else if (MatchesCommand(line, "quit", 4)) {
        OnQuit();
        return false;
    } else if (++unrecognized < 15) {
        OnUnknownCommand(line);
    } else {
        OnQuit();
        return false;
    }
    return true;
}
