// The auto-reply of a mailbox: the owner's prepared text sent back to the
// sender of a new message while the owner's reply period lasts.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "server/queue/store/deliverycommit.h"

// A sender gets at most one reply from a mailbox in this many seconds.
constexpr std::time_t AutoReplyInterval = 7 * 24 * 3600;

// Queues the reply (null reverse path, "Auto-Submitted: auto-replied") and
// returns 0; -1 with the reason when no reply is made: the sender is the
// mailbox, the bounce address or the null sender, today is outside the
// reply period, the message is automatic or list mail, the sender already
// got one within AutoReplyInterval, or the reply cannot be queued.
int SendAutoReply(const DeliveryContext& context, const std::string& recipient, const std::string& sender,
                  const std::filesystem::path& headerCopy, const std::filesystem::path& home,
                  std::string& reason);

// Whether a header marks its message as one that no automatic reply may
// answer: Auto-Submitted other than "no", Precedence bulk, list or junk, or
// any List- field of a mailing list.
bool IsAutomaticOrListMail(const std::string& header);

// The record of replies sent, "autoreply.dat" in the mailbox folder, one
// "address TAB time" line per sender. True (and the sender recorded at now)
// when the sender got no reply within AutoReplyInterval before now; false
// when it did or the record cannot be written. Read and replaced under the
// file's lock, so two deliveries never both reply.
bool ClaimAutoReply(const std::filesystem::path& home, const std::string& sender, std::time_t now);
// Takes a claim back when its reply could not be queued.
void ReleaseAutoReply(const std::filesystem::path& home, const std::string& sender);
