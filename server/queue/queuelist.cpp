#include "server/queue/queuelist.h"

#include <algorithm>
#include <filesystem>

#include "common/safepath.h"
#include "server/queue/deliverysnapshot.h"
#include "server/queue/queuefiles.h"
#include "server/queue/queuestatus.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t OverfullAfter = 300;
constexpr size_t MaxRecipientText = 255;

std::string JoinRecipients(const std::vector<QueueRecipient>& recipients) {
    std::string text;
    for (const QueueRecipient& r : recipients) {
        std::string next = text.empty() ? r.rcptto : text + "; " + r.rcptto;
        if (next.size() > MaxRecipientText)
            return text + "; ...";
        text = next;
    }
    return text;
}

// The queue ids of the status folder in name order, the oldest first.
std::vector<std::string> QueueIds() {
    std::vector<std::string> ids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(GetQueueFolder() / "status", error)) {
        std::string name = entry.path().filename().string();
        std::error_code status;
        if (IsPlainFileName(name) && fs::is_regular_file(entry.symlink_status(status)))
            ids.push_back(name);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool DeleteOne(const fs::path& root, const std::string& id) {
    fs::path status = root / "status" / id;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(status, error)) || !TryClaimQueueMessage(status))
        return false;
    // The status file first: without it no pass takes the message up again.
    bool ok = fs::remove(status, error) || !fs::exists(fs::symlink_status(status, error));
    for (const char* folder : {"header", "msg"})
        fs::remove(root / folder / id, error);
    ReleaseQueueMessage(status);
    return ok;
}

} // namespace

bool ListQueueMessages(std::vector<QueueListEntry>& out) {
    out.clear();
    const fs::path root = GetQueueFolder();
    for (const std::string& id : QueueIds()) {
        CQueueStatusFile file(root / "status" / id);
        QueueStatus status;
        std::vector<QueueRecipient> recipients;
        // A message delivered and removed since the folder was read is skipped.
        if (!file.Load() || !file.ReadStatus(status) || !file.ReadRecipients(recipients))
            continue;
        QueueListEntry entry;
        entry.id = id.substr(0, 128);
        entry.createtime = status.createtime;
        entry.retrytime = status.retrytime;
        entry.mailsize = status.mailsize;
        entry.mailfrom = status.mailfrom.substr(0, 128);
        entry.rcptto = JoinRecipients(recipients);
        entry.flag = status.flag;
        out.push_back(std::move(entry));
        if (out.size() - 1 > OverfullAfter)
            return true;
    }
    return false;
}

bool ReadQueueMessage(const std::string& id, std::string& text) {
    text.clear();
    const fs::path root = GetQueueFolder();
    std::optional<fs::path> header = SafeJoin(root / "header", id);
    std::optional<fs::path> body = SafeJoin(root / "msg", id);
    if (!IsPlainFileName(id) || !header || !body)
        return false;
    text = ReadFileNoFollow(*header).value_or("") + ReadFileNoFollow(*body).value_or("");
    return !text.empty();
}

bool DeleteQueueMessage(const std::string& id) {
    const fs::path root = GetQueueFolder();
    if (!id.empty())
        return IsPlainFileName(id) && DeleteOne(root, id);
    bool all = true;
    for (const std::string& queued : QueueIds())
        all = DeleteOne(root, queued) && all;
    return all;
}
