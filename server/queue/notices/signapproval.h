// Mail-signature approval: mail of chosen senders waits in the queue until a
// manager of each side (local or remote recipients) accepts or rejects it by
// mailing one of the two addresses of the notice the queue sent them.
//
// A reply address is the manager's with "-accept-ll-", "-reject-ll-",
// "-accept-rr-" or "-reject-rr-", the queue id (",S=" written ".s."), "-"
// and the held message's secret token put in front of its "@". A decision
// counts only with the right token and from an authenticated submission of
// one of that side's managers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/queue/notices/monitorconfig.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuestatus.h"

// Appends the managers of every rule that needs the sender's (or else the
// authenticated user's) mail signed; duplicates stay.
void FindSignatureManagers(const std::vector<MailSignRule>& rules, const std::string& sender,
                           const std::string& authUser, std::vector<std::string>& remoteManagers,
                           std::vector<std::string>& localManagers);

// A new secret for the reply addresses of one held message.
std::string NewSignatureToken();
// The accept or reject address of a manager (completed with the primary
// domain when it has none) for one side of a held message.
std::string SignatureReplyAddress(const std::string& manager, bool accept, bool remoteSide,
                                  const std::string& queueId, const std::string& token);

// Mails the manager the notice with the held message attached: the delivery
// result, Deferred when there is no manager or the files cannot be written.
DeliveryResult SendSignatureNotice(const DeliveryContext& context, const std::string& manager,
                                   const std::string& recipient, const std::string& queueId,
                                   const std::string& token, bool remoteSide,
                                   const std::filesystem::path& header, const std::filesystem::path& msg,
                                   std::string& info);

// Whether the address has the shape of an accept or reject address.
bool IsSignatureReplyAddress(const std::string& address);

// A reply address without its token, for the logs.
std::string WithoutSignatureToken(const std::string& address);

enum class SignatureReply {
    None,    // no decision: the mail is delivered to the address like any other
    Decided, // the held message was accepted or rejected (or already was)
    Busy,    // the held message is being processed: try the reply again later
};
// reply: the status of the replying mail (its sender and authentication).
SignatureReply HandleSignatureReply(const std::string& recipient, const QueueStatus& reply,
                                    const std::filesystem::path& header, const std::filesystem::path& msg);

// The text between "%start comment%" and "%end comment%" in the first body
// part of a multipart reply (transfer encoding undone); "" otherwise.
std::string ExtractManagerComment(const std::string& replyText);
