#include "server/queue/store/queuehooks.h"

#include <mutex>

namespace fs = std::filesystem;

namespace {
std::mutex HooksLock;
QueueHooks Hooks;

// A copy of one hook, taken under the lock so that a hook may be replaced
// while another thread calls it.
template <typename F> F Hook(F QueueHooks::*member) {
    std::lock_guard<std::mutex> guard(HooksLock);
    return Hooks.*member;
}
} // namespace

void InstallQueueHooks(QueueHooks hooks) {
    std::lock_guard<std::mutex> guard(HooksLock);
    Hooks = std::move(hooks);
}

bool HandOnNewMessage(const fs::path& status, const fs::path& header, const fs::path& msg) {
    auto hook = Hook(&QueueHooks::newMessage);
    return hook && hook(status, header, msg);
}

bool IsLocalQueueAddress(const std::string& address) {
    auto hook = Hook(&QueueHooks::isLocalAddress);
    return hook && hook(address);
}

DeliveryResult HandToDelivery(const DeliveryContext& context, const std::string& sender,
                              const std::string& recipient, const fs::path& header, const fs::path& msg,
                              std::string& reason) {
    auto hook = Hook(&QueueHooks::deliver);
    if (!hook) {
        reason = "the queue is not started";
        return DeliveryResult::Deferred;
    }
    return hook(context, sender, recipient, header, msg, reason);
}

bool HandOnWarningMail(const std::string& recipient, const std::string& note, const std::string& detail,
                       const std::string& copyFile, const std::string& kind, const DeliveryContext& context) {
    auto hook = Hook(&QueueHooks::warningMail);
    return hook && hook(recipient, note, detail, copyFile, kind, context);
}

bool HandOnReportMail(const std::string& recipient, const std::string& subject, const std::string& body,
                      const std::string& from, const DeliveryContext& context) {
    auto hook = Hook(&QueueHooks::reportMail);
    return hook && hook(recipient, subject, body, from, context);
}

bool HandOnQuotaWarning(const std::string& mailboxAddress, const fs::path& home) {
    auto hook = Hook(&QueueHooks::quotaWarning);
    return hook && hook(mailboxAddress, home);
}

void HandOnNewMailNotices(const DeliveryContext& context, const UserRecord& user, const std::string& sender,
                          const std::string& recipient, CHeaderCopy& headerCopy, const fs::path& home) {
    auto hook = Hook(&QueueHooks::newMailNotices);
    if (hook)
        hook(context, user, sender, recipient, headerCopy, home);
}
