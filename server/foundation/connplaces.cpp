#include "server/foundation/connplaces.h"

#include <algorithm>
#include <map>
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
    progressed = true;
}

bool ConnectionPlace::LogIn() {
    for (int from : {Working, Reading}) {
        if (state.compare_exchange_strong(from, LoggedIn))
            return true;
    }
    return state == LoggedIn;
}

std::shared_ptr<ConnectionPlace> CConnectionPlaces::Add(const std::shared_ptr<CTcpSocket>& connection,
                                                        std::string address, bool exempt, bool& needsWorker) {
    auto place = std::make_shared<ConnectionPlace>();
    place->address = std::move(address);
    place->since = Clock::now();
    place->exempt = exempt;
    place->connection = connection;
    place->waiting = connection;
    std::lock_guard hold(m_lock);
    m_places.push_back(place);
    size_t waiting = static_cast<size_t>(std::count_if(m_places.begin(), m_places.end(), [](const auto& p) {
        return p->state == ConnectionPlace::Waiting;
    }));
    // One job per waiting connection, whichever of them it serves.
    needsWorker = m_jobsPending < waiting;
    if (needsWorker)
        ++m_jobsPending;
    return place;
}

void CConnectionPlaces::CancelWorker() {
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
    std::erase(m_places, place);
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
} // namespace

std::shared_ptr<ConnectionPlace> CConnectionPlaces::NextLocked() const {
    const auto now = Clock::now();
    std::map<std::string, size_t> count = NotLoggedIn(m_places);
    // Lower comes first; the oldest among equals.
    auto rank = [&](const ConnectionPlace& place) {
        return std::make_tuple(!place.preferred, DisplacedLatelyLocked(place.address, now),
                               count[place.address]);
    };
    std::shared_ptr<ConnectionPlace> next;
    for (const auto& place : m_places) {
        if (place->state == ConnectionPlace::Waiting && (!next || rank(*place) < rank(*next)))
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
    next->quietSince = Clock::now().time_since_epoch().count();
    next->state = ConnectionPlace::Reading;
    return {next, std::move(next->waiting)};
}

bool CConnectionPlaces::Stalled(const ConnectionPlace& place, Clock::time_point now) const {
    if (place.exempt || place.state != ConnectionPlace::Reading)
        return false;
    auto quiet = now - Clock::time_point(Clock::duration(place.quietSince.load()));
    return quiet >= (place.progressed ? Clock::duration(StalledAfterProgress)
                                      : Clock::duration(StalledBeforeProgress));
}

bool CConnectionPlaces::DisplacedLatelyLocked(const std::string& address, Clock::time_point now) const {
    auto found = m_displacedLately.find(address);
    return found != m_displacedLately.end() && now - found->second < DisplacedLately;
}

void CConnectionPlaces::NoteDisplacedLocked(const std::string& address, Clock::time_point when) {
    // Bounded: a flood from ever new addresses forgets the oldest first.
    constexpr size_t MostRemembered = 4096;
    if (m_displacedLately.size() >= MostRemembered && !m_displacedLately.contains(address)) {
        std::erase_if(m_displacedLately,
                      [when](const auto& entry) { return when - entry.second >= DisplacedLately; });
        if (m_displacedLately.size() >= MostRemembered)
            m_displacedLately.erase(
                std::min_element(m_displacedLately.begin(), m_displacedLately.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    m_displacedLately[address] = when;
}

void CConnectionPlaces::NoteDisplaced(const std::string& address, Clock::time_point when) {
    std::lock_guard hold(m_lock);
    NoteDisplacedLocked(address, when);
}

void CConnectionPlaces::SortForDisplacement(Places& places, Clock::time_point now) const {
    std::stable_sort(places.begin(), places.end(), [&](const auto& a, const auto& b) {
        if (a->progressed != b->progressed)
            return !a->progressed;
        bool lateA = DisplacedLatelyLocked(a->address, now), lateB = DisplacedLatelyLocked(b->address, now);
        if (lateA != lateB)
            return lateA;
        return a->quietSince < b->quietSince;
    });
}

CConnectionPlaces::Room CConnectionPlaces::MakeRoom(size_t workers, size_t waitingRoom,
                                                    const std::shared_ptr<ConnectionPlace>& newcomer) {
    const auto now = Clock::now();
    Room room;
    Places shutDown, closed;
    std::vector<std::shared_ptr<CTcpSocket>> closedSockets;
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
        auto displaceServed = [&](const std::shared_ptr<ConnectionPlace>& place) {
            int reading = ConnectionPlace::Reading;
            if (!place->state.compare_exchange_strong(reading, ConnectionPlace::Displaced))
                return false;
            shutDown.push_back(place);
            NoteDisplacedLocked(place->address, now);
            // The worker it frees serves the newcomer it gave way to.
            if (newcomer)
                newcomer->preferred = true;
            return true;
        };
        size_t freeWorkers = served.size() < workers ? workers - served.size() : 0;
        size_t unserved = waiting.size() > freeWorkers ? waiting.size() - freeWorkers : 0;

        // Sessions that are not getting anywhere give way to those that wait.
        Places stalled, returning;
        for (const auto& place : served) {
            if (Stalled(*place, now))
                stalled.push_back(place);
            else if (!place->exempt && !place->progressed && place->state == ConnectionPlace::Reading &&
                     DisplacedLatelyLocked(place->address, now))
                returning.push_back(place);
        }
        SortForDisplacement(stalled, now);
        for (const auto& place : stalled) {
            if (unserved == 0)
                break;
            if (displaceServed(place))
                --unserved;
        }
        // A newcomer need not wait behind a stranger that keeps coming back.
        if (newcomer && unserved > 0) {
            SortForDisplacement(returning, now);
            for (const auto& place : returning)
                if (displaceServed(place)) {
                    --unserved;
                    break;
                }
        }

        // Beyond the waiting room something else must go, or the newcomer.
        size_t over = unserved > waitingRoom ? unserved - waitingRoom : 0;
        while (over > 0) {
            std::map<std::string, size_t> count = NotLoggedIn(m_places);
            auto busiest = std::max_element(count.begin(), count.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
            std::shared_ptr<ConnectionPlace> victim;
            if (busiest != count.end() && busiest->second > 1) {
                for (const auto& place : m_places)
                    if (place != newcomer && place->address == busiest->first &&
                        place->state == ConnectionPlace::Waiting) {
                        victim = place;
                        break;
                    }
            }
            if (victim) {
                victim->state = ConnectionPlace::Displaced;
                NoteDisplacedLocked(victim->address, now);
                closed.push_back(victim);
                closedSockets.push_back(std::move(victim->waiting));
                std::erase(m_places, victim);
                std::erase(waiting, victim);
                --over;
                continue;
            }
            // A session that has not sent a command yet, however young.
            Places quiet;
            for (const auto& place : served)
                if (!place->exempt && !place->progressed && place->state == ConnectionPlace::Reading)
                    quiet.push_back(place);
            SortForDisplacement(quiet, now);
            bool displaced = false;
            for (const auto& place : quiet)
                if ((displaced = displaceServed(place)))
                    break;
            if (!displaced) {
                room.refuseNewcomer = true;
                break;
            }
            --over;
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
        if (auto connection = place->connection.lock())
            connection->Shutdown();
        room.displaced.push_back(place->address);
    }
    for (size_t i = 0; i < closed.size(); ++i) {
        if (closedSockets[i])
            closedSockets[i]->CloseQuietly();
        room.displaced.push_back(closed[i]->address);
    }
    return room;
}
