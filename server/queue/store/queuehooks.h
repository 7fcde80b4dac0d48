// The one hand-over that goes up from the store: a message just published
// goes to a delivery worker of the pass. The pass installs the hook when the
// queue starts; until then a new message waits for the next scan.
#pragma once

#include <filesystem>
#include <functional>

struct QueueHooks {
    // A message just published; false when no delivery worker could be
    // started for it (one that waits for a scan is no failure).
    std::function<bool(const std::filesystem::path& status, const std::filesystem::path& header,
                       const std::filesystem::path& msg)>
        newMessage;
};

// Replaces all hooks at once.
void InstallQueueHooks(QueueHooks hooks);

bool HandOnNewMessage(const std::filesystem::path& status, const std::filesystem::path& header,
                      const std::filesystem::path& msg);
