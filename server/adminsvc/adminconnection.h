// One admin connection: one request, one reply. The listening object of the
// host is an instance too.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/xmldoc.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/foundation/sessioncore.h"

class CAdminConnection : public CServiceSession {
  public:
    CAdminConnection() : CServiceSession("admin") {}

    void SendGreeting() override {}
    // Applies the access rules; the per-address limits do not apply here.
    void Configure(std::uint32_t maxConnections, int filterMode, const std::string& accessList,
                   std::uint32_t maxPerAddress, std::uint32_t maxPerMinute, const std::string& exemptList,
                   const std::string& serverName, CLogFile* log) override;
    std::unique_ptr<CServiceSession> NewSession() const override;
    // Beyond the connection limit, room for eight addresses' unread places:
    // a few silent clients cannot take every worker from the administrators.
    size_t SessionWorkers() override;
    void Serve(const CStopToken& stop) override;
    // Takes one of the address's few unread places, or refuses the
    // connection before its TLS handshake and without a worker.
    bool AdmitAtAccept() override;
    ~CAdminConnection() override { LeaveUnread(); }

    // The reply to a whole request text from this address (no wire work, no
    // login delay).
    static std::string HandleRequest(const std::string& text, const std::string& peerAddress);

    // The first bytes of a request (the TLS handshake included) must come
    // within this many seconds, or the socket time-out when that is shorter.
    static constexpr int FirstDataSeconds = 10;

  protected:
    ServiceClassState& ClassState() const override;

  private:
    // A request text parsed once: the document, its command and session key.
    struct Request {
        CXmlDoc doc;
        std::string key;
        AdminCommand command;
        bool tooDeep = false;
        bool commandValid = false;
    };
    static void ParseRequest(const std::string& received, Request& request);
    static std::string HandleParsed(Request& request, const std::string& peerAddress);

    // Reads up to "</protocol>" or the client's close; false (logged) when it fails.
    bool ReadRequest(std::string& text);
    // A request larger than a login that names no live session: logged and
    // answered, never parsed.
    bool RefusedBeforeLogin(std::string_view text);
    void SendRefusal(const char* text);
    // Refusal reply, a short pause and the close.
    void Refuse(const std::string& logLine, const char* text);
    // Gives the unread place back, once.
    void LeaveUnread();

    bool m_holdsUnread = false;
};

// The process-wide listening object of the admin service.
CAdminConnection& AdminListener();
