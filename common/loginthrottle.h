// Failed logins counted per key (a client address, an account name): after a
// few failures each further attempt waits a growing delay, after many the
// attempts are refused for a while. A success clears the key; a key without
// failures for the refusal time is forgotten.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CLoginThrottle {
  public:
    struct Policy {
        std::uint32_t freeFailures; // failures before the first delay
        std::uint32_t refuseAfter;  // failures that start a refusal
        std::int64_t maxDelay;      // seconds; the delay doubles up to this
        std::int64_t refuseSeconds; // how long a refusal lasts after the last failure
    };

    explicit CLoginThrottle(Policy policy) : m_policy(policy) {}
    virtual ~CLoginThrottle() = default;

    // Seconds the next attempt of the key waits before it is checked.
    std::int64_t Delay(const std::string& key);
    // True while the key's attempts are refused unchecked.
    bool IsRefused(const std::string& key);
    std::uint32_t Failures(const std::string& key);
    void RecordFailure(const std::string& key);
    void RecordSuccess(const std::string& key);
    // Takes back one failure recorded in advance.
    void ForgiveFailure(const std::string& key);

  protected:
    virtual std::int64_t Now() const;

  private:
    struct Entry {
        std::uint32_t failures = 0;
        std::int64_t lastFailure = 0;
    };
    // The key's live entry, null when it has none; drops a stale one.
    Entry* FindLocked(const std::string& key, std::int64_t now);
    void PruneLocked(std::int64_t now);

    // Bounds the memory a flood of names or addresses can take.
    static constexpr size_t MaxEntries = 10000;

    Policy m_policy;
    std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

// The password logins of the services that take a mail account's password
// (FTP, VEXO): failures counted per client address and per account at an
// address, loopback addresses like any other. Each attempt counts as failed
// before its check, so attempts made at once cannot pass a limit together. A
// right password takes its attempt back and clears its account's count at
// the address, never the address's other failures: a valid login of one's
// own never opens the way for guessing others.
class CPasswordGate {
  public:
    CPasswordGate(CLoginThrottle& byAddress, CLoginThrottle& byAccount)
        : m_byAddress(byAddress), m_byAccount(byAccount) {}

    // Seconds the attempt waits before its password is checked.
    std::int64_t Delay(const std::string& address, const std::string& account);
    // True while the attempt is refused unchecked.
    bool IsRefused(const std::string& address, const std::string& account);
    // Counts the attempt as failed before its password is checked.
    void Begin(const std::string& address, const std::string& account);
    // The attempt's password was right.
    void Succeeded(const std::string& address, const std::string& account);

  private:
    static std::string AccountKey(const std::string& address, const std::string& account);

    CLoginThrottle& m_byAddress;
    CLoginThrottle& m_byAccount;
};

// The gate the services share: per address delays from the fourth failure and
// refusal after twenty, per account at an address refusal after ten; delays
// double up to 16 seconds, a refusal lasts 15 minutes after the last failure.
CPasswordGate& ServicePasswordGate();

class CStopToken;
// Waits at the shared gate the delay the attempt has earned and counts it as
// failed until ServicePasswordGate().Succeeded says otherwise: false when it
// is refused unchecked or the service stops meanwhile.
bool AwaitPasswordTurn(const std::string& address, const std::string& account, const CStopToken* stop);
