#include "server/queue/pass/unrecordedresults.h"

#include <map>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

namespace {

struct KeptResult {
    std::string rcptto;
    RecipientState result;
    std::string info;
};

struct KeptMessage {
    std::string queueid;
    uint32_t createtime = 0;
    std::vector<KeptResult> recipients;
};

std::mutex KeptLock;
std::map<fs::path, KeptMessage> Kept;

} // namespace

void KeepUnrecordedResults(const fs::path& status, const QueueStatus& message,
                           const std::vector<QueueRecipient>& recipients, bool recorded) {
    std::lock_guard guard(KeptLock);
    if (recorded) {
        Kept.erase(status);
        return;
    }
    KeptMessage kept{message.queueid, message.createtime, {}};
    for (const auto& r : recipients)
        kept.recipients.push_back({r.rcptto, r.result, r.info});
    Kept[status] = std::move(kept);
}

void ApplyUnrecordedResults(const fs::path& status, const QueueStatus& message,
                            std::vector<QueueRecipient>& recipients) {
    std::lock_guard guard(KeptLock);
    auto found = Kept.find(status);
    if (found == Kept.end())
        return;
    const KeptMessage& kept = found->second;
    // Another message under the same name (this one removed meanwhile) is no match.
    bool same = kept.queueid == message.queueid && kept.createtime == message.createtime &&
                kept.recipients.size() == recipients.size();
    for (size_t i = 0; same && i < recipients.size(); ++i)
        same = kept.recipients[i].rcptto == recipients[i].rcptto;
    if (!same) {
        Kept.erase(found);
        return;
    }
    for (size_t i = 0; i < recipients.size(); ++i) {
        recipients[i].result = kept.recipients[i].result;
        recipients[i].info = kept.recipients[i].info;
    }
}

void ForgetUnrecordedResults(const fs::path& status) {
    std::lock_guard guard(KeptLock);
    Kept.erase(status);
}
