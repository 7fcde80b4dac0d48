#include "common/loginthrottle.h"

#include "common/strutil.h"
#include "common/threads.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <ctime>
#include <utility>
#include <vector>

std::int64_t CLoginThrottle::Now() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}

CLoginThrottle::Entry* CLoginThrottle::FindLocked(const std::string& key, std::int64_t now) {
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    if (Stale(it->second, now)) {
        m_entries.erase(it);
        return nullptr;
    }
    return &it->second;
}

void CLoginThrottle::PruneLocked(std::int64_t now) {
    if (m_entries.size() < MaxEntries)
        return;
    std::erase_if(m_entries, [&](const auto& item) { return Stale(item.second, now); });
    if (m_entries.size() < MaxEntries)
        return;
    // Still full: the tenth with the oldest failures makes room (attempts
    // under way keep theirs, their release needs it).
    std::vector<std::pair<std::int64_t, std::string>> byAge;
    byAge.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries)
        if (entry.underWay == 0)
            byAge.emplace_back(entry.lastFailure, key);
    const size_t drop = std::min(MaxEntries / 10, byAge.size());
    std::nth_element(byAge.begin(), byAge.begin() + drop, byAge.end());
    for (size_t i = 0; i < drop; ++i)
        m_entries.erase(byAge[i].second);
}

std::int64_t CLoginThrottle::Delay(const std::string& key) {
    std::lock_guard hold(m_lock);
    const Entry* entry = FindLocked(key, Now());
    if (!entry || entry->failures < m_policy.freeFailures)
        return 0;
    std::uint32_t doublings = std::min<std::uint32_t>(entry->failures - m_policy.freeFailures, 30);
    return std::min<std::int64_t>(std::int64_t{1} << doublings, m_policy.maxDelay);
}

bool CLoginThrottle::IsRefused(const std::string& key) {
    std::lock_guard hold(m_lock);
    const Entry* entry = FindLocked(key, Now());
    return entry && entry->failures >= m_policy.refuseAfter;
}

std::uint32_t CLoginThrottle::Failures(const std::string& key) {
    std::lock_guard hold(m_lock);
    const Entry* entry = FindLocked(key, Now());
    return entry ? entry->failures : 0;
}

void CLoginThrottle::RecordFailure(const std::string& key) {
    std::lock_guard hold(m_lock);
    const std::int64_t now = Now();
    Entry* entry = FindLocked(key, now);
    if (!entry) {
        PruneLocked(now);
        entry = &m_entries[key];
    }
    ++entry->failures;
    entry->lastFailure = now;
}

void CLoginThrottle::RecordSuccess(const std::string& key) {
    std::lock_guard hold(m_lock);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    if (it->second.underWay > 0)
        it->second.failures = 0;
    else
        m_entries.erase(it);
}

bool CLoginThrottle::TryAdmit(const std::string& key) {
    std::lock_guard hold(m_lock);
    const std::int64_t now = Now();
    Entry* entry = FindLocked(key, now);
    const std::uint64_t taken = entry ? std::uint64_t{entry->failures} + entry->underWay : 0;
    if (taken >= m_policy.refuseAfter)
        return false;
    if (!entry) {
        PruneLocked(now);
        entry = &m_entries[key];
    }
    ++entry->underWay;
    return true;
}

void CLoginThrottle::Release(const std::string& key, bool failed) {
    std::lock_guard hold(m_lock);
    const std::int64_t now = Now();
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry& entry = it->second;
    if (entry.underWay > 0)
        --entry.underWay;
    if (failed) {
        ++entry.failures;
        entry.lastFailure = now;
    } else if (entry.failures == 0 && entry.underWay == 0) {
        m_entries.erase(it);
    }
}

std::string CPasswordGate::AccountKey(const std::string& address, const std::string& account) {
    return address + " " + ToLower(account.substr(0, 256));
}

std::int64_t CPasswordGate::Delay(const std::string& address, const std::string& account) {
    return std::max(m_byAddress.Delay(address), m_byAccount.Delay(AccountKey(address, account)));
}

bool CPasswordGate::IsRefused(const std::string& address, const std::string& account) {
    return m_byAddress.IsRefused(address) || m_byAccount.IsRefused(AccountKey(address, account));
}

CPasswordGate::Entry CPasswordGate::TryEnter(const std::string& address, const std::string& account) {
    std::lock_guard hold(m_lock);
    return TryEnterLocked(address, account);
}

CPasswordGate::Entry CPasswordGate::TryEnterLocked(const std::string& address, const std::string& account) {
    if (IsRefused(address, account))
        return Entry::Refused;
    const std::string accountKey = AccountKey(address, account);
    if (!m_byAddress.TryAdmit(address))
        return Entry::Busy;
    if (!m_byAccount.TryAdmit(accountKey)) {
        m_byAddress.Release(address, false);
        return Entry::Busy;
    }
    return Entry::Admitted;
}

CPasswordGate::Entry CPasswordGate::Enter(const std::string& address, const std::string& account,
                                          const std::function<bool()>& stopped) {
    // Busy lasts as long as a password check: a turn comes when an attempt
    // leaves, which wakes the waiters. The time-out only looks for a stop.
    std::unique_lock hold(m_lock);
    for (;;) {
        const Entry entry = TryEnterLocked(address, account);
        if (entry != Entry::Busy || stopped())
            return entry;
        m_left.wait_for(hold, std::chrono::milliseconds(200));
    }
}

void CPasswordGate::Leave(const std::string& address, const std::string& account, Outcome outcome) {
    {
        std::lock_guard hold(m_lock);
        const std::string accountKey = AccountKey(address, account);
        m_byAddress.Release(address, outcome == Outcome::Wrong);
        m_byAccount.Release(accountKey, outcome == Outcome::Wrong);
        if (outcome == Outcome::Right)
            m_byAccount.RecordSuccess(accountKey);
    }
    m_left.notify_all();
}

CPasswordGate& ServicePasswordGate() {
    static CLoginThrottle byAddress({3, 20, 16, 900});
    static CLoginThrottle byAccount({3, 10, 16, 900});
    static CPasswordGate gate(byAddress, byAccount);
    return gate;
}

CPasswordTurn::CPasswordTurn(CPasswordGate& gate, std::string address, std::string account,
                             const CStopToken* stop)
    : m_gate(gate), m_address(std::move(address)), m_account(std::move(account)) {
    if (m_gate.IsRefused(m_address, m_account))
        return;
    const std::chrono::seconds delay(m_gate.Delay(m_address, m_account));
    if (delay.count() > 0) {
        if (stop) {
            if (stop->WaitForStop(delay))
                return;
        } else {
            std::this_thread::sleep_for(delay);
        }
    }
    auto stopped = [stop] { return stop && stop->StopRequested(); };
    m_admitted = m_gate.Enter(m_address, m_account, stopped) == CPasswordGate::Entry::Admitted;
    m_underWay = m_admitted;
}

CPasswordTurn::~CPasswordTurn() {
    Finish(CPasswordGate::Outcome::Unchecked);
}

void CPasswordTurn::Finish(CPasswordGate::Outcome outcome) {
    if (!m_underWay)
        return;
    m_underWay = false;
    m_gate.Leave(m_address, m_account, outcome);
}
