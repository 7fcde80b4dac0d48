#include "server/foundation/connguard.h"

#include "common/digests.h"
#include "common/strutil.h"

#include <strings.h>

#include <algorithm>

namespace {

constexpr std::int64_t kHistorySeconds = 600;
constexpr size_t kAddressWidth = 64;

bool IsLoopback(const char* address) {
    return std::string_view(address).starts_with("127.0.0.");
}

// An entry ending in "." matches every address that begins with it; any other
// entry only the equal address.
bool MatchesAny(const std::vector<std::string>& entries, std::string_view address) {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
        if (e.empty())
            return false;
        return e.back() == '.' ? address.starts_with(e) : address == e;
    });
}

} // namespace

void CConnectionGuard::Configure(std::uint32_t maxConnections, int filterMode, const std::string& accessList,
                                 std::uint32_t maxOpenPerAddress, std::uint32_t maxPerMinute,
                                 const std::string& exemptList) {
    auto access = SplitString(accessList, ";", true);
    auto exempt = SplitString(exemptList, ";", true);
    CLockGuard hold(m_lock);
    m_maxConnections = maxConnections;
    m_filterMode = filterMode;
    m_maxOpenPerAddress = maxOpenPerAddress;
    m_maxPerMinute = maxPerMinute;
    m_accessList = std::move(access);
    m_exemptList = std::move(exempt);
}

std::uint32_t CConnectionGuard::GetCount() const {
    CLockGuard hold(m_lock);
    return m_count;
}

std::uint32_t CConnectionGuard::GetMaxConnections() const {
    CLockGuard hold(m_lock);
    return m_maxConnections;
}

bool CConnectionGuard::HasFreeSlot() const {
    CLockGuard hold(m_lock);
    return m_count < m_maxConnections;
}

std::uint32_t CConnectionGuard::IncrementCount() {
    CLockGuard hold(m_lock);
    return ++m_count;
}

std::uint32_t CConnectionGuard::DecrementCount() {
    CLockGuard hold(m_lock);
    if (m_count > 0)
        --m_count;
    return m_count;
}

bool CConnectionGuard::IsAddressAllowed(const char* address) const {
    if (!address || IsLoopback(address))
        return true;
    CLockGuard hold(m_lock);
    if (m_filterMode == 0 || m_accessList.empty())
        return true;
    bool listed = MatchesAny(m_accessList, address);
    return m_filterMode == 1 ? !listed : listed;
}

bool CConnectionGuard::IsAddressExempt(const char* address) const {
    if (!address || IsLoopback(address))
        return true;
    CLockGuard hold(m_lock);
    return MatchesAny(m_exemptList, address);
}

// Whether the per-address limits apply at all; the caller holds the lock.
bool CConnectionGuard::PerAddressApplies(const char* address) const {
    if (m_maxOpenPerAddress == 0 && m_maxPerMinute == 0)
        return false;
    if (!address || IsLoopback(address))
        return false;
    return !MatchesAny(m_exemptList, address);
}

// A ticket still open stays however old: it is a connection that still counts.
void CConnectionGuard::PruneLocked(std::int64_t now) {
    std::erase_if(m_history, [now](const ConnectionTicket& t) {
        return !t.open && t.startTime + kHistorySeconds < now;
    });
}

int CConnectionGuard::CheckRateLocked(const std::string& address, std::int64_t now) {
    PruneLocked(now);
    std::uint32_t total = 0;
    std::uint32_t open = 0;
    std::int64_t oldest = now;
    for (const auto& t : m_history) {
        if (::strcasecmp(t.address.c_str(), address.c_str()) != 0)
            continue;
        if (t.open)
            ++open;
        if (t.startTime + kHistorySeconds < now)
            continue; // an old open connection says nothing of the recent rate
        ++total;
        oldest = std::min(oldest, t.startTime);
    }
    if (m_maxOpenPerAddress != 0 && open >= m_maxOpenPerAddress)
        return RateTooManyOpen;
    std::int64_t minutes = (oldest < now ? now - oldest : kHistorySeconds) / 60;
    if (minutes == 0)
        minutes = 1;
    if (m_maxPerMinute != 0 && total / minutes >= m_maxPerMinute)
        return RateTooFrequent;
    return RateAdmit;
}

int CConnectionGuard::CheckAddressRate(const char* address) {
    CLockGuard hold(m_lock);
    if (!PerAddressApplies(address))
        return RateNoCheck;
    return CheckRateLocked(std::string(address).substr(0, kAddressWidth), Now());
}

std::string CConnectionGuard::OpenTicketLocked(const std::string& address, std::int64_t now) {
    ConnectionTicket t;
    // Random rather than derived from the time and address, so that two
    // connections of one address in the same second never share a ticket.
    t.ticket = RandomHex(16);
    t.address = address;
    t.open = true;
    t.startTime = now;
    m_history.push_back(t);
    return t.ticket;
}

std::string CConnectionGuard::OpenTicket(const char* address) {
    CLockGuard hold(m_lock);
    if ((m_maxOpenPerAddress == 0 && m_maxPerMinute == 0) || !address || IsLoopback(address))
        return "";
    return OpenTicketLocked(std::string(address).substr(0, kAddressWidth), Now());
}

void CConnectionGuard::CloseTicket(const std::string& ticket) {
    CLockGuard hold(m_lock);
    if (ticket.empty() || (m_maxOpenPerAddress == 0 && m_maxPerMinute == 0))
        return;
    PruneLocked(Now());
    for (auto& t : m_history) {
        if (t.ticket == ticket)
            t.open = false;
    }
}

CConnectionGuard::AdmitResult CConnectionGuard::Admit(const char* address, bool checkRate,
                                                      std::string& ticket) {
    ticket.clear();
    CLockGuard hold(m_lock);
    if (m_count >= m_maxConnections)
        return AdmitResult::NoFreeSlot;
    if (checkRate && PerAddressApplies(address)) {
        std::string addr = std::string(address).substr(0, kAddressWidth);
        std::int64_t now = Now();
        switch (CheckRateLocked(addr, now)) {
        case RateTooManyOpen:
            return AdmitResult::TooManyOpen;
        case RateTooFrequent:
            return AdmitResult::TooFrequent;
        default:
            ticket = OpenTicketLocked(addr, now);
        }
    }
    ++m_count;
    return AdmitResult::Admitted;
}
