// What the layers below the pass hand on upwards: a new message to a
// delivery worker, a mail to one recipient, the server's own mails and the
// notices after a local delivery. The pass installs the hooks when the
// queue starts; until then a new message waits for the next scan and
// nothing is handed on (false, or "deferred" for a delivery).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "server/queue/store/deliverycommit.h"

class CHeaderCopy;
struct UserRecord;

struct QueueHooks {
    // A message just published; false when no delivery worker took it.
    std::function<bool(const std::filesystem::path& status, const std::filesystem::path& header,
                       const std::filesystem::path& msg)>
        newMessage;
    // Whether an address (or a bare domain) is one of the server's own.
    std::function<bool(const std::string& address)> isLocalAddress;
    // The delivery of one message to one recipient: the delivery result.
    std::function<DeliveryResult(const DeliveryContext& context, const std::string& sender,
                                 const std::string& recipient, const std::filesystem::path& header,
                                 const std::filesystem::path& msg, std::string& reason)>
        deliver;
    std::function<bool(const std::string& recipient, const std::string& note, const std::string& detail,
                       const std::string& copyFile, const std::string& kind, const DeliveryContext& context)>
        warningMail;
    std::function<bool(const std::string& recipient, const std::string& subject, const std::string& body,
                       const std::string& from, const DeliveryContext& context)>
        reportMail;
    std::function<bool(const std::string& mailboxAddress, const std::filesystem::path& home)> quotaWarning;
    std::function<void(const DeliveryContext& context, const UserRecord& user, const std::string& sender,
                       const std::string& recipient, CHeaderCopy& headerCopy,
                       const std::filesystem::path& home)>
        newMailNotices;
};

// Replaces all hooks at once.
void InstallQueueHooks(QueueHooks hooks);

bool HandOnNewMessage(const std::filesystem::path& status, const std::filesystem::path& header,
                      const std::filesystem::path& msg);
bool IsLocalQueueAddress(const std::string& address);
DeliveryResult HandToDelivery(const DeliveryContext& context, const std::string& sender,
                              const std::string& recipient, const std::filesystem::path& header,
                              const std::filesystem::path& msg, std::string& reason);
bool HandOnWarningMail(const std::string& recipient, const std::string& note, const std::string& detail,
                       const std::string& copyFile, const std::string& kind, const DeliveryContext& context);
bool HandOnReportMail(const std::string& recipient, const std::string& subject, const std::string& body,
                      const std::string& from, const DeliveryContext& context);
bool HandOnQuotaWarning(const std::string& mailboxAddress, const std::filesystem::path& home);
void HandOnNewMailNotices(const DeliveryContext& context, const UserRecord& user, const std::string& sender,
                          const std::string& recipient, CHeaderCopy& headerCopy,
                          const std::filesystem::path& home);
