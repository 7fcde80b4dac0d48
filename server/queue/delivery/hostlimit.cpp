#include "server/queue/delivery/hostlimit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/strutil.h"
#include "server/queue/delivery/smtpclient.h"

namespace {
constexpr size_t DefaultLimit = 20;
constexpr size_t MaxLimitSetting = 100;
using Clock = std::chrono::steady_clock;

struct IdleSession {
    std::string key;
    std::string session;
    std::unique_ptr<CSmtpClient> client;
    Clock::time_point until;
};

struct Hosts {
    std::mutex lock;
    // Signalled when a place is freed or a session left idle.
    std::condition_variable freed;
    // Places taken, idle sessions included.
    std::map<std::string, size_t> open;
    // Oldest first.
    std::list<IdleSession> idle;
    size_t limit = DefaultLimit;
    // How long an open session waits for the next message to its host: long
    // enough for the next of a run of messages, short beside any server's
    // idle time-out.
    Clock::duration idleTime = std::chrono::seconds(5);
    bool keep = true;
    // The clients of the places held now.
    std::set<CSmtpClient*> busy;
};

// Never destroyed: deliveries may still run while the program ends.
Hosts& TheHosts() {
    static Hosts* hosts = new Hosts;
    return *hosts;
}

std::string KeyOf(const std::string& host, int port) {
    return ToLower(host) + ":" + std::to_string(port);
}

void Release(Hosts& h, const std::string& key) {
    auto it = h.open.find(key);
    if (it != h.open.end() && --it->second == 0)
        h.open.erase(it);
    h.freed.notify_all();
}

// Takes the idle sessions whose time is over (or all) off the list; their
// places stay taken until they are closed.
std::vector<IdleSession> TakeIdle(Hosts& h, bool all) {
    std::vector<IdleSession> taken;
    Clock::time_point now = Clock::now();
    for (auto it = h.idle.begin(); it != h.idle.end();) {
        if (all || it->until <= now) {
            taken.push_back(std::move(*it));
            it = h.idle.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Closes outside the lock (QUIT goes over the network), then frees the
// places: the host never sees more connections than the limit.
void CloseAndRelease(std::vector<IdleSession>& sessions) {
    if (sessions.empty())
        return;
    for (auto& s : sessions)
        s.client->Close();
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    for (const auto& s : sessions)
        Release(h, s.key);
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

void SetHostIdleTime(std::chrono::milliseconds idle) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.idleTime = idle;
}

void SetHostSessionsKept(bool kept) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.keep = kept;
}

void CloseIdleHostConnections(bool all) {
    Hosts& h = TheHosts();
    std::vector<IdleSession> taken;
    {
        std::lock_guard guard(h.lock);
        taken = TakeIdle(h, all);
    }
    CloseAndRelease(taken);
}

void InterruptHostConnections() {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    // Shutdown is safe beside the owner's use; the owner still closes it.
    for (CSmtpClient* client : h.busy)
        client->Shutdown();
}

CHostConnection::CHostConnection(const std::string& host, int port, const std::string& session)
    : m_key(KeyOf(host, port)), m_session(session) {
    // Closed first, their places freed: a holder that waited while keeping
    // places of its own would wait for itself.
    CloseIdleHostConnections(false);
    Hosts& h = TheHosts();
    std::unique_ptr<CSmtpClient> other;
    {
        std::unique_lock guard(h.lock);
        // Each holder ends within its client's time-outs, so the wait ends too.
        for (;;) {
            auto sameHost = [&](const IdleSession& s) { return s.key == m_key; };
            // The session left last: those left earlier run out first.
            auto kept = std::find_if(h.idle.rbegin(), h.idle.rend(), [&](const IdleSession& s) {
                return sameHost(s) && !m_session.empty() && s.session == m_session;
            });
            if (kept != h.idle.rend()) {
                m_client = std::move(kept->client);
                h.idle.erase(std::next(kept).base());
                break;
            }
            if (h.open[m_key] < h.limit) {
                ++h.open[m_key];
                break;
            }
            // An idle session of other settings gives its place up.
            auto idle = std::find_if(h.idle.begin(), h.idle.end(), sameHost);
            if (idle != h.idle.end()) {
                other = std::move(idle->client);
                h.idle.erase(idle);
                break;
            }
            h.freed.wait(guard);
        }
    }
    if (other)
        other->Close();
    if (!m_client && !m_session.empty())
        m_client = std::make_unique<CSmtpClient>();
    if (m_client) {
        std::lock_guard guard(h.lock);
        h.busy.insert(m_client.get());
    }
}

CHostConnection::~CHostConnection() {
    Hosts& h = TheHosts();
    if (m_client) {
        std::lock_guard guard(h.lock);
        h.busy.erase(m_client.get());
    }
    if (m_client && m_client->HasSession()) {
        std::lock_guard guard(h.lock);
        auto open = h.open.find(m_key);
        // A lowered limit closes what is over it.
        if (h.keep && open != h.open.end() && open->second <= h.limit) {
            h.idle.push_back({m_key, m_session, std::move(m_client), Clock::now() + h.idleTime});
            h.freed.notify_all();
            return;
        }
    }
    if (m_client)
        m_client->Close();
    std::lock_guard guard(h.lock);
    Release(h, m_key);
}
