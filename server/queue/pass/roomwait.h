// Messages deferred only for want of room on a disk wait for that room, not
// for their whole retry interval: the queue's next look after the disk has
// room again tries them. Kept for the running process; after a start they
// wait for their retry time as any deferral does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

// Whether the message of this status file waits for room that its disks now have.
bool RoomReturned(const std::filesystem::path& status);

// The room one pass of a message found missing. A message whose every
// deferral in the pass was for want of room waits for that room; any other
// outcome forgets what it waited for. Settled when the pass ends.
class CRoomWait {
  public:
    explicit CRoomWait(std::filesystem::path status) : m_status(std::move(status)) {}
    ~CRoomWait();
    CRoomWait(const CRoomWait&) = delete;
    CRoomWait& operator=(const CRoomWait&) = delete;

    // The disk of folder has no room for bytes that a delivery needs there.
    void Want(const std::filesystem::path& folder, std::uint64_t bytes);
    // For a delivery context: calls Want.
    std::function<void(const std::filesystem::path&, std::uint64_t)> Noter();
    // After each delivery: deferred or not. A deferral for which no room was
    // wanted (since the last call) is one that room does not mend.
    void Delivered(bool deferred);

  private:
    struct Wanted {
        std::filesystem::path folder;
        std::uint64_t bytes = 0;
    };
    std::filesystem::path m_status;
    std::vector<Wanted> m_wanted;
    size_t m_seen = 0;
    bool m_otherDeferral = false;
};
