// The index of one folder: its message files sorted by UID, with their flags,
// and the folder's counters. A sync brings it in step with the directory and
// gives every new file its UID.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/imap/sequenceset.h"
#include "server/mailstore/messagefiles.h"

enum MessageFlag : std::uint32_t {
    FlagAnswered = 1u << 0,
    FlagDeleted = 1u << 1,
    FlagSeen = 1u << 2,
    FlagRecent = 1u << 3,
    FlagFlagged = 1u << 8,
    FlagDraft = 1u << 9,
};

struct MessageEntry {
    std::int32_t uid = 0;
    std::uint32_t flags = 0;
    // Octets the client is served (dot-stuffing and terminator undone): from
    // the name's "W=", else -1 until first read.
    std::int64_t size = -1;
    std::string fileName;
    // The file went away while sequence numbers had to stay; reported at the
    // next sync that may renumber.
    bool gone = false;
};

// What a listing of a folder directory is trusted on: the directory's
// identity and change time. Restore tools (cp -a, rsync, tar) set a
// directory's modification time back, but never its change time.
struct FolderStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Nanoseconds; -1 when unknown.
    std::int64_t change = -1;
    bool Known() const { return change >= 0; }
    bool operator==(const FolderStamp&) const = default;
};

// The directory's stamp when it has settled: no change still to come can
// leave the directory with it, so what a look taken after this call finds
// holds as long as the stamp stays. Unknown while a change may share it.
FolderStamp SettledStamp(const std::filesystem::path& directory);

struct FolderIndex {
    std::uint8_t subscribed = 0;
    std::int32_t uidNext = 0;
    std::uint32_t uidValidity = 0;
    std::int32_t messageCount = 0;
    std::int32_t recentCount = 0;
    std::int32_t unseenCount = 0;
    std::string folderName;
    std::vector<MessageEntry> entries;
    // The directory's stamp at the last scan, when it had settled: an
    // unchanged directory needs no new scan.
    FolderStamp scanned;
    // The highest UID this index has shown: a file below it that the index
    // does not hold is never added, since it would renumber known messages.
    std::int32_t highestUid = 0;
};

// The message files of a folder directory in name order: hidden entries
// (a leading ".") and subfolders are not messages.
std::vector<std::string> ListMessageFiles(const std::filesystem::path& directory);

// The marks of a file's flag letters; no letters at all is a new message.
std::uint32_t FlagsFromLetters(std::string_view letters);
// "\Answered \Seen ..." of the marks, in the order FETCH and STORE report them.
std::string FlagNames(std::uint32_t flags);
void AppendFlagNames(std::string& out, std::uint32_t flags);

struct SyncChanges {
    // Sequence numbers as EXPUNGE responses announce them, in order.
    std::vector<std::uint32_t> expunged;
    std::uint32_t added = 0;
    // Sequence numbers (after the expunges) of kept messages whose flags
    // another session changed.
    std::vector<std::uint32_t> flagsChanged;
};

// Syncs index with the folder directory; section names the folder in datPath.
// New files get their UIDs first (under the mailbox's lock) and join the
// index at its end, in UID order. With keepNumbers no entry is removed (a
// vanished file's entry is marked gone), so sequence numbers the client
// knows stay valid until a command that may announce EXPUNGE. With claimNew
// the index claims the new messages it adds as its recent ones, in the same
// hold of the lock as the listing: the one rename that gives such a file
// its UID, or its first letter when it came with one (APPEND, COPY), makes
// it old for every other index, and no other index lists it in between.
void SyncFolderIndex(const std::filesystem::path& directory, const std::filesystem::path& datPath,
                     const std::string& section, FolderIndex& index, bool keepNumbers,
                     SyncChanges* changes = nullptr, bool claimNew = false);

// The places in index.entries of the messages a set names, ascending: by
// sequence number, or by UID ("*" the highest in the index). Only the
// places found are visited, not every entry.
std::vector<size_t> EntriesInSet(const FolderIndex& index, const SequenceSet& set, bool uid);

// Where a session finds messages of its selected folder that another
// session renamed since it listed them (flag letters, a claim): one
// listing, kept as long as no rename of a message of the folder was made
// since, so that following any number of renamed messages costs one
// listing, not one per message. Every rename of a message file in a folder
// (numbering, claims, flag changes) is counted for this, under the
// mailbox's lock; a removal needs no count (its name is simply not there).
class CFolderNames {
  public:
    // The name the message with this UID and stable id has now in the
    // directory; nullopt when it has gone. The caller holds the mailbox's lock.
    std::optional<std::string> Find(const std::filesystem::path& directory, std::int32_t uid,
                                    std::string_view stableId);
    // Renames a message file of the directory without replacing one; the
    // caller holds the mailbox's lock.
    bool Rename(const std::filesystem::path& directory, const std::string& from, const std::string& to);
    // How often the folder was listed (for tests).
    std::size_t Listings() const { return m_listings; }

  private:
    FolderStamp m_folder;
    std::uint64_t m_renames = 0;
    bool m_listed = false;
    std::size_t m_listings = 0;
    std::unordered_map<std::int32_t, std::vector<std::string>> m_byUid;
};

// The client-visible size of a stored message (dot-stuffing and terminator
// undone), read from the file; -1 when it cannot be read.
std::int64_t ClientMessageSize(const std::filesystem::path& path);
