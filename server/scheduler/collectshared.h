// What the system and the user POP3 collection share: the list of outside
// mailboxes being collected now, the count of running collections, and the
// reading of a POP3 listing and of a unique id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/locks.h"

// Keys of the outside mailboxes a collection works on, so that two runs never
// collect one mailbox at once. Keys compare byte for byte.
class CBusyAccountList {
  public:
    virtual ~CBusyAccountList() = default;
    void Clear();
    // Appends the key, even when it is already present.
    void Add(const std::string& key);
    // Removes every entry equal to the key.
    void Remove(const std::string& key);
    bool Contains(const std::string& key);
    // Adds the key unless present; false when it was.
    bool AddIfAbsent(const std::string& key);

  private:
    CCriticalLock m_lock;
    std::vector<std::string> m_keys;
};

CBusyAccountList& SystemPop3BusyList();
CBusyAccountList& UserPop3BusyList();

// Holds a busy key for its lifetime; Taken() is false when another run
// held it already.
class CBusyKey {
  public:
    CBusyKey(CBusyAccountList& list, std::string key);
    ~CBusyKey();
    CBusyKey(const CBusyKey&) = delete;
    CBusyKey& operator=(const CBusyKey&) = delete;
    bool Taken() const { return m_taken; }

  private:
    CBusyAccountList& m_list;
    std::string m_key;
    bool m_taken = false;
};

// One run of a collection task counted in the scheduler's state; at most
// MaxCollectionRuns runs of a kind work at once.
inline constexpr int MaxCollectionRuns = 5;
enum class CollectionKind { System, User };
class CCollectionRun {
  public:
    explicit CCollectionRun(CollectionKind kind);
    ~CCollectionRun();
    CCollectionRun(const CCollectionRun&) = delete;
    CCollectionRun& operator=(const CCollectionRun&) = delete;
    // False when the limit was reached (the run is then not counted).
    bool Admitted() const { return m_admitted; }

  private:
    CollectionKind m_kind;
    bool m_admitted = false;
};

struct ListedMessage {
    int number = 0;
    uint64_t size = 0;
};
// The lines of a LIST reply after its status line: a line ends with LF, an
// empty line is skipped, a line that begins with "." ends the listing; the
// number starts at the first digit before any blank or tab, the size at the
// first digit after it. Lines lacking either are skipped.
std::vector<ListedMessage> ParsePop3Listing(const std::string& listing);

// The id of a "UIDL n" reply line ("n id CR LF"): the text after its first
// blank without "<", ">", CR, LF and blanks; "" when there is no blank.
std::string ParseUniqueId(const std::string& reply);
// The non-empty ids of a whole UIDL listing, up to its end line.
std::vector<std::string> ParseUniqueIdListing(const std::string& listing);
