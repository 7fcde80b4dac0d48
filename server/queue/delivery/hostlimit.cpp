#include "server/queue/delivery/hostlimit.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/strutil.h"

namespace {
constexpr size_t DefaultLimit = 20;
constexpr size_t MaxLimitSetting = 100;

struct Hosts {
    std::mutex lock;
    std::condition_variable freed;
    std::map<std::string, size_t> open;
    size_t limit = DefaultLimit;
};

// Never destroyed: deliveries may still run while the program ends.
Hosts& TheHosts() {
    static Hosts* hosts = new Hosts;
    return *hosts;
}

std::string KeyOf(const std::string& host, int port) {
    return ToLower(host) + ":" + std::to_string(port);
}
} // namespace

void SetHostConnectionLimit(int configured) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.limit = configured <= 0 ? DefaultLimit : std::min(static_cast<size_t>(configured), MaxLimitSetting);
    h.freed.notify_all();
}

size_t HostConnectionLimit() {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    return h.limit;
}

size_t OpenHostConnections(const std::string& host, int port) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    auto it = h.open.find(KeyOf(host, port));
    return it == h.open.end() ? 0 : it->second;
}

CHostConnection::CHostConnection(const std::string& host, int port) : m_key(KeyOf(host, port)) {
    Hosts& h = TheHosts();
    std::unique_lock guard(h.lock);
    // Each holder ends within its client's time-outs, so the wait ends too.
    h.freed.wait(guard, [&] { return h.open[m_key] < h.limit; });
    ++h.open[m_key];
}

CHostConnection::~CHostConnection() {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    auto it = h.open.find(m_key);
    if (it != h.open.end() && --it->second == 0)
        h.open.erase(it);
    h.freed.notify_all();
}
