#include "server/queue/delivery/localdelivery.h"
#include "server/queue/delivery/mailcommands.h"
#include "server/queue/store/queuestatus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "common/accounts/domainconfig.h"
#include "common/accounts/domainrule.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "platform/diskroom.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/mailstore/mailboxwriter.h"
#include "server/queue/content/spamcheck.h"
#include "server/queue/delivery/groupdelivery.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/delivery/userfilters.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/queue/servermail/quotawarning.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/groupcommit.h"
#include "server/queue/store/queuefiles.h"
#include "server/foundation/queuestatistics.h"
#include "server/queue/store/queuetext.h"
#include "server/queue/store/queuewriter.h"

namespace fs = std::filesystem;

namespace {
bool FindAccount(CUserAuthConfig& users, const std::string& address, UserRecord& user) {
    user = UserRecord{};
    return users.GetUserByAddress(address, user) || users.GetUserByAlias(address, user);
}

// The account's domain rule for receiving from (or forwarding to) a domain.
bool DomainAllowed(const UserRecord& user, const std::string& otherAddress, const std::string& ownAddress) {
    return DomainRuleAllows(user, otherAddress, ownAddress, IsLocalAddress);
}

// The spam checker's rewritten message, removed when delivery is done.
struct CSpamResult {
    fs::path header, msg;
    CSpamResult() = default;
    CSpamResult(const CSpamResult&) = delete;
    CSpamResult& operator=(const CSpamResult&) = delete;
    ~CSpamResult() {
        if (!header.empty())
            ::unlink(header.c_str());
        if (!msg.empty())
            ::unlink(msg.c_str());
    }
};

// Homes whose default folders this process has made or found: not made
// again for every delivery. A delivery that finds its folder gone forgets
// the home and makes its folders again.
std::mutex KnownHomesLock;
std::set<std::string> KnownHomes;

bool EnsureHomeFolders(const fs::path& home) {
    {
        std::lock_guard guard(KnownHomesLock);
        // One look instead of making every folder again.
        if (KnownHomes.count(home.string()) && ::access(home.c_str(), F_OK) == 0)
            return true;
    }
    // The folders made are synced into their parents once per home: a
    // delivered message must not lose its folder in a crash.
    if (!CreateMailboxFolders(home, true) || !SyncShared(std::vector<fs::path>{home.parent_path(), home}))
        return false;
    std::lock_guard guard(KnownHomesLock);
    KnownHomes.insert(home.string());
    return true;
}

bool ForgetHomeFolders(const fs::path& home) {
    std::lock_guard guard(KnownHomesLock);
    KnownHomes.erase(home.string());
    return true;
}

uint64_t FileSize(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A deferral because the disk of folder has no room for the message (with
// its usage line and a new block of its folder) is told to the queue, which
// tries again as soon as there is.
void NoteWantOfRoom(const DeliveryContext& context, const fs::path& folder, uint64_t size) {
    const uint64_t bytes = size + 65536;
    if (context.noRoom && !HasRoomFor(folder, bytes))
        context.noRoom(folder, bytes);
}

// One message file in folder: the Return-Path line, the header with the
// local replace rules applied, then the body. Inside a pass it goes to the
// delivery's commit with the usage reserved for it; outside any pass it is
// published now and the usage kept with it. A message not written leaves
// the reservation to its owner.
bool WriteMailboxMessage(const DeliveryContext& context, const std::string& sender, std::string headerText,
                         const fs::path& body, const fs::path& folder, uint64_t size,
                         std::vector<CUsageReservation>& usage) {
    if (headerText.empty() || ::access(body.c_str(), R_OK) != 0)
        return false;
    ApplyHeaderReplaceRules(headerText, GetSystemSettings().headerReplaceRules, true);
    // The queue's marker for the null sender is no address: mail readers see <>.
    std::string returnPath = sender == NullSender ? std::string() : sender;
    CMailboxFileWriter file(folder, DeliveryNamer(size));
    if (!file.Write("Return-Path: <" + returnPath + ">\r\n" + headerText) || !file.WriteFile(body))
        return false;
    if (!context.commit)
        return KeepUsage(usage, [&] { return file.Publish().has_value(); });
    fs::path final = file.HandOver();
    if (final.empty())
        return false;
    context.commit->Stage({final});
    for (auto& reservation : usage)
        context.commit->CountUsage(std::move(reservation));
    usage.clear();
    return true;
}

} // namespace

bool ForwardToAddress(const DeliveryContext& context, const std::string& sender, const std::string& recipient,
                      const std::string& forwardAddress, CHeaderCopy& headerCopy, const fs::path& msg,
                      std::string& info) {
    if (ToLower(recipient) == ToLower(forwardAddress)) {
        info = "recipients and forward-to recipients are the same address";
        return false;
    }
    // A chain of forwards (A to B, B to A) stops at its first repeat.
    if (HasDeliveredToLine(headerCopy.Text(), forwardAddress)) {
        info = "<" + forwardAddress + ">, This message is looping: it already has my Delivered-To line";
        ChangeQueueStatistics([](QueueStatistics& q, DeliveryStatistics&) { ++q.loopmailtotal; });
        return false;
    }
    // A failure notice stays one: forwarded with the null sender, so that its
    // own failure is never answered by a notice to the forwarding mailbox.
    std::string forwarder = sender == NullSender ? sender : recipient;
    if (headerCopy.File().empty() ||
        !QueueCopy(context, forwarder, {forwardAddress}, headerCopy.File(), msg, IsLocalAddress)) {
        info = "<" + forwardAddress + ">, unable to queue the forwarded copy";
        return false;
    }
    return true;
}

DeliveryResult DeliverToMailbox(const DeliveryContext& context, const std::string& sender,
                                const std::string& recipient, const fs::path& header, CHeaderCopy& headerCopy,
                                const fs::path& msg, uint64_t size, std::string& info, StoredMails& stored) {
    CUserAuthConfig users;
    CDomainConfig domains;
    std::string primary = GetPrimaryDomain();
    std::string lookupAddress = recipient, lookupDomain = primary;
    auto at = recipient.find('@');
    if (at != std::string::npos) {
        std::string d = recipient.substr(at + 1);
        lookupDomain = d;
        if (domains.DomainAliasExists(d)) {
            DomainAliasRecord alias;
            if (!domains.GetDomainAlias(d, alias)) {
                WriteLog(QueueLog,
                         "delivery deferral: Get alias domain information error! alias: %s. (#2.0.1)",
                         d.c_str());
                info = "<" + recipient + ">, Find real domain from alias domain error";
                return DeliveryResult::Deferred;
            }
            lookupAddress = recipient.substr(0, at) + "@" + alias.realdomain;
            lookupDomain = alias.realdomain;
        }
    }

    UserRecord user;
    if (!FindAccount(users, lookupAddress, user)) {
        DomainRecord domain;
        if (!domains.GetDomain(lookupDomain, domain)) {
            WriteLog(QueueLog, "delivery failure: %s, sorry, no mailbox here by that name. (#2.0.3)",
                     recipient.c_str());
            info = "<" + recipient + ">, sorry, no mailbox here by that name. ";
            return DeliveryResult::Failed;
        }
        if (domain.allowforward == 2) {
            WriteLog(QueueLog,
                     "%s, the mailbox isn't in local, and the domain allows forwarding it to remote host",
                     recipient.c_str());
            info.clear();
            if (!GetServerNames().online && !context.sendNow)
                return DeliveryResult::Deferred;
            std::string remote = at == std::string::npos ? recipient + "@" + lookupDomain : recipient;
            return RouteToRemoteHost(context, sender, remote, header, msg, info);
        }
        bool found = false;
        if (domain.allowforward == 1 && !domain.defaultmailbox.empty()) {
            std::string catchAll = domain.defaultmailbox + "@" + lookupDomain;
            if (FindAccount(users, catchAll, user)) {
                WriteLog(QueueLog, "not found %s, and deliver to catch-all mailbox [%s]", recipient.c_str(),
                         catchAll.c_str());
                found = true;
            }
        }
        if (!found) {
            WriteLog(QueueLog, "delivery failure: %s, sorry, no mailbox here by that name. (#2.0.2)",
                     recipient.c_str());
            info = "<" + recipient + ">, sorry, no mailbox here by that name. ";
            return DeliveryResult::Failed;
        }
    }

    if (user.accountstatus != 0) {
        WriteLog(QueueLog, "delivery failure: %s, the mailbox has disabled. (#2.0.4)", recipient.c_str());
        info = "<" + recipient + ">, sorry, the mailbox has disabled. ";
        return DeliveryResult::Failed;
    }
    if (user.recvcontrol == 1 && sender.find('@') != std::string::npos && sender != NullSender &&
        !DomainAllowed(user, sender, lookupAddress)) {
        WriteLog(QueueLog, "delivery failure: %s, deny receiving mail from other domain. (#2.0.5)",
                 recipient.c_str());
        info = "<" + recipient + ">, sorry, no mailbox here by that name. ";
        return DeliveryResult::Failed;
    }

    std::string mailboxAddress = user.name + "@" + (user.domain.empty() ? primary : user.domain);
    if (user.domain.empty() && primary.empty())
        mailboxAddress = user.name;
    if (user.remotecontrol == 1 && AnswerMailCommand(context, sender, mailboxAddress, headerCopy.File(), msg))
        return DeliveryResult::Done;
    std::optional<fs::path> home = MailboxFolderPath(user.name, user.domain);
    if (!home || !EnsureHomeFolders(*home)) {
        WriteLog(QueueLog, "warning: unable to make home directory. directory: %s (#2.0.9)",
                 home ? home->c_str() : user.name.c_str());
        info = "<" + mailboxAddress + ">, unable to make home directory. ";
        return DeliveryResult::Deferred;
    }

    std::string targetFolder = "INBOX";
    std::optional<DeliveryResult> filtered =
        ApplyUserFilters(context, sender, *home, headerCopy, msg, size, targetFolder, stored);
    if (filtered)
        return *filtered;

    // Forwarding: each copy is a queued message of its own.
    bool forwarded = false;
    for (std::string piece : SplitString(user.forwardaddr, ";", true)) {
        if (!IsValidMailAddress(piece))
            continue;
        if (user.sendcontrol == 1 && !DomainAllowed(user, piece, sender)) {
            WriteLog(QueueLog, "forward failure: permission denied forward to %s", piece.c_str());
            continue;
        }
        WriteLog(QueueLog, "forward to %s", piece.c_str());
        if (!ForwardToAddress(context, sender, recipient, piece, headerCopy, msg, info))
            WriteLog(QueueLog, "forward failure: %s. (#2.0.6)", info.c_str());
        else
            forwarded = true;
    }
    if (forwarded && user.savecopy != 1)
        return DeliveryResult::Done;

    CSpamResult spam;
    if (user.spamassassin == 1 && !context.authenticatedSender && !headerCopy.File().empty() &&
        CheckSpamAssassin(headerCopy.File(), msg, size, spam.header, spam.msg)) {
        WriteLog(QueueLog, "SpamAssassin stores the message to folder: %s", "Spam");
        targetFolder = "Spam";
    }
    std::string storeHeader = spam.header.empty() ? headerCopy.Text() : ReadFileText(spam.header);
    const fs::path& storeMsg = spam.msg.empty() ? msg : spam.msg;
    if (size == 0)
        size = storeHeader.size() + FileSize(storeMsg);
    fs::path baseFolder = *home, usageFile = *home / "mailsize.dat";
    int64_t sizeLimit = user.mailquota, countLimit = user.mailtotallimit;
    bool isPublic = targetFolder[0] == '@';
    if (isPublic) {
        baseFolder = GetStoreFolder() / "@PubMBox";
        usageFile = baseFolder / (targetFolder + ".dat");
        sizeLimit = countLimit = 0;
        std::string list;
        std::string refusal;
        if (!GetPublicMailboxLimits(targetFolder, sizeLimit, countLimit, list) || !IsSafeName(targetFolder)) {
            WriteLog(QueueLog, "delivery failure: public maildir(%s) not exists. (#2.0.7)",
                     targetFolder.c_str());
            info = "<" + mailboxAddress + ">, public maildir(" + targetFolder + ") not exists";
            return DeliveryResult::Failed;
        }
        if (!IsAddressInWriteList(mailboxAddress, list)) {
            WriteLog(QueueLog, "delivery failure: public maildir(%s) deny write. (#2.0.7)",
                     targetFolder.c_str());
            info = "<" + mailboxAddress + ">, public maildir(" + targetFolder + ") deny write";
            return DeliveryResult::Failed;
        }
    }

    // Judged and recorded in one step: deliveries at the same moment never
    // both take the last room. Given back unless the message is stored.
    int64_t usedSize = 0, usedCount = 0;
    std::vector<CUsageReservation> usage(1);
    int quota = ReserveUsage(usageFile, static_cast<int64_t>(size), 1, &usedSize, &usedCount, &sizeLimit,
                             &countLimit, isPublic, usage.front());
    if (!isPublic && user.mailquota != 0 && user.warninglimit != 0) {
        auto percent =
            static_cast<unsigned>(static_cast<double>(usedSize) * 100 / static_cast<double>(user.mailquota));
        if (percent >= static_cast<unsigned>(user.warninglimit)) {
            WriteLog(
                QueueLog,
                "warning: the mailbox used space(%u percent) attached warning limit(%u percent). (#2.1.0)",
                percent, static_cast<unsigned>(user.warninglimit));
            SendQuotaWarning(mailboxAddress, *home);
        }
    }
    if (quota != 0) {
        const char* who = isPublic ? "public" : "user's";
        std::string suffix;
        if (quota == 1) {
            WriteLog(QueueLog,
                     "delivery failure: the %s maildir is over the allowed quota (size : %ld). (#2.1.2)", who,
                     static_cast<long>(usedSize));
            suffix = " (size : " + std::to_string(usedSize) + ")";
        } else if (quota == 2) {
            WriteLog(QueueLog,
                     "delivery failure: the %s maildir is over the allowed quota (count : %d). (#2.1.3)", who,
                     static_cast<int>(usedCount));
            suffix = " (count : " + std::to_string(usedCount) + ")";
        } else {
            // A disk problem is not the message's fault: try again later.
            WriteLog(QueueLog, "delivery deferral: the %s maildir quota file error. (#2.1.1)", who);
            info = "<" + mailboxAddress + ">, the maildir quota file cannot be read, try again later";
            NoteWantOfRoom(context, usageFile.parent_path(), size);
            return DeliveryResult::Deferred;
        }
        info = "<" + mailboxAddress + ">, the user's maildir is over the allowed quota" + suffix;
        return DeliveryResult::Failed;
    }

    const fs::path folder = baseFolder / targetFolder;
    bool written = WriteMailboxMessage(context, sender, storeHeader, storeMsg, folder, size, usage);
    if (!written && ::access(folder.c_str(), F_OK) != 0 && ForgetHomeFolders(*home) &&
        EnsureHomeFolders(*home)) {
        // The folder went away since it was made (a mailbox deleted and made again).
        written = WriteMailboxMessage(context, sender, storeHeader, storeMsg, folder, size, usage);
    }
    if (!written) {
        WriteLog(QueueLog, "delivery deferral: create message file error! Filename: %s. (#3.1.4)",
                 folder.c_str());
        info = "<" + mailboxAddress + ">, create message file error! ";
        NoteWantOfRoom(context, ::access(folder.c_str(), F_OK) == 0 ? folder : baseFolder, size);
        return DeliveryResult::Deferred;
    }
    WriteLog(QueueLog, "delivery success");
    stored.push_back({user, sender, recipient, headerCopy.Text(), *home});
    return DeliveryResult::Done;
}
