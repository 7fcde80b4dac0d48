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
    if (now >= it->second.lastFailure + m_policy.refuseSeconds) {
        m_entries.erase(it);
        return nullptr;
    }
    return &it->second;
}

void CLoginThrottle::PruneLocked(std::int64_t now) {
    if (m_entries.size() < MaxEntries)
        return;
    std::erase_if(m_entries,
                  [&](const auto& item) { return now >= item.second.lastFailure + m_policy.refuseSeconds; });
    if (m_entries.size() < MaxEntries)
        return;
    // Still full: the tenth with the oldest failures makes room.
    std::vector<std::pair<std::int64_t, std::string>> byAge;
    byAge.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries)
        byAge.emplace_back(entry.lastFailure, key);
    const size_t drop = MaxEntries / 10;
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

void CLoginThrottle::ForgiveFailure(const std::string& key) {
    std::lock_guard hold(m_lock);
    Entry* entry = FindLocked(key, Now());
    if (entry && entry->failures > 0 && --entry->failures == 0)
        m_entries.erase(key);
}

void CLoginThrottle::RecordSuccess(const std::string& key) {
    std::lock_guard hold(m_lock);
    m_entries.erase(key);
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

void CPasswordGate::Begin(const std::string& address, const std::string& account) {
    m_byAddress.RecordFailure(address);
    m_byAccount.RecordFailure(AccountKey(address, account));
}

void CPasswordGate::Succeeded(const std::string& address, const std::string& account) {
    m_byAddress.ForgiveFailure(address);
    m_byAccount.RecordSuccess(AccountKey(address, account));
}

CPasswordGate& ServicePasswordGate() {
    static CLoginThrottle byAddress({3, 20, 16, 900});
    static CLoginThrottle byAccount({3, 10, 16, 900});
    static CPasswordGate gate(byAddress, byAccount);
    return gate;
}

bool AwaitPasswordTurn(const std::string& address, const std::string& account, const CStopToken* stop) {
    CPasswordGate& gate = ServicePasswordGate();
    if (gate.IsRefused(address, account))
        return false;
    const std::chrono::seconds delay(gate.Delay(address, account));
    gate.Begin(address, account);
    if (delay.count() <= 0)
        return true;
    if (stop)
        return !stop->WaitForStop(delay);
    std::this_thread::sleep_for(delay);
    return true;
}
