// The limit of our parallel connections to one destination host, so that a
// slow receiver never gets more of them than configured, however many
// delivery workers run.
#pragma once

#include <cstddef>
#include <string>

// The queue setting "maxconnectsperhost" (smtpoption/option of system.cfg),
// 20 when it is not set, at most 100. Set by every refresh of the delivery
// settings.
void SetHostConnectionLimit(int configured);
size_t HostConnectionLimit();
// Connections to the host open now (for tests and statistics).
size_t OpenHostConnections(const std::string& host, int port);

// Holds one of the host's connection places from construction to
// destruction; waits while all of them are taken.
class CHostConnection {
  public:
    CHostConnection(const std::string& host, int port);
    ~CHostConnection();
    CHostConnection(const CHostConnection&) = delete;
    CHostConnection& operator=(const CHostConnection&) = delete;

  private:
    std::string m_key;
};
