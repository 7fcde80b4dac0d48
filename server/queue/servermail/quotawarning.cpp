#include "server/queue/servermail/quotawarning.h"

#include <ctime>
#include <mutex>

#include "common/configfile.h"

#include "common/accounts/quota.h"
#include "common/digests.h"
#include "common/mailtext.h"
#include "server/foundation/settingssnapshot.h"
#include "server/mailstore/mailboxwriter.h"
#include "server/queue/servermail/systemmail.h"

namespace fs = std::filesystem;

namespace {

std::mutex StampLock;

std::string Today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[16] = "";
    if (::localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

} // namespace

bool SendQuotaWarning(const std::string& mailboxAddress, const fs::path& home) {
    // One warning a day is enough: without this every incoming message (and
    // every one refused for the quota) would add another.
    const fs::path stamp = home / "quotawarning.dat";
    const std::string today = Today();
    std::lock_guard guard(StampLock);
    if (!today.empty() && ReadFileText(stamp) == today)
        return false;
    std::string from = GetBounceAddress();
    if (from.empty())
        from = "postmaster";
    const MailTemplate warning = GetSystemSettings().mailTemplates.warning;
    const std::string subject = warning.subject.empty() ? "quota warning" : warning.subject;
    const std::string text = warning.content.empty()
                                 ? "Hi. The quota of your mailbox has attached to warning limit line.\r\n"
                                   "Please clear your old mail in mailbox, and free mailbox space.\r\n"
                                 : warning.content;
    const std::string message =
        "From: " + from + "\r\n" + "To: " + mailboxAddress + "\r\n" + "Date: " + GetRfc822Date() + "\r\n" +
        "Subject: =?utf-8?B?" + EncodeBase64(subject) + "?=\r\n" +
        "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\n\r\n" + StuffWireText(text + "\r\n");
    // Published at once, not with the delivery: the message that the quota
    // refuses gets its warning too. The file and its usage line are one
    // step for the quota checks.
    CUsageLock usage(home / "mailsize.dat");
    if (!StoreMessageFile(home / "INBOX", message))
        return false;
    usage.Add(static_cast<int64_t>(message.size()), 1);
    WriteFileText(stamp, today, false);
    return true;
}
