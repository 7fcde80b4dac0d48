#include "server/scheduler/recentcollection.h"

#include <algorithm>
#include <ctime>

#include "common/strutil.h"

namespace {

// Entries younger than this many seconds are kept.
constexpr int64_t KeepSeconds = 7201;

std::vector<RecentCollection>::iterator FindEntry(std::vector<RecentCollection>& cache,
                                                  const std::string& messageId, const std::string& sender) {
    return std::find_if(cache.begin(), cache.end(), [&](const RecentCollection& entry) {
        return entry.messageId == messageId && entry.sender == sender;
    });
}

} // namespace

void MergeNewMessageIds(std::vector<std::string>& a, std::vector<std::string>& b) {
    std::vector<std::string> added;
    for (const std::string& text : b) {
        if (std::any_of(a.begin(), a.end(),
                        [&](const std::string& held) { return EqualsNoCase(held, text); }))
            continue;
        a.push_back(text);
        added.push_back(text);
    }
    b = std::move(added);
}

bool FindRecentCollection(std::vector<RecentCollection>& cache, const std::string& messageId,
                          const std::string& sender, std::vector<std::string>& recipients) {
    recipients.clear();
    if (messageId.empty() || sender.empty())
        return false;
    const int64_t now = std::time(nullptr);
    std::erase_if(cache, [now](const RecentCollection& entry) { return now - entry.time >= KeepSeconds; });
    auto it = FindEntry(cache, messageId, sender);
    if (it == cache.end())
        return false;
    recipients = it->recipients;
    return true;
}

bool AddRecentCollection(std::vector<RecentCollection>& cache, const std::string& messageId,
                         const std::string& sender, const std::vector<std::string>& recipients) {
    if (messageId.empty() || sender.empty())
        return false;
    const int64_t now = std::time(nullptr);
    auto it = FindEntry(cache, messageId, sender);
    if (it == cache.end()) {
        cache.push_back(RecentCollection{messageId, sender, recipients, now});
        return true;
    }
    for (const std::string& recipient : recipients)
        if (!recipient.empty())
            it->recipients.push_back(recipient);
    it->time = now;
    return true;
}

CRecentCollections& CRecentCollections::Get() {
    static CRecentCollections* instance = new CRecentCollections;
    return *instance;
}

bool CRecentCollections::Find(const std::string& messageId, const std::string& sender,
                              std::vector<std::string>& recipients) {
    CLockGuard guard(m_lock);
    return FindRecentCollection(m_cache, messageId, sender, recipients);
}

bool CRecentCollections::Add(const std::string& messageId, const std::string& sender,
                             const std::vector<std::string>& recipients) {
    CLockGuard guard(m_lock);
    return AddRecentCollection(m_cache, messageId, sender, recipients);
}

void CRecentCollections::Clear() {
    CLockGuard guard(m_lock);
    m_cache.clear();
}
