#include "server/adminsvc/queuelist.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/safepath.h"
#include "common/strutil.h"
#include "common/xmldoc.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t OverfullAfter = 300;
constexpr size_t MaxRecipientText = 255;

uint32_t Number(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// One status file as the administrator sees it: the sender as stored (not
// completed with a domain), the recipients joined until the text would leave
// no room for "; ..." and a separator. False for an empty or foreign file.
bool ReadListEntry(const fs::path& path, QueueListEntry& entry) {
    CXmlDoc doc;
    std::optional<std::string> text = ReadFileNoFollow(path);
    if (!text || text->empty() || !doc.SetDoc(*text))
        return false;
    doc.ResetPos();
    if (!doc.FindElem("database"))
        return false;
    doc.IntoElem();
    bool cut = false;
    while (doc.FindElem()) {
        const std::string section = ToLower(doc.GetTagName());
        doc.ResetChildPos();
        while (doc.FindChildElem()) {
            const std::string tag = ToLower(doc.GetChildTagName());
            const std::string value = doc.GetChildData();
            if (section == "status") {
                if (tag == "createtime")
                    entry.createtime = Number(value);
                else if (tag == "retrytime")
                    entry.retrytime = Number(value);
                else if (tag == "mailsize")
                    entry.mailsize = Number(value);
                else if (tag == "mailfrom")
                    entry.mailfrom = value.substr(0, 128);
                else if (tag == "flag")
                    entry.flag = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
            } else if (section == "rcpt" && tag == "rcptto" && !cut) {
                if (entry.rcptto.size() + value.size() + 6 > MaxRecipientText) {
                    entry.rcptto += "; ...";
                    cut = true;
                } else {
                    entry.rcptto += (entry.rcptto.empty() ? "" : "; ") + value;
                }
            }
        }
    }
    return true;
}

// The queue ids of the status folder in name order, the oldest first.
std::vector<std::string> QueueIds() {
    std::vector<std::string> ids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(GetQueueFolder() / "status", error)) {
        std::string name = entry.path().filename().string();
        std::error_code status;
        if (IsQueueId(name) && fs::is_regular_file(entry.symlink_status(status)))
            ids.push_back(name);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Every queue scan claims each message for a moment to look at its retry
// time; only a message that stays claimed is in delivery.
bool ClaimSoon(const fs::path& status) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (TryClaimQueueMessage(status))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool DeleteOne(const fs::path& root, const std::string& id) {
    fs::path status = root / "status" / id;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(status, error)) || !ClaimSoon(status))
        return false;
    // The status file first: without it no pass takes the message up again.
    bool ok = fs::remove(status, error) || !fs::exists(fs::symlink_status(status, error));
    for (const char* folder : {"header", "msg"})
        fs::remove(root / folder / id, error);
    ReleaseQueueMessage(status);
    return ok;
}

} // namespace

bool IsQueueId(std::string_view id) {
    // digits "." digits "." digits ",S=" digits
    size_t at = 0;
    auto digits = [&] {
        size_t start = at;
        while (at < id.size() && id[at] >= '0' && id[at] <= '9')
            ++at;
        return at > start;
    };
    auto literal = [&](std::string_view text) {
        if (id.substr(at, text.size()) != text)
            return false;
        at += text.size();
        return true;
    };
    return id.size() <= 128 && digits() && literal(".") && digits() && literal(".") && digits() &&
           literal(",S=") && digits() && at == id.size();
}

bool ListQueueMessages(std::vector<QueueListEntry>& out) {
    out.clear();
    const fs::path root = GetQueueFolder();
    for (const std::string& id : QueueIds()) {
        QueueListEntry entry;
        entry.id = id;
        // A message delivered and removed since the folder was read is skipped.
        if (!ReadListEntry(root / "status" / id, entry))
            continue;
        out.push_back(std::move(entry));
        if (out.size() - 1 > OverfullAfter)
            return true;
    }
    return false;
}

bool ReadQueueMessage(const std::string& id, std::string& text) {
    text.clear();
    const fs::path root = GetQueueFolder();
    if (!IsQueueId(id))
        return false;
    std::optional<fs::path> header = SafeJoin(root / "header", id);
    std::optional<fs::path> body = SafeJoin(root / "msg", id);
    if (!header || !body)
        return false;
    text = ReadFileNoFollow(*header).value_or("") + ReadFileNoFollow(*body).value_or("");
    return !text.empty();
}

bool DeleteQueueMessage(const std::string& id) {
    const fs::path root = GetQueueFolder();
    if (!id.empty())
        return IsQueueId(id) && DeleteOne(root, id);
    bool all = true;
    for (const std::string& queued : QueueIds())
        all = DeleteOne(root, queued) && all;
    return all;
}
