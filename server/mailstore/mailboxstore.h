// The mailbox store on disk: one directory per folder, one file per message,
// and mailbox.dat with each folder's UID counters and subscription mark.
//
// Message file names:
// base ",S=" size [ "." uid [ "." letters [ ".W=" octets [ ".L=" octets ] ] ] ].
// The base
// never changes once a file is written, so "base,S=size" (StableMessageId)
// names a message for its whole life while the UID and flag letters change.
// Letters: none = new (recent), U unseen, S seen, D deleted, R answered,
// F flagged, T draft, N new though it has flags (a copy). "W=" carries the size an IMAP client is served
// (stuffing and terminator undone), so that RFC822.SIZE and the first sync
// need no read of the file; every writer names it when it writes the file.
// "L=" is what POP3 sends, every line ended by CR LF, where that differs
// (lines that end in a bare LF). A name without them is read when a size is
// wanted.
//
// Every change of a folder's file names by IMAP (numbering, flag letters,
// APPEND and COPY placing files with UIDs) happens under the mailbox's lock
// (CMailboxLock), and so does every listing a folder index is built from:
// a listing never misses a file that is being renamed, and UIDs appear on
// disk strictly in the order they are given.
//
// The stable message id is unique per file. Every writer (mailboxwriter.h)
// makes a fresh base "time.number.thread" (MakeFileStem),
// where the number comes from a process-wide counter that starts at a
// random value, so two files made in one second by one thread still differ;
// a copy gets a base of its own too, never its source's. Files stored by
// earlier versions, whose number was drawn at random, may share an id: a
// session matches its messages by id and UID together. POP3 uses the id as
// its UIDL, and a session that looks for a message renamed by another one
// (flag letters, a first UID) finds it by this id and its UID (IMAP's
// CFolderNames), or by its inode (CMessageFileIndex).
//
// UIDVALIDITY renewal: AllocateUid hands out UIDs from the folder's
// uidnext. When it hands out the last one (MaxMessageUid) the folder's
// section gets a new uidvalidity (the current time, and always above the
// old one) and uidnext 1, instead of counting again from 1 under the old
// validity. A folder index that sees the uidvalidity differ from the one it
// was built with must be emptied and built again: every file whose UID is
// not below the new uidnext then gets a fresh UID, so no UID of the old
// validity is ever shown under the new one for another message.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/mailstore/messagefiles.h"

// One folder's section of mailbox.dat.
struct FolderInfo {
    std::int32_t uidNext = 0;
    std::int32_t uidValidity = 0;
    std::uint8_t subscribed = 0;
};

// Highest UID a message may carry.
inline constexpr std::int32_t MaxMessageUid = 2147483647;

// The lock of one mailbox.dat (and of its folders' file names), held by the
// owner for its life.
class CMailboxLock {
  public:
    explicit CMailboxLock(const std::filesystem::path& datPath);
    ~CMailboxLock();
    CMailboxLock(const CMailboxLock&) = delete;
    CMailboxLock& operator=(const CMailboxLock&) = delete;
    bool Held() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

// Fills info from the folder's section (folder names compare without case);
// a missing file or section gives 0, 0, not subscribed. Always true.
bool ReadFolderInfo(const std::filesystem::path& datPath, std::string_view folder, FolderInfo& info);
// Replaces the folder's section (moved to the end of the file). A uidValidity
// or uidNext that is not positive becomes the current time or 1, in info too.
// False when the file could not be written.
bool WriteFolderInfo(const std::filesystem::path& datPath, std::string_view folder, FolderInfo& info);
// Reads, changes and writes the folder's section holding the file's lock
// throughout, so that no UID taken meanwhile is lost. False when the file
// could not be written.
bool UpdateFolderInfo(const std::filesystem::path& datPath, std::string_view folder,
                      const std::function<void(FolderInfo&)>& change);
// Moves a section to another name (UID counters and subscription kept).
bool MoveFolderSection(const std::filesystem::path& datPath, std::string_view from, std::string_view to);
// Removes the folder's section; true when the file was written.
bool DeleteFolderSection(const std::filesystem::path& datPath, std::string_view folder);
// Section names in file order, as stored (lower case). With publicOnly only
// names of two or more characters that begin with "@".
void ListFolderSections(const std::filesystem::path& datPath, std::vector<std::string>& names,
                        bool publicOnly);
// Takes the folder's next UID and stores the one after it, holding the file's
// lock from read to write. 0 when the new value could not be stored, so no
// UID is ever handed out twice. After MaxMessageUid the folder gets a new
// uidvalidity and uidnext 1 (see above).
std::int32_t AllocateUid(const std::filesystem::path& datPath, std::string_view folder);
// Takes count UIDs in a row (first .. first + count - 1) in one locked step;
// returns the first, 0 on failure. A block that would pass MaxMessageUid
// starts the folder again under a new uidvalidity, as AllocateUid does.
std::int32_t AllocateUids(const std::filesystem::path& datPath, std::string_view folder, std::int32_t count);
// The same with the mailbox's lock already held.
std::int32_t AllocateUids(const CMailboxLock& lock, const std::filesystem::path& datPath,
                          std::string_view folder, std::int32_t count);

// The pieces of a message file name, read without copying (views into it).
struct MessageName {
    std::string_view stableId; // see StableMessageId
    std::int64_t size = 0;
    std::int32_t uid = 0;
    std::string_view letters;
    std::int64_t clientSize = -1; // "W=", -1 when absent
    std::int64_t lineSize = -1;   // "L=", else "W="; -1 when absent
};
MessageName ReadMessageName(std::string_view name);

// Returns the flag letters; size and uid get the numbers (0 when absent or not a number).
std::string ParseMessageFileName(std::string_view name, std::int64_t& size, std::int32_t& uid);

// The client size a name carries ("W="), -1 when it has none.
std::int64_t ClientSizeOfName(std::string_view name);
// Puts the served sizes into a name (an empty letters piece stays empty).
void SetServedSizes(std::string& name, std::int64_t clientSize, std::int64_t lineSize);
// The same from a scan of the stored file; a client size the name has stays
// (the writer knew the client's octets).
void AddServedSizes(std::string& name, const StoredMessageScan& scan);

// The part of a name that stays the same for the message's life: with
// ",S=" the name up to the first "." after it, otherwise the name up to its
// last "." (unless that is the first character). Also the POP3 UIDL value.
std::string StableMessageId(std::string_view name);

// Finds the messages of one folder for one session by the names they had
// when the session listed them, though another session may have renamed
// them since. The folder is listed again only when a message is not where
// the index last saw it, not once per command.
class CMessageFileIndex {
  public:
    explicit CMessageFileIndex(std::filesystem::path folderDir) : m_folder(std::move(folderDir)) {}

    // The inode number of folderDir/name, 0 when it is not a regular file.
    std::uint64_t InodeOf(std::string_view name) const;
    // The current name of the message listed as `name` with inode `inode`
    // (a rename keeps it); nullopt when it has gone. With inode 0 the stable
    // id decides, and a name it cannot tell from another gives nullopt.
    std::optional<std::string> Find(std::string_view name, std::uint64_t inode = 0);
    // How often the folder has been listed.
    std::size_t Listings() const { return m_listings; }

  private:
    void Rescan();
    std::optional<std::string> Lookup(std::string_view name, std::uint64_t inode) const;

    std::filesystem::path m_folder;
    std::vector<std::pair<std::uint64_t, std::string>> m_files; // inode and name, sorted by inode
    std::size_t m_listings = 0;
};

// Renames folderDir/name so that it carries uid; a taken name makes it try
// uid + 1, up to `tries` tries and never past MaxMessageUid. True with name
// and uid set to what was used.
bool RenameWithUid(const std::filesystem::path& folderDir, std::string& name, std::int32_t& uid,
                   int tries = 30);
// The name with its UID set (size, letters and client size kept).
std::string WithUid(std::string_view name, std::int32_t uid);
// The name of a copy of the message `name` that gets uid: a fresh base (a
// copy never shares its source's stable id) that begins with `when`, the
// source's internal date, and the same size and letters.
std::string MakeCopyFileName(std::string_view name, std::int32_t uid, std::time_t when = std::time(nullptr));
// A new unique name for a message stored with a UID (time.number.thread,S=size.uid[.letters]);
// the time is the message's internal date.
std::string MakeAppendFileName(std::uint64_t size, std::int32_t uid, std::string_view letters = {},
                               std::time_t when = std::time(nullptr));
// A new unique name for a delivered message, without UID (time.number.thread,S=size).
std::string MakeDeliveryFileName(std::uint64_t size);

// The letter operations change the name only; the caller renames the file.
void AddFlagLetter(std::string& name, char letter);    // moves a present letter to the end
void RemoveFlagLetter(std::string& name, char letter); // every occurrence
void SetFlagLetters(std::string& name, std::string_view letters);
// Whether the message is new (recent) for the first session that claims it:
// no letters, or the letter N.
bool IsNewMessageName(std::string_view name);
// Makes a new message old for every other session (U for no letters, N
// dropped); false when it was not new.
bool ClaimNewMessage(std::string& name);

// Renames without replacing an existing file; false when `to` exists.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
