#include "server/queue/notices/newmailnotices.h"

#include "common/mailtext.h"
#include "server/foundation/logging.h"
#include "server/queue/notices/autoreply.h"
#include "server/queue/notices/smsnotice.h"

void SendNewMailNotices(const DeliveryContext& context, const UserRecord& user, const std::string& sender,
                        const std::string& recipient, CHeaderCopy& headerCopy,
                        const std::filesystem::path& home) {
    std::string address = sender;
    if (user.autoreplystatus == 1 && IsValidMailAddress(address)) {
        WriteLog(QueueLog, "auto-reply sender %s", sender.c_str());
        std::string reason;
        if (SendAutoReply(context, recipient, sender, headerCopy.File(), home, reason) != 0)
            WriteLog(QueueLog, "unable to auto-reply: %s (#2.0.7)", reason.c_str());
    }
    if (user.mailnotifystatus == 1) {
        WriteLog(QueueLog, "send the notification message for new mail");
        std::string reason;
        if (SendSmsNotice(sender, recipient, headerCopy.File(), home, reason) != 0)
            WriteLog(QueueLog, "unable to send notification: %s (#2.0.8)", reason.c_str());
    }
}
