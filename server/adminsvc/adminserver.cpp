#include "server/adminsvc/adminserver.h"

#include <atomic>
#include <map>

#include "common/strutil.h"

namespace {

struct AccessRules {
    std::mutex lock;
    std::uint32_t maxConnections = 50;
    int filterMode = 0;
    std::vector<std::string> addresses;
};

AccessRules& Rules() {
    static AccessRules rules;
    return rules;
}

std::mutex& CountersLock() {
    static std::mutex lock;
    return lock;
}

AdminCounters& Counters() {
    static AdminCounters counters;
    return counters;
}

std::atomic<std::uint32_t> activeConnections{0};

struct UnreadCounts {
    std::mutex lock;
    std::map<std::string, std::uint32_t> byAddress;
};

UnreadCounts& Unread() {
    static UnreadCounts counts;
    return counts;
}

bool IsLoopback(const std::string& address) {
    return address.rfind("127.0.0.", 0) == 0;
}

bool EntryMatches(const std::string& entry, const std::string& address) {
    if (entry.back() == '.')
        return address.compare(0, entry.size(), entry) == 0;
    return entry == address;
}

} // namespace

void CAdminServer::SetAccessRules(std::uint32_t maxConnections, int filterMode,
                                  const std::string& addressList) {
    AccessRules& rules = Rules();
    std::lock_guard guard(rules.lock);
    rules.maxConnections = maxConnections;
    rules.filterMode = filterMode;
    rules.addresses = SplitString(addressList, ";", true);
}

bool CAdminServer::IsClientAllowed(const std::string& address) {
    int mode;
    std::vector<std::string> list;
    {
        AccessRules& rules = Rules();
        std::lock_guard guard(rules.lock);
        mode = rules.filterMode;
        list = rules.addresses;
    }
    if (mode == 0 || list.empty() || IsLoopback(address))
        return true;
    bool matched = false;
    for (const std::string& entry : list) {
        if (!entry.empty() && EntryMatches(entry, address)) {
            matched = true;
            break;
        }
    }
    return mode == 1 ? !matched : matched;
}

bool CAdminServer::IsConnectionLimitReached() {
    std::uint32_t maximum;
    {
        AccessRules& rules = Rules();
        std::lock_guard guard(rules.lock);
        maximum = rules.maxConnections;
    }
    return activeConnections.load() + 1 > maximum;
}

bool CAdminServer::EnterConnection() {
    std::uint32_t maximum;
    {
        AccessRules& rules = Rules();
        std::lock_guard guard(rules.lock);
        maximum = rules.maxConnections;
    }
    std::uint32_t current = activeConnections.load();
    do {
        if (current + 1 > maximum)
            return false;
    } while (!activeConnections.compare_exchange_weak(current, current + 1));
    return true;
}

void CAdminServer::LeaveConnection() {
    activeConnections.fetch_sub(1);
}

std::uint32_t CAdminServer::ActiveConnections() {
    return activeConnections.load();
}

bool CAdminServer::EnterUnread(const std::string& address) {
    if (IsLoopback(address))
        return true;
    UnreadCounts& unread = Unread();
    std::lock_guard guard(unread.lock);
    std::uint32_t& count = unread.byAddress[address];
    if (count >= MaxUnreadPerAddress)
        return false;
    ++count;
    return true;
}

void CAdminServer::LeaveUnread(const std::string& address) {
    if (IsLoopback(address))
        return;
    UnreadCounts& unread = Unread();
    std::lock_guard guard(unread.lock);
    auto it = unread.byAddress.find(address);
    if (it != unread.byAddress.end() && --it->second == 0)
        unread.byAddress.erase(it);
}

void CAdminServer::CountConnection() {
    std::lock_guard guard(CountersLock());
    ++Counters().connections;
}

void CAdminServer::CountRefused() {
    std::lock_guard guard(CountersLock());
    ++Counters().refused;
}

void CAdminServer::CountLoginFailure() {
    std::lock_guard guard(CountersLock());
    ++Counters().loginFailures;
}

std::mutex& CAdminServer::RequestLock() {
    static std::mutex lock;
    return lock;
}

AdminCounters GetAdminCounters() {
    return CopyAdminCounters(false);
}

AdminCounters CopyAdminCounters(bool reset) {
    std::lock_guard guard(CountersLock());
    AdminCounters copy = Counters();
    if (reset)
        Counters() = AdminCounters{};
    return copy;
}

void ResetAdminCounters() {
    std::lock_guard guard(CountersLock());
    Counters() = AdminCounters{};
}
