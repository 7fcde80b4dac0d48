#include "server/foundation/connplaces.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>

#include "common/tcpsocket.h"

bool ConnectionPlace::BeginRead() {
    readBegan = Clock::now();
    int working = Working;
    state.compare_exchange_strong(working, Reading);
    return state != Displaced;
}

bool ConnectionPlace::EndRead() {
    answered = (Clock::now() - readBegan).count();
    int reading = Reading;
    state.compare_exchange_strong(reading, Working);
    return state != Displaced;
}

void ConnectionPlace::NoteProgress() {
    quietSince = Clock::now().time_since_epoch().count();
    paidUntil = quietSince.load();
    progressed = true;
}

void ConnectionPlace::NoteOpening() {
    opened = true;
    quietSince = Clock::now().time_since_epoch().count();
    paidUntil = quietSince.load();
}

void ConnectionPlace::RestartHold(Clock::time_point notAfter) {
    const Clock::rep restart = std::min(Clock::now(), notAfter).time_since_epoch().count();
    // Only its own session moves it on: never back.
    if (heldSince < restart)
        heldSince = restart;
}

void ConnectionPlace::NoteMessage() {
    heldSince = Clock::now().time_since_epoch().count();
    faults = 0;
    NoteProgress();
}

bool ConnectionPlace::BeginHandshakeWait() {
    quietSince = Clock::now().time_since_epoch().count();
    return BeginRead();
}

void ConnectionPlace::NoteFault() {
    ++faults;
}

void ConnectionPlace::NoteData(size_t bytes) {
    using namespace std::chrono;
    const auto now = Clock::now().time_since_epoch();
    const auto worth =
        round<Clock::duration>(duration<double>(static_cast<double>(bytes) / CConnectionPlaces::MinDataRate));
    quietSince = std::min(now, Clock::duration(quietSince.load()) + worth).count();
    paidUntil += worth.count();
}

bool ConnectionPlace::LogIn() {
    for (int from : {Working, Reading}) {
        if (state.compare_exchange_strong(from, LoggedIn))
            return true;
    }
    return state == LoggedIn;
}

CConnectionPlaces::CConnectionPlaces() : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CConnectionPlaces::~CConnectionPlaces() {
    if (m_wake >= 0)
        ::close(m_wake);
}

void CConnectionPlaces::SetPerAddressBound(size_t bound) {
    std::lock_guard hold(m_lock);
    m_perAddress = bound;
    WakeLocked();
}

void CConnectionPlaces::SetRoom(size_t workers, size_t waitingRoom) {
    std::lock_guard hold(m_lock);
    m_workers = workers;
    m_waitingRoom = waitingRoom;
}

std::shared_ptr<ConnectionPlace> CConnectionPlaces::Admit(const std::shared_ptr<CTcpSocket>& connection,
                                                          std::string address, bool exempt, bool bounded,
                                                          Room& room) {
    auto place = std::make_shared<ConnectionPlace>();
    place->address = std::move(address);
    place->since = Clock::now();
    place->heldSince = place->since.time_since_epoch().count();
    place->exempt = exempt;
    place->bounded = bounded && !exempt;
    place->connection = connection;
    Decided decided;
    bool admitted = false;
    {
        std::lock_guard hold(m_lock);
        const auto now = place->since;
        auto refused = m_refused.find(place->address);
        if (refused != m_refused.end() && now - refused->second < ComesBackAtOnce)
            NoteDisplacedLocked(place->address, now, 0.5);
        place->waiting = connection;
        m_places.push_back(place);
        admitted = DecideLocked(now, place, decided);
        if (!admitted) {
            // It never entered: no worker can have taken it, and its socket
            // stays the caller's.
            place->state = ConnectionPlace::Displaced;
            place->waiting.reset();
            std::erase(m_places, place);
            NoteRefusedLocked(place->address, now);
        }
        if (!decided.room.displaced.empty()) {
            const Places next = ServableLocked(place->since);
            decided.room.givenTo = next.empty() ? std::string("a waiting connection") : next.front()->address;
        }
    }
    Carry(decided);
    room = std::move(decided.room);
    return admitted ? place : nullptr;
}

CConnectionPlaces::Room CConnectionPlaces::Look() {
    Decided decided;
    {
        std::lock_guard hold(m_lock);
        const auto now = Clock::now();
        DecideLocked(now, nullptr, decided);
        if (!decided.room.displaced.empty()) {
            const Places next = ServableLocked(now);
            decided.room.givenTo = next.empty() ? std::string("a waiting connection") : next.front()->address;
        }
    }
    Carry(decided);
    return std::move(decided.room);
}

void CConnectionPlaces::Carry(Decided& decided) {
    // A served session's worker closes it: it is only woken, and may still
    // tell its client why it ends. The socket's own lock keeps the shutdown
    // safe against that close.
    for (const auto& place : decided.shutDown)
        if (auto connection = place->connection.lock())
            connection->ShutdownReading();
    for (const auto& connection : decided.closed)
        if (connection)
            connection->CloseQuietly();
}

size_t CConnectionPlaces::ClaimJobs() {
    std::lock_guard hold(m_lock);
    // One job per servable connection, whichever of them it serves.
    size_t servable = ServableLocked(Clock::now()).size();
    size_t more = servable > m_jobsPending ? servable - m_jobsPending : 0;
    m_jobsPending += more;
    return more;
}

void CConnectionPlaces::CancelJob() {
    std::lock_guard hold(m_lock);
    if (m_jobsPending > 0)
        --m_jobsPending;
}

void CConnectionPlaces::CloseWaiting() {
    std::vector<std::shared_ptr<CTcpSocket>> waiting;
    {
        std::lock_guard hold(m_lock);
        std::erase_if(m_places, [&](const auto& place) {
            if (place->state != ConnectionPlace::Waiting)
                return false;
            place->state = ConnectionPlace::Displaced;
            waiting.push_back(std::move(place->waiting));
            return true;
        });
    }
    for (const auto& connection : waiting)
        if (connection)
            connection->CloseQuietly();
}

void CConnectionPlaces::Remove(const std::shared_ptr<ConnectionPlace>& place) {
    std::shared_ptr<CTcpSocket> connection;
    std::lock_guard hold(m_lock);
    // The session holds its place: a place left holding it would keep both.
    connection = std::move(place->waiting);
    if (std::erase(m_places, place) > 0 && place->state != ConnectionPlace::Waiting &&
        std::any_of(m_places.begin(), m_places.end(),
                    [](const auto& p) { return p->state == ConnectionPlace::Waiting; }))
        WakeLocked();
}

bool CConnectionPlaces::LogIn(const std::shared_ptr<ConnectionPlace>& place) {
    if (!place->LogIn())
        return false;
    NoteAchieved(place->address, Clock::now());
    std::lock_guard hold(m_lock);
    if (place->bounded && std::any_of(m_places.begin(), m_places.end(), [&](const auto& p) {
            return p->state == ConnectionPlace::Waiting && p->address == place->address;
        }))
        WakeLocked();
    return true;
}

void CConnectionPlaces::WakeLocked() const {
    if (m_wake < 0)
        return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wake, &one, sizeof one);
}

void CConnectionPlaces::Drain() {
    std::uint64_t count = 0;
    while (m_wake >= 0 && ::read(m_wake, &count, sizeof count) > 0) {
    }
}

void CConnectionPlaces::NoteAchieved(const std::string& address, Clock::time_point when) {
    // Bounded, as a flood of logins from ever new addresses must not grow it:
    // the expired go first, then the one achieved longest ago.
    constexpr size_t MostRemembered = 4096;
    std::lock_guard hold(m_lock);
    if (m_achieved.size() >= MostRemembered && !m_achieved.contains(address)) {
        std::erase_if(m_achieved, [when](const auto& entry) { return when - entry.second >= AchievedFor; });
        if (m_achieved.size() >= MostRemembered)
            m_achieved.erase(
                std::min_element(m_achieved.begin(), m_achieved.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    m_achieved[address] = when;
}

bool CConnectionPlaces::AchievedLocked(const std::string& address, Clock::time_point now) const {
    auto found = m_achieved.find(address);
    return found != m_achieved.end() && now - found->second < AchievedFor;
}

size_t CConnectionPlaces::Held() const {
    std::lock_guard hold(m_lock);
    return static_cast<size_t>(std::count_if(m_places.begin(), m_places.end(), [](const auto& place) {
        return place->state != ConnectionPlace::Displaced;
    }));
}

namespace {
// A session that has not moved on yet is within the round trip after its
// greeting or its last opening step (for implicit TLS, after its handshake),
// measured by how fast its client answered before.
bool Young(const ConnectionPlace& place, ConnectionPlace::Clock::time_point now) {
    using Clock = ConnectionPlace::Clock;
    using P = CConnectionPlaces;
    const Clock::rep answered = place.answered;
    const Clock::duration roundTrip =
        answered < 0 ? Clock::duration(P::FirstRoundTrip)
                     : std::clamp(Clock::duration(answered) * P::ClientPace, Clock::duration(P::MinRoundTrip),
                                  Clock::duration(P::FirstRoundTrip));
    return place.handshaking || now - Clock::time_point(Clock::duration(place.quietSince.load())) < roundTrip;
}

double Decayed(double score, std::chrono::steady_clock::duration since) {
    using namespace std::chrono;
    return score * std::exp2(-duration<double>(since) / duration<double>(CConnectionPlaces::HalfLife));
}

// Nothing moved it on for its stall time.
bool Quiet(const ConnectionPlace& place, ConnectionPlace::Clock::time_point now) {
    using Clock = ConnectionPlace::Clock;
    auto quiet = now - Clock::time_point(Clock::duration(place.quietSince.load()));
    using P = CConnectionPlaces;
    return quiet >= (place.progressed ? Clock::duration(P::StalledAfterProgress)
                     : place.opened   ? Clock::duration(P::StalledAfterOpening)
                                      : Clock::duration(P::StalledBeforeProgress));
}

bool HeldTooLong(const ConnectionPlace& place, ConnectionPlace::Clock::time_point now) {
    using Clock = ConnectionPlace::Clock;
    if (now - Clock::time_point(Clock::duration(place.heldSince.load())) < CConnectionPlaces::HeldBeforeLogin)
        return false;
    // A message or literal that has come at a useful rate since it began is
    // never cut; a second's worth of slack for how its bytes are packed.
    constexpr auto Slack = std::chrono::seconds(1);
    return !place.bulk || Clock::time_point(Clock::duration(place.paidUntil.load())) + Slack < now;
}

// Whether an address sent away sentAway times lately is markedly better
// than one sent away than times: by half a time, so that addresses sent away
// alike are not told apart by when exactly it was.
constexpr double MarkedlyMore = 0.5;
bool Better(double sentAway, double than) {
    return sentAway + MarkedlyMore <= than;
}

// How readily a served session gives way; the rest stay.
enum Grade { Stalled, HeldLong, Idle, Stays };
} // namespace

CConnectionPlaces::Places CConnectionPlaces::ServableLocked(Clock::time_point now) const {
    // Served and not logged in, per bounded address; a displaced session
    // still counts until it has ended.
    std::map<std::string, size_t> served;
    if (m_perAddress != 0)
        for (const auto& place : m_places) {
            int state = place->state;
            if (place->bounded && state != ConnectionPlace::Waiting && state != ConnectionPlace::LoggedIn)
                ++served[place->address];
        }
    std::vector<std::pair<double, std::shared_ptr<ConnectionPlace>>> ranked;
    for (const auto& place : m_places) {
        if (place->state != ConnectionPlace::Waiting)
            continue;
        if (m_perAddress != 0 && place->bounded) {
            size_t& count = served[place->address];
            if (count >= m_perAddress)
                continue;
            ++count;
        }
        ranked.emplace_back(SentAwayLocked(place->address, now), place);
    }
    // Arrival order among equals.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Places servable;
    for (auto& entry : ranked)
        servable.push_back(std::move(entry.second));
    return servable;
}

CConnectionPlaces::Next CConnectionPlaces::TakeNext() {
    std::lock_guard hold(m_lock);
    if (m_jobsPending > 0)
        --m_jobsPending;
    const auto now = Clock::now();
    const Places servable = ServableLocked(now);
    if (servable.empty())
        return {};
    const std::shared_ptr<ConnectionPlace>& next = servable.front();
    next->served = now;
    next->quietSince = now.time_since_epoch().count();
    next->heldSince = next->quietSince.load();
    next->paidUntil = next->quietSince.load();
    // Its greeting (and a TLS handshake) is the server's turn.
    next->state = ConnectionPlace::Working;
    return {next, std::move(next->waiting)};
}

double CConnectionPlaces::SentAwayLocked(const std::string& address, Clock::time_point now) const {
    auto found = m_sentAway.find(address);
    return found == m_sentAway.end() ? 0 : Decayed(found->second.score, now - found->second.last);
}

void CConnectionPlaces::NoteDisplacedLocked(const std::string& address, Clock::time_point when,
                                            double weight) {
    // Bounded: a flood from ever new addresses forgets the faintest first.
    constexpr size_t MostRemembered = 4096;
    if (m_sentAway.size() >= MostRemembered && !m_sentAway.contains(address)) {
        std::erase_if(m_sentAway, [when](const auto& entry) {
            return Decayed(entry.second.score, when - entry.second.last) < 1;
        });
        if (m_sentAway.size() >= MostRemembered)
            m_sentAway.erase(
                std::min_element(m_sentAway.begin(), m_sentAway.end(),
                                 [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
    SentAway& record = m_sentAway[address];
    record.score = Decayed(record.score, when - record.last) + weight;
    record.last = when;
}

void CConnectionPlaces::NoteSentAwayLocked(const ConnectionPlace& place, Clock::time_point now) {
    if (!place.opened || place.progressed || place.faults > 0)
        return NoteDisplacedLocked(place.address, now);
    // Sent away after nothing but its opening: a person who paused (typing a
    // password) counts nothing, and tries again as a newcomer like any
    // other; an address whose sessions keep opening and falling silent does
    // count from the second time on.
    constexpr size_t MostRemembered = 4096;
    auto last = m_openedAway.find(place.address);
    if (last != m_openedAway.end() && now - last->second < OpenedAwayAgain)
        NoteDisplacedLocked(place.address, now);
    if (m_openedAway.size() >= MostRemembered && last == m_openedAway.end())
        std::erase_if(m_openedAway,
                      [now](const auto& entry) { return now - entry.second >= OpenedAwayAgain; });
    if (m_openedAway.size() < MostRemembered || m_openedAway.contains(place.address))
        m_openedAway[place.address] = now;
}

void CConnectionPlaces::NoteRefusedLocked(const std::string& address, Clock::time_point when) {
    // Only the last half second matters: a flood from ever new addresses
    // forgets the older ones first.
    constexpr size_t MostRemembered = 4096;
    if (m_refused.size() >= MostRemembered && !m_refused.contains(address))
        std::erase_if(m_refused,
                      [when](const auto& entry) { return when - entry.second >= ComesBackAtOnce; });
    if (m_refused.size() < MostRemembered || m_refused.contains(address))
        m_refused[address] = when;
}

void CConnectionPlaces::NoteDisplaced(const std::string& address, Clock::time_point when) {
    std::lock_guard hold(m_lock);
    NoteDisplacedLocked(address, when);
}

bool CConnectionPlaces::DecideLocked(Clock::time_point now, const std::shared_ptr<ConnectionPlace>& newcomer,
                                     Decided& decided) {
    Places waiting;
    size_t served = 0;
    for (const auto& place : m_places) {
        const int state = place->state;
        if (state == ConnectionPlace::Waiting)
            waiting.push_back(place);
        else if (state != ConnectionPlace::Displaced)
            ++served;
    }
    if (waiting.empty())
        return true;
    const Places servable = ServableLocked(now);
    const size_t freeWorkers = served < m_workers ? m_workers - served : 0;

    // The sessions that may give way, in the order they go, each weighed
    // once: their threads change what the weights are made of meanwhile,
    // and a sort whose comparison answers differently for the same pair
    // can run past the ends of its array.
    struct Candidate {
        std::tuple<int, bool, bool, bool, double, Clock::rep, Clock::rep> key;
        std::shared_ptr<ConnectionPlace> place;
        int grade;
        double sentAway;
        bool taken = false;
    };
    std::vector<Candidate> candidates;
    for (const auto& place : m_places) {
        const ConnectionPlace& p = *place;
        if (p.exempt || p.state != ConnectionPlace::Reading)
            continue;
        const int faults = p.faults;
        const bool progressed = p.progressed;
        const double sentAway = SentAwayLocked(p.address, now);
        int grade = Stays;
        Clock::rep since = 0;
        if (faults > 0 || Quiet(p, now)) {
            grade = Stalled;
            since = p.quietSince;
        } else if (HeldTooLong(p, now)) {
            grade = HeldLong;
            since = p.heldSince;
        } else if (!progressed && (!Young(p, now) || sentAway >= KeepsComingBack)) {
            // The longest without a step first (then the longest served),
            // as Dovecot drops the oldest connection that has not logged in.
            grade = Idle;
            since = p.quietSince;
        }
        if (grade == Stays)
            continue;
        candidates.push_back({{grade, AchievedLocked(p.address, now), faults == 0, progressed, -sentAway,
                               since, p.served.time_since_epoch().count()},
                              place,
                              grade,
                              sentAway});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

    size_t freed = 0;
    // The first candidate that may go, displaced; null when none.
    auto displaceFirst = [&](const std::function<bool(const Candidate&)>& mayGo) -> const Candidate* {
        for (Candidate& c : candidates) {
            if (c.taken || !mayGo(c))
                continue;
            c.taken = true;
            // It may have just read a command: then it stays.
            int reading = ConnectionPlace::Reading;
            if (!c.place->state.compare_exchange_strong(reading, ConnectionPlace::Displaced))
                continue;
            decided.shutDown.push_back(c.place);
            decided.room.displaced.push_back(c.place->address);
            NoteSentAwayLocked(*c.place, now);
            ++freed;
            return &c;
        }
        return nullptr;
    };

    // Each connection that waits for a worker beyond the free ones, in the
    // order they are served: a stalled session gives way to it, or an idle
    // one of an address sent away markedly more often than its own.
    for (size_t next = std::min(freeWorkers, servable.size()); next < servable.size(); ++next) {
        const double waits = SentAwayLocked(servable[next]->address, now);
        displaceFirst([&](const Candidate& c) { return c.grade != Idle || Better(waits, c.sentAway); });
    }
    // Stalled sessions give way to their own address's connections that
    // wait for its bound.
    std::map<std::string, size_t> heldBack;
    for (const auto& place : waiting)
        ++heldBack[place->address];
    for (const auto& place : servable)
        --heldBack[place->address];
    while (displaceFirst([&](const Candidate& c) {
        return c.grade != Idle && c.place->bounded && heldBack[c.place->address] > 0;
    }))
        --heldBack[decided.shutDown.back()->address];

    if (!newcomer)
        return true;
    // Beyond the waiting room something else must go, or the newcomer.
    auto stillWaiting = [&] {
        return waiting.size() - std::min({servable.size(), freeWorkers + freed, waiting.size()});
    };
    if (stillWaiting() <= m_waitingRoom)
        return true;
    auto leave = [&](const std::shared_ptr<ConnectionPlace>& place) {
        place->state = ConnectionPlace::Displaced;
        decided.closed.push_back(std::move(place->waiting));
        std::erase(m_places, place);
        std::erase(waiting, place);
    };
    // Connections whose clients left while they waited hold room for
    // nobody: they go first, quietly.
    std::vector<pollfd> watch;
    Places watched;
    for (const auto& place : waiting)
        if (place != newcomer && place->waiting && place->waiting->GetHandle() >= 0) {
            watch.push_back({place->waiting->GetHandle(), POLLRDHUP, 0});
            watched.push_back(place);
        }
    if (!watch.empty() && ::poll(watch.data(), watch.size(), 0) > 0)
        for (size_t i = 0; i < watch.size(); ++i)
            if (watch[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
                leave(watched[i]);
    const double newcomerSentAway = SentAwayLocked(newcomer->address, now);
    while (stillWaiting() > m_waitingRoom) {
        // An idle session, the longest without a step, unless the
        // newcomer's address was sent away markedly more often: as each
        // connection a flooded server takes from its backlog ends the oldest
        // that has not logged in. The place goes to the first in line, and
        // the newcomer waits its turn behind those that came before it.
        if (displaceFirst([&](const Candidate& c) {
                return c.grade == Idle && !Better(c.sentAway, newcomerSentAway);
            }))
            continue;
        // Else the latest waiting connection of the address sent away most
        // often, markedly more often than the newcomer's.
        std::shared_ptr<ConnectionPlace> victim;
        double most = 0;
        for (auto place = waiting.rbegin(); place != waiting.rend(); ++place) {
            const double sentAway = SentAwayLocked((*place)->address, now);
            if (*place != newcomer && !(*place)->exempt && Better(newcomerSentAway, sentAway) &&
                sentAway > most) {
                victim = *place;
                most = sentAway;
            }
        }
        if (!victim)
            return false;
        decided.room.displaced.push_back(victim->address);
        leave(victim);
    }
    return true;
}
