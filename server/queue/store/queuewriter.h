// The queue writer: a new queue message from the SMTP DATA command or from
// the server's own copies (group members, forwards).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuestatus.h"

// One message to be queued: the header text (trace lines and the message's
// header through its empty line), and the rest as an in-memory part followed
// by the content of a spool file (either may be empty). The rest ends with
// the end-of-data bytes as received.
struct QueueMessageSource {
    std::string headerText;
    std::string bodyBuffer;
    std::filesystem::path spoolPath;
    // The spool file is complete, lies in the queue's msg folder and becomes
    // the msg file by rename (bodyBuffer must be empty then); the queue's
    // sync makes it durable.
    bool moveSpool = false;
    // Instead of the texts above: copy the header and msg of these files.
    std::filesystem::path headerFile;
    std::filesystem::path msgFile;
};

// A message written and synced, ready to be published. The status file is
// the commit point: a header or msg without it is no message (the start-up
// recovery removes such left-overs).
struct StagedQueueMessage {
    std::string queueId;
    std::filesystem::path statusPath, headerPath, msgPath; // final names
    // Header and msg already under their final names; only the status file
    // is temporary. Inside a delivery commit all three are temporary, so
    // that a discarded commit leaves nothing behind.
    bool direct = false;
    // The written files (msg, header, status), open since their writes so
    // that the sync needs no second open; none for a moved spool file.
    std::vector<std::shared_ptr<CFileDescriptor>> written;
};

// Writes the three files of a new queue id, not yet synced: the status file
// (with the intake check of header and msg) under a temporary name, header
// and msg under their final names (all three under temporary names for the
// context's commit); no final name is ever replaced. isLocalDomain sorts
// recipients (a recipient without a domain is local). False, with nothing
// left behind, when any step fails.
bool StageQueueMessage(const std::filesystem::path& queueRoot, const QueueMessageSource& source,
                       uint64_t size, const QueueEnvelope& envelope,
                       const std::function<bool(const std::string&)>& isLocalDomain, StagedQueueMessage& out,
                       const DeliveryContext& context);
// Renames the status file of a direct message into place, then syncs the
// three files and their folders at once (shared with other messages
// published at the same time); the message counts once that sync is over.
// False, with nothing left behind, when a step failed.
bool PublishQueueMessage(const StagedQueueMessage& staged);
// Removes the temporary files of a message that is not to be published.
void DiscardQueueMessage(const StagedQueueMessage& staged);
// The final names of a staged message in the order they are published.
std::vector<std::filesystem::path> StagedFinalNames(const StagedQueueMessage& staged);

// What the SMTP DATA command calls: stages and publishes the message, then
// hands it to a delivery worker through the hook the pass installs (when
// none takes it the next scan does).
// With a commit in the context the files are handed to the commit instead.
// Returns false when the message is not safely on disk: the client must get
// a temporary failure, never a success. beforePublish, when given, gets the
// queue id of the written but unpublished message (its status file still
// temporary); false from it removes the message.
bool StoreInQueue(const std::filesystem::path& queueRoot, const QueueMessageSource& source, uint64_t size,
                  const QueueEnvelope& envelope, const std::function<bool(const std::string&)>& isLocalDomain,
                  std::string& queueId, const DeliveryContext& context,
                  const std::function<bool(const std::string& queueId)>& beforePublish = {});

// A copy of a message for further recipients (group members, forwards),
// queued as a message of its own so that the normal retry applies. Published
// through the delivery's commit. False when it could not be written.
bool QueueCopy(const DeliveryContext& context, const std::string& sender,
               const std::vector<std::string>& recipients, const std::filesystem::path& headerFile,
               const std::filesystem::path& msgFile,
               const std::function<bool(const std::string&)>& isLocalDomain);
