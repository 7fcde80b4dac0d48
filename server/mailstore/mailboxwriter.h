// Writing a new message file into a mailbox folder: the one way every
// writer stores one (local delivery, quota warnings, POP3 collection, IMAP
// APPEND and COPY).
//
// A file is written under a hidden temporary name, TemporaryNameFor(final)
// (common/filestem.h), which no mailbox reader lists. It gets its final name
// by a rename that never replaces a file, after its data is on disk, and
// the folder is synced after the rename, so a reader sees a whole message
// or none and a crash keeps it or loses it whole, never half. A delivery
// inside a queue pass does not publish: it hands the temporary to its
// commit, which syncs and renames all the pass's files together.
//
// Names come from a namer (a fresh base each call, see MakeFileStem): a name
// whose file or temporary exists is skipped, up to MessageNameTries names.
// The writer counts what it writes, and the name a file is published or
// handed over under carries the sizes readers serve ("W=", "L=", see
// mailboxstore.h), so no reader has to read the file to learn them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "server/mailstore/messagefiles.h"

// Gives the next name to try; a fresh one on every call.
using MessageNamer = std::function<std::string()>;
// Delivery names (no UID) for a message of size octets.
MessageNamer DeliveryNamer(std::uint64_t size);

inline constexpr int MessageNameTries = 30;

class CMailboxFileWriter {
  public:
    // Creates the temporary of the first free name the namer gives in
    // folder; IsOpen() is false when none could be made.
    CMailboxFileWriter(const std::filesystem::path& folder, const MessageNamer& namer);
    // Removes the temporary unless it was published or handed over.
    ~CMailboxFileWriter();
    CMailboxFileWriter(const CMailboxFileWriter&) = delete;
    CMailboxFileWriter& operator=(const CMailboxFileWriter&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Appends text, or the whole content of a file. A failed write removes
    // the temporary: nothing more can be done with the writer.
    bool Write(std::string_view text);
    bool WriteFile(const std::filesystem::path& source);
    // The rest of an open file (one another writer may rename meanwhile).
    bool WriteFrom(int source);
    // Puts the written data on disk and closes the file; the final name
    // now carries the served sizes.
    bool Finish();
    // The name the file was made for, in its folder.
    const std::filesystem::path& Final() const { return m_final; }
    // Why the first step that failed did (an errno value; 0 when none did,
    // or when it gave no reason).
    int Error() const { return m_error; }

    // Renames the finished file to its final name, or with a namer to the
    // first free name it gives, without replacing any file; then syncs the
    // folder unless syncFolder is false (the caller syncs it once for many
    // files with SyncMailboxFolder). The name used; nullopt when the file
    // could not be published, and then nothing is left of it.
    std::optional<std::string> Publish(const MessageNamer& namer = {}, bool syncFolder = true);
    // Closes the written (not yet synced) temporary and leaves it to a
    // caller's commit, which syncs it and renames TemporaryNameFor(final)
    // to final. The final path; empty when the file could not be closed,
    // and then the temporary is gone.
    std::filesystem::path HandOver();

  private:
    bool Fail();
    // The name with the served sizes of what was written.
    std::string NameWithSizes(std::string name) const;

    std::filesystem::path m_folder, m_final, m_temp;
    int m_fd = -1;
    int m_error = 0;
    bool m_finished = false;
    StoredMessageScan m_scan;
};

// The names changed in a folder (files published without their folder's
// sync) on disk.
bool SyncMailboxFolder(const std::filesystem::path& folder);

// Stores a message (already in wire form) in folderDir under a fresh
// delivery name, published at once. beforePublish, when given, learns the
// final path first; false from it leaves nothing. The new name, or nullopt
// (nothing left) on failure.
std::optional<std::string>
StoreMessageFile(const std::filesystem::path& folderDir, std::string_view wireText,
                 const std::function<bool(const std::filesystem::path& file)>& beforePublish = {});

// Removes the temporaries of message files that a kill left in the folders
// below root (a delivery, APPEND, COPY or collection that never finished),
// only those older than `before`, so that a write running now stays whole.
// A delivery's temporaries may be named by a queue record: the queue
// completes its records before this runs, and those it could not put in
// place (the disk is full) are in keep. Returns how many went.
int RemoveUnfinishedMessageFiles(const std::filesystem::path& root, std::filesystem::file_time_type before,
                                 const std::set<std::filesystem::path>& keep = {});
