// Per-service admission of new client connections: connection limit,
// allow/deny list, and per-address open-connection and rate limits.
#pragma once

#include "common/locks.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct ConnectionTicket {
    std::string ticket;  // 32 lower-case hex characters
    std::string address; // at most 64 characters
    bool open = false;
    std::int64_t startTime = 0;
};

class CConnectionGuard {
  public:
    // Verdicts of CheckAddressRate.
    enum { RateNoCheck = 0, RateAdmit = 1, RateTooManyOpen = 2, RateTooFrequent = 3 };
    enum class AdmitResult { Admitted, NoFreeSlot, TooManyOpen, TooFrequent };

    CConnectionGuard() = default;
    virtual ~CConnectionGuard() = default;

    // Lists are ";"-separated; an entry ending in "." matches as a prefix.
    // Filter mode 0 = no filter, 1 = deny list, other = allow list.
    void Configure(std::uint32_t maxConnections, int filterMode, const std::string& accessList,
                   std::uint32_t maxOpenPerAddress, std::uint32_t maxPerMinute,
                   const std::string& exemptList);

    std::uint32_t GetCount() const;
    std::uint32_t GetMaxConnections() const;
    bool HasFreeSlot() const;
    std::uint32_t IncrementCount();
    std::uint32_t DecrementCount();

    // A null address is allowed, exempt and never limited.
    bool IsAddressAllowed(const char* address) const;
    bool IsAddressExempt(const char* address) const;
    int CheckAddressRate(const char* address);
    // "" when no per-address limit applies to the address.
    std::string OpenTicket(const char* address);
    void CloseTicket(const std::string& ticket);

    // The free-slot test, the rate test (when checkRate), the ticket and the
    // count of one admission under one lock hold, so simultaneous admissions
    // can pass neither limit. On Admitted, ticket holds the ticket to close.
    AdmitResult Admit(const char* address, bool checkRate, std::string& ticket);

  protected:
    virtual std::int64_t Now() const { return static_cast<std::int64_t>(std::time(nullptr)); }

  private:
    bool PerAddressApplies(const char* address) const;
    int CheckRateLocked(const std::string& address, std::int64_t now);
    std::string OpenTicketLocked(const std::string& address, std::int64_t now);
    void PruneLocked(std::int64_t now);

    mutable CCriticalLock m_lock;
    int m_filterMode = 0;
    std::uint32_t m_maxConnections = 50;
    std::uint32_t m_count = 0;
    std::uint32_t m_maxOpenPerAddress = 0;
    std::uint32_t m_maxPerMinute = 0;
    std::vector<std::string> m_accessList;
    std::vector<std::string> m_exemptList;
    std::vector<ConnectionTicket> m_history;
};
