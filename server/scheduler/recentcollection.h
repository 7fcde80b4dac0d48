// The recent-delivery cache of mail collection: for each message collected
// in the last two hours (by Message-Id and From), the recipients it was
// already queued for, so a message collected through several accounts
// reaches each recipient once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/locks.h"

struct RecentCollection {
    std::string messageId;
    std::string sender;
    std::vector<std::string> recipients;
    int64_t time = 0; // seconds since 1970 of the last addition
};

// Appends to a every text of b it does not hold (compared without regard to
// case); b is left holding exactly the texts added, in order.
void MergeNewMessageIds(std::vector<std::string>& a, std::vector<std::string>& b);

// Drops entries 7201 seconds old or older, then copies the recipients of the
// entry of this message id and sender. False when there is none or either
// is empty.
bool FindRecentCollection(std::vector<RecentCollection>& cache, const std::string& messageId,
                          const std::string& sender, std::vector<std::string>& recipients);
// Adds the non-empty recipients to the entry of this message id and sender
// (made when missing) and stamps it now. False when either is empty.
bool AddRecentCollection(std::vector<RecentCollection>& cache, const std::string& messageId,
                         const std::string& sender, const std::vector<std::string>& recipients);

// The process-wide cache of the collection runs. Each call works on the
// shared list under its lock, so runs working at the same time add to it
// without writing over each other's entries.
class CRecentCollections {
  public:
    static CRecentCollections& Get();

    bool Find(const std::string& messageId, const std::string& sender, std::vector<std::string>& recipients);
    bool Add(const std::string& messageId, const std::string& sender,
             const std::vector<std::string>& recipients);
    void Clear();

  private:
    CCriticalLock m_lock;
    std::vector<RecentCollection> m_cache;
};
