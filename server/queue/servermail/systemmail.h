// Mails the server writes itself: bounces, warnings, reports, welcome mails.
// They are stored in the queue like any other message and retried by it.
// Bounces and warnings carry the null reverse path, so they never bounce.
#pragma once

#include <functional>
#include <string>

#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuestatus.h"

// Stores one finished message (header block and dot-stuffed body ending in
// CR LF "." CR LF) in the queue for one recipient. Without one installed the
// queue writer stores it and starts its delivery.
using SystemMailQueueWriter = std::function<bool(const std::string& sender, const std::string& recipient,
                                                 const std::string& header, const std::string& body)>;
void SetSystemMailQueueWriter(SystemMailQueueWriter writer);

// The bounce address: the configured one, else the primary domain's postmaster.
std::string GetBounceAddress();

// The admin mailbox of a domain; "" for an unknown or empty domain.
std::string GetDomainAdminMailbox(const std::string& domain);

// Whether a queued message is one of the mails above: they hold only the
// server's text and quoted header lines.
bool IsServerNotice(const QueueStatus& status);

// failure lists the failed recipients with their reasons; the header file's
// text is quoted under the copy marker; msgFile is not read.
bool SendBounceMail(const std::string& sender, const std::string& failure, const std::string& headerFile,
                    const std::string& msgFile, const DeliveryContext& context);
// kind "filter" (any case) picks the filter template, anything else the virus one.
bool SendWarningMail(const std::string& recipient, const std::string& note, const std::string& detail,
                     const std::string& copyFile, const std::string& kind, const DeliveryContext& context);
bool SendReportMail(const std::string& recipient, const std::string& subject, const std::string& body,
                    const std::string& from, const DeliveryContext& context);
bool SendWelcomeMail(const std::string& address, const std::string& from = {});
