#include "server/queue/pass/placewait.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "server/queue/delivery/hostlimit.h"
#include "server/queue/pass/deliverypool.h"

namespace fs = std::filesystem;

const char* const ScanLanePlace = "scan lane";

namespace {

struct Waits {
    std::mutex lock;
    // Status paths, oldest first; an entry whose message now waits
    // elsewhere (or nowhere) is skipped.
    std::map<std::string, std::deque<std::string>> lists;
    // Each waiting message's place.
    std::map<std::string, std::string> placeOf;
    bool laneHeld = false;
};

// Never destroyed: workers may still run while the program ends.
Waits& TheWaits() {
    static Waits* waits = new Waits;
    return *waits;
}

bool PlaceFree(const std::string& place) {
    if (place != ScanLanePlace)
        return HostPlaceFree(place);
    Waits& w = TheWaits();
    std::lock_guard guard(w.lock);
    return !w.laneHeld;
}

// Hands the first (or every) message waiting for place to the workers.
void Wake(const std::string& place, bool all) {
    std::vector<std::string> woken;
    {
        Waits& w = TheWaits();
        std::lock_guard guard(w.lock);
        auto list = w.lists.find(place);
        while (list != w.lists.end() && !list->second.empty() && (all || woken.empty())) {
            std::string status = std::move(list->second.front());
            list->second.pop_front();
            auto waiting = w.placeOf.find(status);
            if (waiting == w.placeOf.end() || waiting->second != place)
                continue;
            w.placeOf.erase(waiting);
            woken.push_back(std::move(status));
        }
        if (list != w.lists.end() && list->second.empty())
            w.lists.erase(list);
    }
    // Not taken (the queue stops, the workers' list is full): the message
    // is on disk, and the scan finds it.
    for (const auto& status : woken) {
        fs::path path(status);
        fs::path root = path.parent_path().parent_path();
        SubmitDelivery({path, root / "header" / path.filename(), root / "msg" / path.filename(), true});
    }
}

} // namespace

void WaitForPlace(const std::string& place, const fs::path& status) {
    {
        Waits& w = TheWaits();
        std::lock_guard guard(w.lock);
        std::string& current = w.placeOf[status.string()];
        if (current == place)
            return;
        current = place;
        w.lists[place].push_back(status.string());
    }
    // Freed while the message made its way here: no one else would tell.
    if (PlaceFree(place))
        Wake(place, false);
}

void StopWaiting(const fs::path& status) {
    Waits& w = TheWaits();
    std::lock_guard guard(w.lock);
    w.placeOf.erase(status.string());
}

void InstallPlaceWaits() {
    SetHostPlaceFreed([](const std::string& place, bool all) { Wake(place, all); });
}

void ForgetPlaceWaits() {
    Waits& w = TheWaits();
    std::lock_guard guard(w.lock);
    w.lists.clear();
    w.placeOf.clear();
}

size_t MessagesWaitingForPlaces() {
    Waits& w = TheWaits();
    std::lock_guard guard(w.lock);
    return w.placeOf.size();
}

CScanLane::CScanLane() {
    Waits& w = TheWaits();
    std::lock_guard guard(w.lock);
    m_held = !w.laneHeld;
    w.laneHeld = true;
}

CScanLane::~CScanLane() {
    if (!m_held)
        return;
    {
        Waits& w = TheWaits();
        std::lock_guard guard(w.lock);
        w.laneHeld = false;
    }
    Wake(ScanLanePlace, false);
}
