#include "server/queue/pass/passhooks.h"

#include "server/queue/servermail/addresschecks.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/notices/newmailnotices.h"
#include "server/queue/servermail/quotawarning.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/store/queuehooks.h"

void InstallPassHooks() {
    QueueHooks hooks;
    hooks.newMessage = StartDeliveryThread;
    hooks.isLocalAddress = IsLocalAddress;
    hooks.deliver = DeliverToRecipient;
    hooks.warningMail = SendWarningMail;
    hooks.reportMail = SendReportMail;
    hooks.quotaWarning = SendQuotaWarning;
    hooks.newMailNotices = SendNewMailNotices;
    InstallQueueHooks(std::move(hooks));
}
