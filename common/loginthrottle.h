// Failed logins counted per key (a client address, an account name): after a
// few failures each further attempt waits a growing delay, after many the
// attempts are refused for a while. A success clears the key; a key without
// failures for the refusal time is forgotten.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    // Counts an attempt under way, unless its failure could pass the refusal
    // limit: the failures and the attempts under way stay below it together.
    bool TryAdmit(const std::string& key);
    // Ends an attempt TryAdmit counted; failed counts its failure.
    void Release(const std::string& key, bool failed);

  protected:
    virtual std::int64_t Now() const;

  private:
    struct Entry {
        std::uint32_t failures = 0;
        std::uint32_t underWay = 0; // admitted attempts not yet released
        std::int64_t lastFailure = 0;
    };
    bool Stale(const Entry& entry, std::int64_t now) const {
        return entry.underWay == 0 && now >= entry.lastFailure + m_policy.refuseSeconds;
    }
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
// (POP3, IMAP, SMTP AUTH, FTP, VEXO): failures counted per client address and
// per account at an address, loopback addresses like any other. Only a wrong
// password (or an unknown account) is a failure, and only failures delay, so
// the right logins of a whole office behind one address pass at once. So
// that guesses made side by side cannot pass the refusal limit together, an
// address or account has at most as many attempts under way as it has
// failures left; further ones wait their turn. A right password clears its
// account's count at the address, never the address's other failures: a
// valid login of one's own never opens the way for guessing others.
class CPasswordGate {
  public:
    enum class Outcome { Right, Wrong, Unchecked };

    CPasswordGate(CLoginThrottle& byAddress, CLoginThrottle& byAccount)
        : m_byAddress(byAddress), m_byAccount(byAccount) {}

    // Seconds the attempt waits before its password is checked.
    std::int64_t Delay(const std::string& address, const std::string& account);
    // True while the attempt is refused unchecked.
    bool IsRefused(const std::string& address, const std::string& account);
    enum class Entry { Admitted, Refused, Busy };
    // Counts the attempt as under way (Admitted), or says why not: refused
    // unchecked, or busy until another attempt of the address or account ends.
    Entry TryEnter(const std::string& address, const std::string& account);
    // TryEnter, waiting while busy; stopped is asked now and then and gives
    // Busy when it answers true.
    Entry Enter(const std::string& address, const std::string& account, const std::function<bool()>& stopped);
    // Ends an attempt the gate admitted.
    void Leave(const std::string& address, const std::string& account, Outcome outcome);

  private:
    static std::string AccountKey(const std::string& address, const std::string& account);
    Entry TryEnterLocked(const std::string& address, const std::string& account);

    CLoginThrottle& m_byAddress;
    CLoginThrottle& m_byAccount;
    std::mutex m_lock;
    std::condition_variable m_left;
};

// The gate the services share: per address delays from the fourth failure and
// refusal after twenty, per account at an address refusal after ten; delays
// double up to 16 seconds, a refusal lasts 15 minutes after the last failure.
CPasswordGate& ServicePasswordGate();

class CStopToken;
// One password attempt at a gate: waits the delay the failures before it
// have earned and its turn among the attempts under way. An attempt never
// told its outcome (its check threw) leaves as unchecked.
class CPasswordTurn {
  public:
    CPasswordTurn(CPasswordGate& gate, std::string address, std::string account, const CStopToken* stop);
    ~CPasswordTurn();
    CPasswordTurn(const CPasswordTurn&) = delete;
    CPasswordTurn& operator=(const CPasswordTurn&) = delete;

    // False when the attempt is refused unchecked or the service stopped meanwhile.
    bool Admitted() const { return m_admitted; }
    void Finish(CPasswordGate::Outcome outcome);

  private:
    CPasswordGate& m_gate;
    std::string m_address, m_account;
    bool m_admitted = false;
    bool m_underWay = false;
};
