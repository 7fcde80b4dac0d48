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
    int32_t flag = 0;
    bool needed = false;
    std::vector<KeptResult> recipients;
};

std::mutex KeptLock;
std::map<fs::path, KeptMessage> Kept;

} // namespace

void KeepUnrecordedResults(const fs::path& status, const QueueStatus& message, int32_t flag,
                           const std::vector<QueueRecipient>& recipients, bool recorded, bool needed) {
    std::lock_guard guard(KeptLock);
    if (recorded) {
        Kept.erase(status);
        return;
    }
    // What an earlier pass kept and could not write is in these results too.
    auto earlier = Kept.find(status);
    needed = needed ||
             (earlier != Kept.end() && earlier->second.needed && earlier->second.queueid == message.queueid);
    KeptMessage kept{message.queueid, message.createtime, flag, needed, {}};
    for (const auto& r : recipients)
        kept.recipients.push_back({r.rcptto, r.result, r.info});
    Kept[status] = std::move(kept);
}

namespace {
// Puts the kept results over the recipients read; false when the record is
// another message's (this one removed meanwhile).
bool Apply(const KeptMessage& kept, const QueueStatus& message, std::vector<QueueRecipient>& recipients) {
    bool same = kept.queueid == message.queueid && kept.createtime == message.createtime &&
                kept.recipients.size() == recipients.size();
    for (size_t i = 0; same && i < recipients.size(); ++i)
        same = kept.recipients[i].rcptto == recipients[i].rcptto;
    if (!same)
        return false;
    for (size_t i = 0; i < recipients.size(); ++i) {
        recipients[i].result = kept.recipients[i].result;
        recipients[i].info = kept.recipients[i].info;
    }
    return true;
}
} // namespace

bool ApplyUnrecordedResults(const fs::path& status, const QueueStatus& message,
                            std::vector<QueueRecipient>& recipients) {
    std::lock_guard guard(KeptLock);
    auto found = Kept.find(status);
    if (found == Kept.end())
        return false;
    if (!Apply(found->second, message, recipients)) {
        Kept.erase(found);
        return false;
    }
    return found->second.needed;
}

void ForgetUnrecordedResults(const fs::path& status) {
    std::lock_guard guard(KeptLock);
    Kept.erase(status);
}

size_t RecordUnrecordedResults() {
    std::lock_guard guard(KeptLock);
    for (auto it = Kept.begin(); it != Kept.end();) {
        CQueueStatusFile file(it->first);
        QueueStatus message;
        std::vector<QueueRecipient> recipients;
        bool gone = !file.Load() || !file.ReadStatus(message) || !file.ReadRecipients(recipients) ||
                    !Apply(it->second, message, recipients);
        message.flag = it->second.flag;
        // A deferral kept here is tried again after the start anyway.
        if (gone || file.UpdateRecipients(message, recipients) || !it->second.needed || file.SaveInReserve())
            it = Kept.erase(it);
        else
            ++it;
    }
    return Kept.size();
}
