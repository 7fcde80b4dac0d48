#include "server/foundation/connplaces.h"

#include <algorithm>
#include <map>

#include "common/tcpsocket.h"

std::shared_ptr<ConnectionPlace> CConnectionPlaces::Add(const std::shared_ptr<CTcpSocket>& connection,
                                                        std::string address, bool exempt) {
    auto place = std::make_shared<ConnectionPlace>();
    place->address = std::move(address);
    place->since = std::chrono::steady_clock::now();
    place->exempt = exempt;
    place->connection = connection;
    std::lock_guard hold(m_lock);
    m_places.push_back(place);
    return place;
}

void CConnectionPlaces::Remove(const std::shared_ptr<ConnectionPlace>& place) {
    std::lock_guard hold(m_lock);
    std::erase(m_places, place);
}

size_t CConnectionPlaces::Held() const {
    std::lock_guard hold(m_lock);
    return static_cast<size_t>(std::count_if(m_places.begin(), m_places.end(), [](const auto& place) {
        return place->state != ConnectionPlace::Displaced;
    }));
}

std::vector<std::string> CConnectionPlaces::MakeRoom(size_t workers,
                                                     const std::shared_ptr<ConnectionPlace>& newcomer) {
    std::vector<std::shared_ptr<ConnectionPlace>> victims;
    {
        std::lock_guard hold(m_lock);
        size_t held =
            static_cast<size_t>(std::count_if(m_places.begin(), m_places.end(), [](const auto& place) {
                return place->state != ConnectionPlace::Displaced;
            }));
        while (held > workers) {
            // Per address: how many it holds that may go, and its oldest.
            std::map<std::string, std::pair<size_t, std::shared_ptr<ConnectionPlace>>> candidates;
            for (const auto& place : m_places) {
                if (place == newcomer || place->exempt || place->state != ConnectionPlace::Open)
                    continue;
                auto& [count, oldest] = candidates[place->address];
                ++count;
                if (!oldest || place->since < oldest->since)
                    oldest = place;
            }
            if (candidates.empty())
                break;
            auto most =
                std::max_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
                    if (a.second.first != b.second.first)
                        return a.second.first < b.second.first;
                    return a.second.second->since > b.second.second->since;
                });
            std::shared_ptr<ConnectionPlace> victim = most->second.second;
            int open = ConnectionPlace::Open;
            // One that logs in meanwhile stays; the loop looks again.
            if (victim->state.compare_exchange_strong(open, ConnectionPlace::Displaced)) {
                victims.push_back(victim);
                --held;
            }
        }
    }
    std::vector<std::string> addresses;
    for (const auto& victim : victims) {
        if (auto connection = victim->connection.lock())
            connection->Shutdown();
        addresses.push_back(victim->address);
    }
    return addresses;
}
