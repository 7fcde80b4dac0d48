// The connections a service holds, served or waiting for a session worker.
// When more are held than the service has workers, a newcomer takes the
// place of a connection that has not logged in: the oldest one of the
// address that holds the most of them. Logged-in sessions and exempt
// addresses (loopback, the service's unlimited list) are never displaced,
// so strangers cannot keep right users out by holding every place.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTcpSocket;

struct ConnectionPlace {
    std::string address;
    std::chrono::steady_clock::time_point since;
    bool exempt = false;
    // Open until it either logs in or is displaced, whichever comes first:
    // a session that has logged in is never displaced.
    enum State { Open, LoggedIn, Displaced };
    std::atomic<int> state{Open};
    // Woken by a shutdown when displaced; the socket's own lock keeps that
    // safe against its close.
    std::weak_ptr<CTcpSocket> connection;
};

class CConnectionPlaces {
  public:
    std::shared_ptr<ConnectionPlace> Add(const std::shared_ptr<CTcpSocket>& connection, std::string address,
                                         bool exempt);
    void Remove(const std::shared_ptr<ConnectionPlace>& place);
    // Displaces connections that have not logged in, never newcomer, until
    // at most workers are held or none is left to displace. Returns the
    // addresses of the displaced ones, whose sockets are shut down.
    std::vector<std::string> MakeRoom(size_t workers, const std::shared_ptr<ConnectionPlace>& newcomer);
    size_t Held() const;

  private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<ConnectionPlace>> m_places;
};
