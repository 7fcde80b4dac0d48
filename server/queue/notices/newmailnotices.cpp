#include "server/queue/notices/newmailnotices.h"

#include "common/mailtext.h"
#include "server/foundation/logging.h"
#include "server/queue/delivery/headercopy.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/notices/autoreply.h"
#include "server/queue/notices/smsnotice.h"

namespace {
void SendNotices(const DeliveryContext& context, const StoredMail& mail) {
    const UserRecord& user = mail.user;
    CHeaderCopy headerCopy(mail.headerText);
    std::string address = mail.sender;
    if (user.autoreplystatus == 1 && IsValidMailAddress(address)) {
        WriteLog(QueueLog, "auto-reply sender %s", mail.sender.c_str());
        std::string reason;
        if (SendAutoReply(context, mail.recipient, mail.sender, headerCopy.File(), mail.home, reason) != 0)
            WriteLog(QueueLog, "unable to auto-reply: %s (#2.0.7)", reason.c_str());
    }
    if (user.mailnotifystatus == 1) {
        WriteLog(QueueLog, "send the notification message for new mail");
        std::string reason;
        if (SendSmsNotice(mail.sender, mail.recipient, headerCopy.File(), mail.home, reason) != 0)
            WriteLog(QueueLog, "unable to send notification: %s (#2.0.8)", reason.c_str());
    }
}
} // namespace

void SendNewMailNotices(const DeliveryContext& context, const StoredMails& stored) {
    for (const StoredMail& mail : stored)
        SendNotices(context, mail);
}

DeliveryResult DeliverAndNotify(const DeliveryContext& context, const std::string& sender,
                                const std::string& recipient, const std::filesystem::path& header,
                                const std::filesystem::path& msg, std::string& reason) {
    StoredMails stored;
    DeliveryResult result = DeliverToRecipient(context, sender, recipient, header, msg, reason, stored);
    SendNewMailNotices(context, stored);
    return result;
}
