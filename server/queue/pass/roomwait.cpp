#include "server/queue/pass/roomwait.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/diskroom.h"

namespace fs = std::filesystem;

namespace {

struct Waiting {
    fs::path folder;
    std::uint64_t bytes = 0;
};

std::mutex WaitLock;
std::map<fs::path, std::vector<Waiting>> Waits;

} // namespace

bool RoomReturned(const fs::path& status) {
    std::vector<Waiting> wanted;
    {
        std::lock_guard guard(WaitLock);
        auto found = Waits.find(status);
        if (found == Waits.end())
            return false;
        wanted = found->second;
    }
    for (const Waiting& room : wanted)
        if (!HasRoomFor(room.folder, room.bytes))
            return false;
    return true;
}

CRoomWait::~CRoomWait() {
    std::lock_guard guard(WaitLock);
    if (m_wanted.empty() || m_otherDeferral) {
        Waits.erase(m_status);
        return;
    }
    std::vector<Waiting>& waits = Waits[m_status];
    waits.clear();
    for (const Wanted& room : m_wanted)
        waits.push_back({room.folder, room.bytes});
}

void CRoomWait::Want(const fs::path& folder, std::uint64_t bytes) {
    ++m_seen;
    for (Wanted& room : m_wanted)
        if (room.folder == folder) {
            room.bytes = std::max(room.bytes, bytes);
            return;
        }
    m_wanted.push_back({folder, bytes});
}

std::function<void(const fs::path&, std::uint64_t)> CRoomWait::Noter() {
    return [this](const fs::path& folder, std::uint64_t bytes) { Want(folder, bytes); };
}

void CRoomWait::Delivered(bool deferred) {
    if (deferred && m_seen == 0)
        m_otherDeferral = true;
    m_seen = 0;
}
