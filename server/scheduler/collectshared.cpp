#include "server/scheduler/collectshared.h"

#include <algorithm>
#include <limits>

#include "common/strutil.h"
#include "server/scheduler/scheduler.h"

void CBusyAccountList::Clear() {
    CLockGuard guard(m_lock);
    m_keys.clear();
}

void CBusyAccountList::Add(const std::string& key) {
    CLockGuard guard(m_lock);
    m_keys.push_back(key);
}

void CBusyAccountList::Remove(const std::string& key) {
    CLockGuard guard(m_lock);
    std::erase(m_keys, key);
}

bool CBusyAccountList::Contains(const std::string& key) {
    CLockGuard guard(m_lock);
    return std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end();
}

bool CBusyAccountList::AddIfAbsent(const std::string& key) {
    CLockGuard guard(m_lock);
    if (std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end())
        return false;
    m_keys.push_back(key);
    return true;
}

// Never destroyed: collection threads still running at exit may take them.
CBusyAccountList& SystemPop3BusyList() {
    static auto* list = new CBusyAccountList;
    return *list;
}

CBusyAccountList& UserPop3BusyList() {
    static auto* list = new CBusyAccountList;
    return *list;
}

CBusyKey::CBusyKey(CBusyAccountList& list, std::string key) : m_list(list), m_key(std::move(key)) {
    m_taken = m_list.AddIfAbsent(m_key);
}

CBusyKey::~CBusyKey() {
    if (m_taken)
        m_list.Remove(m_key);
}

CCollectionRun::CCollectionRun(CollectionKind kind) : m_kind(kind) {
    ChangeSchedulerState([&](SchedulerState& s) {
        int& running = m_kind == CollectionKind::System ? s.systemPop3Running : s.userPop3Running;
        m_admitted = running < MaxCollectionRuns;
        if (m_admitted)
            ++running;
    });
}

CCollectionRun::~CCollectionRun() {
    if (!m_admitted)
        return;
    ChangeSchedulerState([&](SchedulerState& s) {
        int& running = m_kind == CollectionKind::System ? s.systemPop3Running : s.userPop3Running;
        if (running > 0)
            --running;
    });
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal run at the first digit from start up to end; false when there
// is none or it does not fit.
bool ReadNumber(const std::string& line, size_t start, size_t end, uint64_t& out) {
    size_t at = start;
    while (at < end && !IsDigit(line[at]))
        ++at;
    if (at >= end)
        return false;
    out = 0;
    for (; at < end && IsDigit(line[at]); ++at) {
        const uint64_t digit = static_cast<uint64_t>(line[at] - '0');
        if (out > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        out = out * 10 + digit;
    }
    return true;
}

} // namespace

std::vector<ListedMessage> ParsePop3Listing(const std::string& listing) {
    std::vector<ListedMessage> out;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (line[0] == '.')
            break;
        const size_t blank = line.find_first_of(" \t");
        uint64_t number = 0, size = 0;
        if (blank == std::string::npos || !ReadNumber(line, 0, blank, number) ||
            !ReadNumber(line, blank + 1, line.size(), size))
            continue;
        if (number == 0 || number > static_cast<uint64_t>(std::numeric_limits<int>::max()))
            continue;
        out.push_back({static_cast<int>(number), size});
    }
    return out;
}

std::string ParseUniqueId(const std::string& reply) {
    const size_t blank = reply.find(' ');
    if (blank == std::string::npos)
        return {};
    std::string id = reply.substr(blank + 1);
    StripChars(id, "<>\r\n ");
    return id;
}

std::vector<std::string> ParseUniqueIdListing(const std::string& listing) {
    std::vector<std::string> ids;
    for (const std::string& line : SplitString(listing, "\n", true)) {
        if (line[0] == '.')
            break;
        if (std::string id = ParseUniqueId(line); !id.empty())
            ids.push_back(std::move(id));
    }
    return ids;
}
