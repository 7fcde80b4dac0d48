#include "server/queue/delivery/hostlimit.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/strutil.h"
#include "server/queue/delivery/smtpclient.h"

const char* const RemoteTalkPlace = "remote talks";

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

struct HostState {
    // Places taken, idle sessions included.
    size_t open = 0;
    // Places it may have now: few until it takes mail, one more for each
    // message it takes, up to the limit.
    size_t window = FirstHostPlaces;
    Clock::time_point deadUntil{};
    std::string deadReason;
};

struct Hosts {
    std::mutex lock;
    // A host is known while it has places or is dead: a quiet host starts
    // again from its first places.
    std::map<std::string, HostState> hosts;
    // Oldest first.
    std::list<IdleSession> idle;
    size_t limit = DefaultLimit;
    size_t talkLimit = 24;
    // Places in use (not idle), all hosts together.
    size_t talking = 0;
    // How long an open session waits for the next message to its host: long
    // enough for the next of a run of messages, short beside any server's
    // idle time-out.
    Clock::duration idleTime = std::chrono::seconds(5);
    Clock::duration deadTime = std::chrono::seconds(600);
    bool keep = true;
    bool closed = false;
    // The clients of the places held now.
    std::set<CSmtpClient*> busy;
    std::function<void(const std::string&, bool)> freed;
};

// Never destroyed: deliveries may still run while the program ends.
Hosts& TheHosts() {
    static Hosts* hosts = new Hosts;
    return *hosts;
}

std::string KeyOf(const std::string& host, int port) {
    return ToLower(host) + ":" + std::to_string(port);
}

bool IsDead(const HostState& state, Clock::time_point now) {
    return state.deadUntil > now;
}

// Whether a new place may be opened at the host (not counting idle ones).
bool HasRoom(const Hosts& h, const HostState& state) {
    return state.open < std::min(h.limit, state.window);
}

void Forget(Hosts& h, std::map<std::string, HostState>::iterator it) {
    if (it->second.open == 0 && !IsDead(it->second, Clock::now()))
        h.hosts.erase(it);
}

void Release(Hosts& h, const std::string& key) {
    auto it = h.hosts.find(key);
    if (it == h.hosts.end())
        return;
    if (it->second.open > 0)
        --it->second.open;
    Forget(h, it);
}

// Tells the queue, outside the lock, that places of these keys may be free.
void Tell(const std::vector<std::string>& keys, bool all = false) {
    std::function<void(const std::string&, bool)> freed;
    {
        Hosts& h = TheHosts();
        std::lock_guard guard(h.lock);
        freed = h.freed;
    }
    if (freed)
        for (const auto& key : keys)
            freed(key, all);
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
    std::vector<std::string> keys;
    {
        Hosts& h = TheHosts();
        std::lock_guard guard(h.lock);
        for (const auto& s : sessions) {
            Release(h, s.key);
            keys.push_back(s.key);
        }
    }
    Tell(keys);
}
} // namespace

void SetHostConnectionLimit(int configured) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.limit = configured <= 0 ? DefaultLimit : std::min(static_cast<size_t>(configured), MaxLimitSetting);
}

size_t HostConnectionLimit() {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    return h.limit;
}

void SetRemoteTalkLimit(size_t talks) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.talkLimit = std::max<size_t>(1, talks);
}

void SetHostDeadTime(std::chrono::seconds dead) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.deadTime = dead;
}

size_t OpenHostConnections(const std::string& host, int port) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    auto it = h.hosts.find(KeyOf(host, port));
    return it == h.hosts.end() ? 0 : it->second.open;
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

void CloseHostPlaces() {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.closed = true;
}

void OpenHostPlaces() {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.closed = false;
}

void InterruptHostConnections(bool all) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    // Shutdown is safe beside the owner's use; the owner still closes it.
    for (CSmtpClient* client : h.busy)
        if (all || !client->AwaitsFinalReply())
            client->Shutdown();
}

void SetHostPlaceFreed(std::function<void(const std::string& place, bool all)> freed) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    h.freed = std::move(freed);
}

bool HostPlaceFree(const std::string& place) {
    Hosts& h = TheHosts();
    std::lock_guard guard(h.lock);
    if (h.closed)
        return false;
    if (place == RemoteTalkPlace)
        return h.talking < h.talkLimit;
    auto it = h.hosts.find(place);
    if (it == h.hosts.end())
        return true;
    if (IsDead(it->second, Clock::now()))
        return true; // its waiters are deferred at once
    return HasRoom(h, it->second) ||
           std::any_of(h.idle.begin(), h.idle.end(), [&](const IdleSession& s) { return s.key == place; });
}

CHostConnection::CHostConnection(const std::string& host, int port, const std::string& session)
    : m_key(KeyOf(host, port)), m_session(session) {
    // Closed first, their places freed.
    CloseIdleHostConnections(false);
    Hosts& h = TheHosts();
    std::unique_ptr<CSmtpClient> other;
    {
        std::lock_guard guard(h.lock);
        auto found = h.hosts.find(m_key);
        if (found != h.hosts.end() && IsDead(found->second, Clock::now())) {
            m_state = HostPlace::Dead;
            m_deadReason = found->second.deadReason;
            return;
        }
        m_place = m_key;
        if (h.closed)
            return;
        if (h.talking >= h.talkLimit) {
            m_place = RemoteTalkPlace;
            return;
        }
        HostState& state = h.hosts[m_key];
        auto sameHost = [&](const IdleSession& s) { return s.key == m_key; };
        // The session left last: those left earlier run out first.
        auto kept = std::find_if(h.idle.rbegin(), h.idle.rend(), [&](const IdleSession& s) {
            return sameHost(s) && !m_session.empty() && s.session == m_session;
        });
        if (kept != h.idle.rend()) {
            m_client = std::move(kept->client);
            h.idle.erase(std::next(kept).base());
        } else if (HasRoom(h, state)) {
            ++state.open;
        } else if (auto idle = std::find_if(h.idle.begin(), h.idle.end(), sameHost); idle != h.idle.end()) {
            // An idle session of other settings gives its place up.
            other = std::move(idle->client);
            h.idle.erase(idle);
        } else {
            Forget(h, h.hosts.find(m_key));
            return;
        }
        m_state = HostPlace::Taken;
        m_place.clear();
        ++h.talking;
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

void CHostConnection::Delivered() {
    Hosts& h = TheHosts();
    {
        std::lock_guard guard(h.lock);
        auto it = h.hosts.find(m_key);
        if (it == h.hosts.end() || it->second.window >= h.limit)
            return;
        ++it->second.window;
    }
    Tell({m_key});
}

void CHostConnection::NoAnswer(const std::string& reason) {
    Hosts& h = TheHosts();
    {
        std::lock_guard guard(h.lock);
        auto it = h.hosts.find(m_key);
        if (it == h.hosts.end())
            return;
        it->second.deadUntil = Clock::now() + std::chrono::duration_cast<Clock::duration>(h.deadTime);
        it->second.deadReason = reason;
        it->second.window = FirstHostPlaces;
    }
    // The messages waiting for it are deferred now, with this reason.
    Tell({m_key}, true);
}

CHostConnection::~CHostConnection() {
    if (m_state != HostPlace::Taken)
        return;
    Hosts& h = TheHosts();
    bool kept = false;
    {
        std::lock_guard guard(h.lock);
        --h.talking;
        if (m_client)
            h.busy.erase(m_client.get());
        auto it = h.hosts.find(m_key);
        // A lowered limit closes what is over it.
        if (m_client && m_client->HasSession() && h.keep && it != h.hosts.end() &&
            it->second.open <= h.limit) {
            h.idle.push_back({m_key, m_session, std::move(m_client), Clock::now() + h.idleTime});
            kept = true;
        }
    }
    if (!kept) {
        if (m_client)
            m_client->Close();
        std::lock_guard guard(h.lock);
        Release(h, m_key);
    }
    Tell({m_key, RemoteTalkPlace});
}
