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
    int working = Working;
    state.compare_exchange_strong(working, Reading);
    return state != Displaced;
}

bool ConnectionPlace::EndRead() {
    int reading = Reading;
    state.compare_exchange_strong(reading, Working);
    return state != Displaced;
}

void ConnectionPlace::NoteProgress() {
    quietSince = Clock::now().time_since_epoch().count();
    paidUntil = quietSince.load();
    progressed = true;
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

std::shared_ptr<ConnectionPlace> CConnectionPlaces::Add(const std::shared_ptr<CTcpSocket>& connection,
                                                        std::string address, bool exempt, bool bounded) {
    auto place = std::make_shared<ConnectionPlace>();
    place->address = std::move(address);
    place->since = Clock::now();
    place->heldSince = place->since.time_since_epoch().count();
    place->exempt = exempt;
    place->bounded = bounded && !exempt;
    place->connection = connection;
    place->waiting = connection;
    std::lock_guard hold(m_lock);
    m_places.push_back(place);
    return place;
}

size_t CConnectionPlaces::ClaimJobs() {
    std::lock_guard hold(m_lock);
    // One job per servable connection, whichever of them it serves.
    size_t servable = ServableLocked().size();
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
// Per address, its connections that have not logged in; exempt ones count
// for no address.
std::map<std::string, size_t> NotLoggedIn(const std::vector<std::shared_ptr<ConnectionPlace>>& places) {
    std::map<std::string, size_t> count;
    for (const auto& place : places) {
        int state = place->state;
        if (!place->exempt && state != ConnectionPlace::LoggedIn && state != ConnectionPlace::Displaced)
            ++count[place->address];
    }
    return count;
}

// Within its first round trip, which for implicit TLS begins once its
// handshake has ended.
bool Young(const ConnectionPlace& place, ConnectionPlace::Clock::time_point now) {
    return place.handshaking || now - place.served < CConnectionPlaces::FirstRoundTrip;
}

} // namespace

CConnectionPlaces::Places CConnectionPlaces::ServableLocked() const {
    Places servable;
    // Served and not logged in, per bounded address; a displaced session
    // still counts until it has ended.
    std::map<std::string, size_t> served;
    if (m_perAddress != 0)
        for (const auto& place : m_places) {
            int state = place->state;
            if (place->bounded && state != ConnectionPlace::Waiting && state != ConnectionPlace::LoggedIn)
                ++served[place->address];
        }
    for (const auto& place : m_places) {
        if (place->state != ConnectionPlace::Waiting)
            continue;
        if (m_perAddress != 0 && place->bounded) {
            size_t& count = served[place->address];
            if (count >= m_perAddress)
                continue;
            ++count;
        }
        servable.push_back(place);
    }
    return servable;
}

std::shared_ptr<ConnectionPlace> CConnectionPlaces::NextLocked() const {
    const auto now = Clock::now();
    std::map<std::string, size_t> count = NotLoggedIn(m_places);
    // Lower comes first; the oldest among equals.
    auto rank = [&](const ConnectionPlace& place) {
        // A stranger sent away once comes back only after it waited its
        // turn, too seldom to keep coming back: how often, however faintly,
        // still puts it behind a client never sent away.
        return std::make_tuple(KeepsComingBackLocked(place.address, now),
                               count[place.address] > LeastShareLocked(), SentAwayLocked(place.address, now));
    };
    std::shared_ptr<ConnectionPlace> next;
    for (const auto& place : ServableLocked()) {
        if (!next || rank(*place) < rank(*next))
            next = place;
    }
    return next;
}

CConnectionPlaces::Next CConnectionPlaces::TakeNext() {
    std::lock_guard hold(m_lock);
    if (m_jobsPending > 0)
        --m_jobsPending;
    std::shared_ptr<ConnectionPlace> next = NextLocked();
    if (!next)
        return {};
    next->served = Clock::now();
    next->quietSince = next->served.time_since_epoch().count();
    next->heldSince = next->quietSince.load();
    next->paidUntil = next->quietSince.load();
    // Its greeting (and a TLS handshake) is the server's turn.
    next->state = ConnectionPlace::Working;
    return {next, std::move(next->waiting)};
}

bool CConnectionPlaces::Quiet(const ConnectionPlace& place, Clock::time_point now) {
    auto quiet = now - Clock::time_point(Clock::duration(place.quietSince.load()));
    return quiet >= (place.progressed ? Clock::duration(StalledAfterProgress)
                                      : Clock::duration(StalledBeforeProgress));
}

bool CConnectionPlaces::HeldTooLong(const ConnectionPlace& place, Clock::time_point now) {
    if (now - Clock::time_point(Clock::duration(place.heldSince.load())) < HeldBeforeLogin)
        return false;
    // A message or literal that has come at a useful rate since it began is
    // never cut; a second's worth of slack for how its bytes are packed.
    constexpr auto Slack = std::chrono::seconds(1);
    return !place.bulk || Clock::time_point(Clock::duration(place.paidUntil.load())) + Slack < now;
}

bool CConnectionPlaces::Stalled(const ConnectionPlace& place, Clock::time_point now) const {
    if (place.exempt || place.state != ConnectionPlace::Reading)
        return false;
    return place.faults > 0 || Quiet(place, now) || HeldTooLong(place, now);
}

namespace {
// Sorts by keys read once: session threads change what the keys are made
// of while the accept loop sorts, and a comparison that answers differently
// for the same pair can make the sort run past the ends of the array.
template <typename Key>
void SortBySnapshot(std::vector<std::shared_ptr<ConnectionPlace>>& places,
                    const std::function<Key(const ConnectionPlace&)>& keyOf) {
    std::vector<std::pair<Key, std::shared_ptr<ConnectionPlace>>> keyed;
    keyed.reserve(places.size());
    for (auto& place : places)
        keyed.emplace_back(keyOf(*place), std::move(place));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < places.size(); ++i)
        places[i] = std::move(keyed[i].second);
}

double Decayed(double score, std::chrono::steady_clock::duration since) {
    using namespace std::chrono;
    return score * std::exp2(-duration<double>(since) / duration<double>(CConnectionPlaces::HalfLife));
}
} // namespace

double CConnectionPlaces::SentAwayLocked(const std::string& address, Clock::time_point now) const {
    auto found = m_sentAway.find(address);
    return found == m_sentAway.end() ? 0 : Decayed(found->second.score, now - found->second.last);
}

bool CConnectionPlaces::KeepsComingBackLocked(const std::string& address, Clock::time_point now) const {
    return SentAwayLocked(address, now) >= KeepsComingBack;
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

void CConnectionPlaces::NoteDisplaced(const std::string& address, Clock::time_point when) {
    std::lock_guard hold(m_lock);
    NoteDisplacedLocked(address, when);
}

CConnectionPlaces::Room CConnectionPlaces::MakeRoom(size_t workers, size_t waitingRoom,
                                                    const std::shared_ptr<ConnectionPlace>& newcomer) {
    const auto now = Clock::now();
    Room room;
    Places shutDown, closed;
    std::vector<std::shared_ptr<CTcpSocket>> closedSockets, goneSockets;
    {
        std::lock_guard hold(m_lock);
        Places waiting, served;
        for (const auto& place : m_places) {
            int state = place->state;
            if (state == ConnectionPlace::Waiting)
                waiting.push_back(place);
            else if (state != ConnectionPlace::Displaced)
                served.push_back(place);
        }
        if (waiting.empty())
            return room;
        const Places servable = ServableLocked();
        size_t freed = 0;
        auto displaceServed = [&](const std::shared_ptr<ConnectionPlace>& place) {
            int reading = ConnectionPlace::Reading;
            if (!place->state.compare_exchange_strong(reading, ConnectionPlace::Displaced))
                return false;
            shutDown.push_back(place);
            NoteDisplacedLocked(place->address, now);
            ++freed;
            return true;
        };
        auto closeWaiting = [&](const std::shared_ptr<ConnectionPlace>& place) {
            place->state = ConnectionPlace::Displaced;
            NoteDisplacedLocked(place->address, now);
            closed.push_back(place);
            closedSockets.push_back(std::move(place->waiting));
            std::erase(m_places, place);
            std::erase(waiting, place);
        };
        const size_t freeWorkers = served.size() < workers ? workers - served.size() : 0;
        size_t unserved = servable.size() > freeWorkers ? servable.size() - freeWorkers : 0;

        // Sessions that are not getting anywhere give way to those that wait:
        // a failed step first, then one that never sent a command, then one
        // of an address that keeps coming back, the longest quiet first;
        // then those that only held their place too long, the oldest first.
        Places stalled;
        for (const auto& place : served)
            if (Stalled(*place, now))
                stalled.push_back(place);
        using StalledKey = std::tuple<bool, bool, bool, bool, Clock::rep>;
        SortBySnapshot<StalledKey>(stalled, [&](const ConnectionPlace& p) {
            const int faults = p.faults;
            const bool onlyHeld = faults == 0 && !Quiet(p, now);
            return StalledKey(onlyHeld, faults == 0, p.progressed.load(),
                              !KeepsComingBackLocked(p.address, now),
                              onlyHeld ? p.heldSince.load() : p.quietSince.load());
        });
        // And to the connections of their own address that wait for its bound.
        std::map<std::string, size_t> heldBack;
        for (const auto& place : waiting)
            ++heldBack[place->address];
        for (const auto& place : servable)
            --heldBack[place->address];
        for (const auto& place : stalled) {
            size_t& ownWaiting = heldBack[place->address];
            if (unserved == 0 && ownWaiting == 0)
                continue;
            if (!displaceServed(place))
                continue;
            if (ownWaiting > 0 && place->bounded)
                --ownWaiting;
            else if (unserved > 0)
                --unserved;
        }

        // What an address achieved covers its connections up to its share
        // only: beyond it they go like anyone's.
        std::map<std::string, size_t> holding = NotLoggedIn(m_places);
        auto covered = [&](const ConnectionPlace& place) {
            return AchievedLocked(place.address, now) && holding[place.address] <= LeastShareLocked();
        };
        // A newcomer need not wait behind a stranger that keeps coming back
        // and has sent no command, the oldest first.
        if (newcomer && unserved > 0) {
            Places returning;
            for (const auto& place : served)
                if (!place->exempt && !place->progressed && place->faults == 0 && !place->handshaking &&
                    place->state == ConnectionPlace::Reading && KeepsComingBackLocked(place->address, now) &&
                    !covered(*place))
                    returning.push_back(place);
            std::stable_sort(returning.begin(), returning.end(),
                             [](const auto& a, const auto& b) { return a->served < b->served; });
            for (const auto& place : returning)
                if (displaceServed(place)) {
                    --unserved;
                    break;
                }
        }

        // Beyond the waiting room something else must go, or the newcomer.
        auto stillWaiting = [&] {
            return waiting.size() - std::min({servable.size(), freeWorkers + freed, waiting.size()});
        };
        // An address that lately logged in or had a message accepted keeps
        // what it holds within its share: a sending server never logs in,
        // and its parallel connections must not make it the one that goes.
        auto mayGo = [&](const ConnectionPlace& place) { return !place.exempt && !covered(place); };
        // Connections whose clients left while they waited hold room for
        // nobody: they go first, quietly, before anyone is sent away for them.
        if (stillWaiting() > waitingRoom) {
            std::vector<pollfd> watch;
            Places watched;
            for (const auto& place : waiting)
                if (place->waiting && place->waiting->GetHandle() >= 0) {
                    watch.push_back({place->waiting->GetHandle(), POLLRDHUP, 0});
                    watched.push_back(place);
                }
            if (!watch.empty() && ::poll(watch.data(), watch.size(), 0) > 0)
                for (size_t i = 0; i < watch.size(); ++i) {
                    if (!(watch[i].revents & (POLLRDHUP | POLLHUP | POLLERR)))
                        continue;
                    const auto& place = watched[i];
                    place->state = ConnectionPlace::Displaced;
                    goneSockets.push_back(std::move(place->waiting));
                    std::erase(m_places, place);
                    std::erase(waiting, place);
                }
        }
        while (stillWaiting() > waitingRoom) {
            holding = NotLoggedIn(m_places);
            const size_t share =
                std::max(LeastShareLocked(), (workers + waitingRoom) / std::max<size_t>(holding.size(), 1));
            std::shared_ptr<ConnectionPlace> victim;
            std::string busiest;
            size_t largest = share;
            for (const auto& [address, holds] : holding)
                if (holds > largest) {
                    busiest = address;
                    largest = holds;
                }
            if (!busiest.empty()) {
                for (const auto& place : waiting)
                    if (place != newcomer && place->address == busiest) {
                        victim = place;
                        break;
                    }
            }
            if (victim) {
                closeWaiting(victim);
                continue;
            }
            // The oldest session that has not sent a command; one within its
            // first round trip only when its address keeps coming back.
            Places quiet;
            for (const auto& place : served)
                if (mayGo(*place) && !place->progressed && place->faults == 0 &&
                    place->state == ConnectionPlace::Reading &&
                    (!Young(*place, now) || KeepsComingBackLocked(place->address, now)))
                    quiet.push_back(place);
            using QuietKey = std::tuple<bool, Clock::time_point>;
            SortBySnapshot<QuietKey>(
                quiet, [&](const ConnectionPlace& p) { return QuietKey(Young(p, now), p.served); });
            bool displaced = false;
            for (const auto& place : quiet)
                if ((displaced = displaceServed(place)))
                    break;
            if (displaced)
                continue;
            // A waiting connection of the address sent away most often lately,
            // when that is more often than the newcomer's.
            double most = newcomer ? SentAwayLocked(newcomer->address, now) : 0;
            for (const auto& place : waiting) {
                double score = SentAwayLocked(place->address, now);
                if (place != newcomer && score > most && mayGo(*place)) {
                    victim = place;
                    most = score;
                }
            }
            if (victim) {
                closeWaiting(victim);
                continue;
            }
            room.refuseNewcomer = true;
            // Counts half: a refusal says less of its address than a
            // session sent away does.
            if (newcomer)
                NoteDisplacedLocked(newcomer->address, now, 0.5);
            break;
        }

        if (!shutDown.empty() || !closed.empty()) {
            if (newcomer && !room.refuseNewcomer) {
                room.givenTo = newcomer->address;
            } else {
                std::shared_ptr<ConnectionPlace> next = NextLocked();
                room.givenTo = next ? next->address : std::string("a waiting connection");
            }
        }
    }
    for (const auto& place : shutDown) {
        // Its session may still tell the client why it ends.
        if (auto connection = place->connection.lock())
            connection->ShutdownReading();
        room.displaced.push_back(place->address);
    }
    for (const auto& connection : goneSockets)
        connection->CloseQuietly();
    for (size_t i = 0; i < closed.size(); ++i) {
        if (closedSockets[i])
            closedSockets[i]->CloseQuietly();
        room.displaced.push_back(closed[i]->address);
    }
    return room;
}
