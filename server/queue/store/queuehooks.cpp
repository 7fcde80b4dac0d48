#include "server/queue/store/queuehooks.h"

#include <mutex>

namespace fs = std::filesystem;

namespace {
std::mutex HooksLock;
QueueHooks Hooks;

// A copy of one hook, taken under the lock so that a hook may be replaced
// while another thread calls it.
template <typename F> F Hook(F QueueHooks::*member) {
    std::lock_guard<std::mutex> guard(HooksLock);
    return Hooks.*member;
}
} // namespace

void InstallQueueHooks(QueueHooks hooks) {
    std::lock_guard<std::mutex> guard(HooksLock);
    Hooks = std::move(hooks);
}

bool HandOnNewMessage(const fs::path& status, const fs::path& header, const fs::path& msg) {
    auto hook = Hook(&QueueHooks::newMessage);
    return hook && hook(status, header, msg);
}
