#include "server/adminsvc/adminconnection.h"

#include <chrono>
#include <thread>

#include "common/stringexception.h"
#include "server/adminsvc/admindispatch.h"
#include "server/adminsvc/adminlogin.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/adminserver.h"
#include "server/adminsvc/adminsessions.h"

namespace {

ServiceClassState& AdminClassState() {
    static ServiceClassState state;
    return state;
}

void LogAdmin(const std::string& line) {
    WriteLog(AdminLog, "%s", line.c_str());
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
    CLockGuard guard(&state.lock);
    state.serverName = serverName;
    state.log = log;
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
    // The whole request, not only each read, must arrive within the time-out.
    const auto deadline = Clock::now() + std::chrono::seconds(GetTimeout() > 0 ? GetTimeout() : 300);
    try {
        char buffer[4096];
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
            if (left <= 0)
                throw CStringException("Receive timeout");
            int n = Receive(buffer, sizeof buffer, static_cast<int>(left));
            if (n <= 0)
                return true;
            text.append(buffer, static_cast<size_t>(n));
            if (IsAdminRequestComplete(text))
                return true;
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
    return false;
}

std::string CAdminConnection::HandleRequest(const std::string& received, const std::string& peerAddress) {
    // Text up to the first NUL counts, as a C string would.
    std::string text = received.substr(0, received.find('\0'));
    CXmlDoc request;
    if (MarkupDepth(text, MaxAdminRequestDepth) > MaxAdminRequestDepth) {
        LogAdmin("Error: admin request nested too deeply");
        return AdminRefusalText(AdminInvalidCommand);
    }
    request.SetDoc(text);
    const std::string commandText = LastProtocolField(request, "command");
    const std::string key = LastProtocolField(request, "cryptkey");

    AdminCommand command;
    if (!ParseAdminCommand(commandText, command)) {
        LogAdmin(AdminInvalidCommand);
        return AdminRefusalText(AdminInvalidCommand);
    }

    CXmlDoc reply;
    std::string raw;
    std::lock_guard serial(CAdminServer::RequestLock());
    if (command.module == 100) {
        LogAdmin("Connect from " + peerAddress);
        if (AdminLogin(request, reply, peerAddress)) {
            LogAdmin("login success");
        } else {
            LogAdmin("login failure");
            CAdminServer::CountLoginFailure();
        }
    } else if (command.module == 101) {
        AdminLogout(request, reply);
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
        if (!DispatchAdminRequest(request, reply, command.module, command.code, command.subCode, raw,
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

void CAdminConnection::Serve(const CStopToken&) {
    CAdminServer::CountConnection();
    ReadPeerAddress();
    if (m_peerAddress == "unknown") {
        CAdminServer::CountRefused();
        CloseQuietly();
        return;
    }
    auto refuse = [&](const std::string& line, const char* text) {
        LogAdmin(line);
        CAdminServer::CountRefused();
        SendRefusal(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        CloseQuietly();
    };
    if (!CAdminServer::IsClientAllowed(m_peerAddress))
        return refuse("This IP has been rejected (" + m_peerAddress + ")",
                      "Your IP address has been denied!");
    if (!CAdminServer::EnterConnection())
        return refuse("current connection instances attatch maximum limit. ",
                      "The server has too many concurrents, please try again later!");
    ConnectionSlot slot;

    std::string text;
    if (!ReadRequest(text)) {
        CloseQuietly();
        return;
    }
    std::string reply = HandleRequest(text, m_peerAddress);
    try {
        Write(reply.data(), static_cast<int>(reply.size()));
        Close();
    } catch (...) {
        CloseQuietly();
    }
}
