// The queue folder tree, its upkeep at start-up and the names of new queue
// files. (Mailbox files are named and written by server/mailstore.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/filestem.h"
#include "common/systemconfig.h"

// Creates the queue root and its subfolders status, header, msg, bounce,
// todo, temp and vexo; false as soon as one cannot be made.
bool CreateQueueFolders(const std::filesystem::path& root);

// Removes entries of one folder: all of them when days is 0, else those at
// least days old; with maxCount other than 0 at most maxCount + 2 entries.
// False when a removal failed.
bool CleanQueueFolder(const std::filesystem::path& folder, size_t maxCount, int days);
// CleanQueueFolder on bounce, todo and temp. Always true.
bool CleanQueueWorkFolders(const std::filesystem::path& root, size_t maxCount, int days);

// How a start-up recovery runs.
struct QueueRecoveryOptions {
    // Ends the recovery between two messages once it answers true; the rest
    // waits for the next start.
    std::function<bool()> stopped;
    // Only a run that did not stop cleanly can have left messages a power
    // cut cut off during their intake: their files are compared with their
    // intake checks then (each message's files read whole).
    bool afterUncleanStop = true;
};

// Start-up: every message a stopped pass left in progress goes back to
// waiting, and what interrupted writers left is removed: temporary files
// of any kind, and header or msg files without their status file.
// Returns the number of messages set back. Temporaries that records name and
// that could not be put in place are added to pending (when given) and kept.
// A recovery a stop ended early removes nothing of the second kind.
size_t RecoverQueueStatusFlags(const std::filesystem::path& root,
                               std::set<std::filesystem::path>* pending = nullptr,
                               const QueueRecoveryOptions& options = {});

// "time.number.thread,S=size": the stem of queue ids and work files.
std::string MakeQueueStem(uint64_t size);

// A name for a work file in directory/subfolder (the queue's "todo") that
// did not exist when made: the queue stem,
// or "time.random.thread.size.extra" with an extra part. False when 30 tries
// all met an existing name.
bool MakeMailFileName(std::filesystem::path& out, const std::filesystem::path& directory,
                      const std::string& subfolder, uint64_t size, const std::string& extra = {});
// Two names with one stem: directory/first/stem and directory/second/stem, or
// with a folder directory/folder/"time.first.random.thread,S=size" and the same
// with second.
bool MakeQueueFileNames(std::filesystem::path& first, std::filesystem::path& second,
                        const std::filesystem::path& directory, const std::string& firstName,
                        const std::string& secondName, uint64_t size, const std::string& folder = {});

// Durable file steps of the queue's writers, on files written under their
// TemporaryNameFor (common/filestem.h).

// Creates path exclusively, writes the text and then the content of
// appendFile (when given); on any failure removes what it made and returns
// false. An existing file is never touched: exists tells. The file is not
// durable yet: a shared sync (PublishFiles, a status record) makes it so.
// With keep, the file stays open for that sync and keep gets its descriptor.
bool WriteNewFile(const std::filesystem::path& path, const std::string& text,
                  const std::filesystem::path& appendFile = {}, bool* exists = nullptr, int* keep = nullptr);
// Renames without ever replacing an existing file.
bool RenameNew(const std::filesystem::path& temp, const std::filesystem::path& final);
// Makes the written TemporaryNameFor(final) of each final durable, renames
// each into place without replacing anything and makes the renames durable:
// one sync before and one after all renames, shared with other threads
// writing to the same filesystems at the same moment. dataSynced skips the
// first when the temporaries are known to be durable already. Renames in
// order and stops at the first that fails for want of room (a queued copy's
// status file never goes before its header and msg); false then, the rest
// still temporary. A final name that is taken is passed over.
// aroundRenames, when given, runs the renames it is handed (under a lock of
// the caller's, say) and answers for them.
bool PublishFiles(const std::vector<std::filesystem::path>& finals, bool dataSynced = false,
                  const std::function<bool(const std::function<bool()>& renames)>& aroundRenames = {});
// The rename PublishFiles and the replacing renames of a commit make; the
// place where a test makes it fail as on a full disk.
bool RenameIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& final, bool replace);
// Tests only: renames into place whose final name fault answers true for
// fail with ENOSPC, as a rename into a folder that must grow on a full disk
// does. An empty fault ends it.
void SetPublishFault(std::function<bool(const std::filesystem::path& final)> fault);

// In-process claims on queued messages (by status path): a pass, the start-up
// recovery and every other worker take the claim before touching a message,
// so no two of them ever work on one message at once.
bool TryClaimQueueMessage(const std::filesystem::path& status);
void ReleaseQueueMessage(const std::filesystem::path& status);

// Start-up duties before any queue worker or SMTP session runs: the folders,
// the clean work folders and the recovery of interrupted passes. Returns the
// temporaries that records still name and that could not be put in place
// (the disk is full): no clean-up may take them.
std::set<std::filesystem::path> PrepareQueueAtStartup(const std::filesystem::path& root,
                                                      const QueueRecoveryOptions& options = {});
