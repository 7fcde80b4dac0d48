// Messages that wait for a place: a connection to their destination host,
// the share of the workers that remote talks may have, or the lane of
// retried virus scans. Each waits in its place's list without a worker;
// when the place may be free the first in the list goes to a worker, and
// every one when its host was found dead (each is deferred at once). Kept
// for the running process: after a start, the scan finds them.
#pragma once

#include <filesystem>
#include <string>

// The lane in which messages whose first pass waited for a scan are tried
// again, one at a time.
extern const char* const ScanLanePlace;

// The message of this status file waits for place. A message waits in one
// list at a time: the last one it was put in.
void WaitForPlace(const std::string& place, const std::filesystem::path& status);
// A pass of the message has begun: it waits no more.
void StopWaiting(const std::filesystem::path& status);
// Connects the lists to the host places (at the queue's start).
void InstallPlaceWaits();
// The lists are emptied (a stop: the messages stay in the queue).
void ForgetPlaceWaits();
size_t MessagesWaitingForPlaces();

// Holds the scan lane from construction to destruction when it got it.
class CScanLane {
  public:
    CScanLane();
    ~CScanLane();
    CScanLane(const CScanLane&) = delete;
    CScanLane& operator=(const CScanLane&) = delete;
    bool Held() const { return m_held; }

  private:
    bool m_held;
};
