#include "server/adminsvc/adminconnection.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "common/stringexception.h"
#include "server/adminsvc/admindispatch.h"
#include "server/adminsvc/adminlogin.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/adminserver.h"
#include "server/adminsvc/adminsessions.h"

namespace {

ServiceClassState& AdminClassState() {
    // Never destroyed: sessions still running at exit may take its lock.
    static auto* state = new ServiceClassState;
    return *state;
}

void LogAdmin(const std::string& line) {
    WriteLog(AdminLog, "%s", line.c_str());
}

// A login fits in a few hundred bytes: a larger request must name a live
// session before it is parsed, so strangers cannot make the server parse
// megabytes. A login that grows past it is refused before the rest is read.
constexpr size_t MaxRequestBeforeLogin = 64 * 1024;

bool IsLoginRequest(std::string_view text) {
    constexpr std::string_view open = "<command>";
    const size_t at = text.find(open);
    return at != std::string_view::npos && text.substr(at + open.size()).starts_with("100</command>");
}

bool CarriesLiveSession(std::string_view text, const std::string& peerAddress) {
    constexpr std::string_view open = "<cryptkey>", close = "</cryptkey>";
    // A request carries one key; a few more looks cost nothing.
    int looks = 0;
    for (size_t at = text.find(open); at != std::string_view::npos && looks < 8;
         at = text.find(open, at + 1)) {
        const size_t start = at + open.size();
        const size_t end = text.find(close, start);
        if (end == std::string_view::npos)
            break;
        if (end == start || end - start > 256)
            continue;
        ++looks;
        if (CAdminSessions::IsValid(std::string(text.substr(start, end - start)), peerAddress))
            return true;
    }
    return false;
}

// Releases the connection slot however the thread ends.
struct ConnectionSlot {
    ~ConnectionSlot() { CAdminServer::LeaveConnection(); }
};

} // namespace

CAdminConnection& AdminListener() {
    static CAdminConnection listener;
    return listener;
}

ServiceClassState& CAdminConnection::ClassState() const {
    return AdminClassState();
}

void CAdminConnection::Configure(std::uint32_t maxConnections, int filterMode, const std::string& accessList,
                                 std::uint32_t, std::uint32_t, const std::string&,
                                 const std::string& serverName, CLogFile* log) {
    CAdminServer::SetAccessRules(maxConnections, filterMode, accessList);
    ServiceClassState& state = ClassState();
    // Only the limit: it sizes the session workers.
    state.guard.Configure(maxConnections, 0, "", 0, 0, "");
    CLockGuard guard(&state.lock);
    state.serverName = serverName;
    state.log = log;
}

size_t CAdminConnection::SessionWorkers() {
    return Guard().GetMaxConnections() + 8 * CAdminServer::MaxUnreadPerAddress;
}

std::unique_ptr<CServiceSession> CAdminConnection::NewSession() const {
    return std::make_unique<CAdminConnection>();
}

void CAdminConnection::SendRefusal(const char* text) {
    std::string reply = AdminRefusalText(text);
    try {
        Send(reply.data(), static_cast<int>(reply.size()));
    } catch (...) {
    }
}

bool CAdminConnection::ReadRequest(std::string& text) {
    using Clock = std::chrono::steady_clock;
    const int timeout = GetTimeout() > 0 ? GetTimeout() : 300;
    // The whole request, not only each read, must arrive within the time-out;
    // the first bytes (and the TLS handshake before them) much sooner.
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    const int firstLimit = std::min(timeout, FirstDataSeconds);
    SetTimeout(firstLimit);
    bool first = true;
    bool sessionChecked = false;
    try {
        // A TLS record's worth at a time.
        char buffer[16384];
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
            if (first)
                left = std::min<long long>(left, firstLimit);
            if (left <= 0)
                throw CStringException("Receive timeout");
            int n = Receive(buffer, sizeof buffer, static_cast<int>(left));
            if (first) {
                first = false;
                SetTimeout(timeout);
            }
            if (n <= 0)
                return true;
            // A request that keeps coming keeps its place.
            NoteProgress();
            text.append(buffer, static_cast<size_t>(n));
            if (IsAdminRequestComplete(text, static_cast<size_t>(n)))
                return true;
            if (!sessionChecked && text.size() > MaxRequestBeforeLogin) {
                sessionChecked = true;
                if (IsLoginRequest(text) && RefusedBeforeLogin(text))
                    return false;
            }
            if (text.size() > MaxAdminRequestSize) {
                LogAdmin("Error: admin request too large");
                SendRefusal(AdminInvalidCommand);
                return false;
            }
        }
    } catch (const CStringException& e) {
        const std::string what = e.what();
        LogAdmin(what.empty() ? "Error: admin receive exception"
                              : "Error: admin receive exception (" + what + ")");
    } catch (...) {
        LogAdmin("Error: admin receive exception");
    }
    SetTimeout(timeout);
    return false;
}

bool CAdminConnection::RefusedBeforeLogin(std::string_view text) {
    if (text.size() <= MaxRequestBeforeLogin || CarriesLiveSession(text, m_peerAddress))
        return false;
    LogAdmin("Error: admin request too large before login");
    SendRefusal(AdminNoSession);
    return true;
}

void CAdminConnection::ParseRequest(const std::string& received, Request& request) {
    // Text up to the first NUL counts, as a C string would.
    std::string_view text(received.data(), std::min(received.size(), received.find('\0')));
    // A UTF-8 byte-order mark may begin a request, as it may begin any XML document.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (MarkupDepth(text, MaxAdminRequestDepth) > MaxAdminRequestDepth) {
        request.tooDeep = true;
        return;
    }
    request.doc.SetDoc(text);
    request.key = LastProtocolField(request.doc, "cryptkey");
    request.commandValid = ParseAdminCommand(LastProtocolField(request.doc, "command"), request.command);
}

std::string CAdminConnection::HandleRequest(const std::string& text, const std::string& peerAddress) {
    Request request;
    ParseRequest(text, request);
    return HandleParsed(request, peerAddress);
}

std::string CAdminConnection::HandleParsed(Request& request, const std::string& peerAddress) {
    if (request.tooDeep) {
        LogAdmin("Error: admin request nested too deeply");
        return AdminRefusalText(AdminInvalidCommand);
    }
    const AdminCommand& command = request.command;
    const std::string& key = request.key;
    if (!request.commandValid) {
        LogAdmin(AdminInvalidCommand);
        return AdminRefusalText(AdminInvalidCommand);
    }

    CXmlDoc reply;
    std::string raw;
    std::lock_guard serial(CAdminServer::RequestLock());
    if (command.module == 100) {
        LogAdmin("Connect from " + peerAddress);
        if (AdminLogin(request.doc, reply, peerAddress)) {
            LogAdmin("login success");
        } else {
            LogAdmin("login failure");
            CAdminServer::CountLoginFailure();
        }
    } else if (command.module == 101) {
        AdminLogout(request.doc, reply);
        LogAdmin("logout system");
    } else {
        AdminIdentity admin;
        // The administrator must still exist: a deleted one loses his sessions.
        if (!CAdminSessions::IsValid(key, peerAddress) ||
            !LoadAdminIdentity(CAdminSessions::GetUser(key), admin)) {
            LogAdmin("session time out, sid: " + CAdminSessions::LogTag(key));
            LogAdmin(AdminNoSession);
            return AdminRefusalText(AdminNoSession);
        }
        if (command.module != 116)
            LogAdmin("update session, sid: " + CAdminSessions::LogTag(key));
        CAdminSessions::Touch(key);
        if (!DispatchAdminRequest(request.doc, reply, command.module, command.code, command.subCode, raw,
                                  admin)) {
            LogAdmin(AdminInvalidCommand);
            return AdminRefusalText(AdminInvalidCommand);
        }
    }
    if (!reply.GetDoc().empty())
        return reply.GetDoc();
    if (!raw.empty())
        return raw;
    return AdminDefaultSuccessReply();
}

void CAdminConnection::Refuse(const std::string& logLine, const char* text) {
    LogAdmin(logLine);
    CAdminServer::CountRefused();
    SendRefusal(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CloseQuietly();
}

bool CAdminConnection::AdmitAtAccept() {
    ReadPeerAddress();
    // Until its request is read (and a login has waited out its delay) a
    // connection holds one of its address's few unread places, not a place
    // of the service: silent clients cannot lock administrators out. One
    // over them is closed here, before TLS, so it holds neither a worker
    // nor a handshake.
    if (m_peerAddress == "unknown" || CAdminServer::EnterUnread(m_peerAddress)) {
        m_holdsUnread = m_peerAddress != "unknown";
        return true;
    }
    CAdminServer::CountConnection();
    LogAdmin("This IP has too many concurrents, please try again later.( " + m_peerAddress + " )");
    CAdminServer::CountRefused();
    return false;
}

void CAdminConnection::LeaveUnread() {
    if (m_holdsUnread)
        CAdminServer::LeaveUnread(m_peerAddress);
    m_holdsUnread = false;
}

void CAdminConnection::Serve(const CStopToken& stop) {
    CAdminServer::CountConnection();
    if (m_peerAddress == "unknown") {
        CAdminServer::CountRefused();
        CloseQuietly();
        return;
    }
    if (!CAdminServer::IsClientAllowed(m_peerAddress)) {
        LeaveUnread();
        return Refuse("This IP has been rejected (" + m_peerAddress + ")",
                      "Your IP address has been denied!");
    }

    Request request;
    {
        std::string text;
        bool read = ReadRequest(text) && !RefusedBeforeLogin(text);
        if (read) {
            ParseRequest(text, request);
            if (request.commandValid && request.command.module == 100) {
                std::int64_t delay =
                    AdminLoginDelay(LastProtocolField(request.doc, "username"), m_peerAddress);
                if (delay > 0) {
                    LogAdmin("login from " + m_peerAddress + " waits " + std::to_string(delay) +
                             " seconds after failed logins");
                    read = !stop.WaitForStop(std::chrono::seconds(delay));
                }
            }
        }
        LeaveUnread();
        if (!read) {
            CloseQuietly();
            return;
        }
    }
    // Its request is in: newcomers no longer take its place.
    MarkLoggedIn();

    if (!CAdminServer::EnterConnection())
        return Refuse("current connection instances attatch maximum limit. ",
                      "The server has too many concurrents, please try again later!");
    ConnectionSlot slot;
    std::string reply = HandleParsed(request, m_peerAddress);
    try {
        Write(reply.data(), static_cast<int>(reply.size()));
        Close();
    } catch (...) {
        CloseQuietly();
    }
}
