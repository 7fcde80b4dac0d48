// One admin connection: one request, one reply. The listening object of the
// host is an instance too.
#pragma once

#include <memory>
#include <string>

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
    void Serve(const CStopToken& stop) override;

    // The reply to a whole request text from this address (no wire work).
    static std::string HandleRequest(const std::string& text, const std::string& peerAddress);

  protected:
    ServiceClassState& ClassState() const override;

  private:
    // Reads up to "</protocol>" or the client's close; false (logged) when it fails.
    bool ReadRequest(std::string& text);
    void SendRefusal(const char* text);
};

// The process-wide listening object of the admin service.
CAdminConnection& AdminListener();
