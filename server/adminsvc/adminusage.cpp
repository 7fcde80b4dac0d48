// Account usage (module 104): the usage report, the recount from the folders
// on disk and the emptying of the mailbox and of the net store. Each acts only
// on an existing account, in the folders named from its stored record.
#include <optional>

#include "common/accounts/mailboxfolders.h"
#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/adminsvc/adminhandlers.h"

namespace fs = std::filesystem;

namespace {

struct AccountFolders {
    UserRecord user;
    fs::path mailbox;
    fs::path netStore;
};

// The account "userid" names and its two folders; nullopt for an unknown account.
std::optional<AccountFolders> FindAccountFolders(CXmlDoc& request) {
    AdminObjectName account = RequestMailbox(request);
    CUserAuthConfig store;
    AccountFolders found;
    if (account.name.empty() || !store.GetUser(account.name, account.domain, found.user))
        return std::nullopt;
    std::string name = MailboxFolderName(found.user.name, found.user.domain);
    auto mailbox = SafeJoin(GetStoreFolder(), name);
    auto netStore = SafeJoin(GetNetStoreFolder(), name);
    if (name.empty() || !mailbox || !netStore)
        return std::nullopt;
    found.mailbox = *mailbox;
    found.netStore = *netStore;
    return found;
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// Rewrites the account's used figures (keys named as given); false when that failed.
bool SaveUsedFigures(const UserRecord& user, const char* sizeKey, int64_t size, const char* countKey,
                     int64_t count) {
    std::string markup = "<item><" + std::string(sizeKey) + ">" + std::to_string(size) + "</" + sizeKey +
                         "><" + countKey + ">" + std::to_string(count) + "</" + countKey + "></item>";
    return CUserAuthConfig().ModifyUserFromXml(user.name + "@" + user.domain, markup);
}

// Items of the userinfo.dat sections that the report counts.
struct UserInfoCounts {
    int64_t pop3 = 0, signature = 0, filter = 0, contact = 0;
};

UserInfoCounts CountUserInfo(const fs::path& file) {
    UserInfoCounts counts;
    CXmlDoc doc;
    std::string text = ReadFileText(file);
    if (text.empty() || !doc.SetDoc(text))
        return counts;
    doc.ResetPos();
    if (!doc.FindElem("database"))
        return counts;
    while (doc.FindChildElem()) {
        std::string section = ToLower(doc.GetChildTagName());
        int64_t* target = section == "pop3mail"    ? &counts.pop3
                          : section == "signature" ? &counts.signature
                          : section == "filter"    ? &counts.filter
                          : section == "address"   ? &counts.contact
                                                   : nullptr;
        if (!target)
            continue;
        doc.IntoElem();
        while (doc.FindChildElem("item"))
            ++*target;
        doc.OutOfElem();
    }
    return counts;
}

} // namespace

void AdminGetUserUsage(AdminRequest& r) {
    std::optional<AccountFolders> account = FindAccountFolders(r.request);
    if (!account) {
        ReplyResult(r.reply, false);
        return;
    }
    int64_t mailSize = 0, mailCount = 0, netSize = 0, netCount = 0;
    if (IsFolder(account->mailbox)) {
        if (CheckUsageQuota(account->mailbox / "mailsize.dat", 0, 0, &mailSize, &mailCount, nullptr, nullptr,
                            false) < 0)
            mailSize = mailCount = 0;
        if (!ReadOrCreateUsageFile(account->mailbox / "ftpsize.dat", 0, 0, &netSize, &netCount))
            netSize = netCount = 0;
    }
    UserInfoCounts info = CountUserInfo(account->mailbox / "userinfo.dat");
    ReplyResult(r.reply, true);
    for (const auto& [name, value] : {std::pair{"usedspace", mailSize},
                                      {"mailcount", mailCount},
                                      {"netstoreused", netSize},
                                      {"filecount", netCount},
                                      {"externalpop3", info.pop3},
                                      {"signature", info.signature},
                                      {"mailfilter", info.filter},
                                      {"contact", info.contact}})
        r.reply.AddChildElem(name, std::to_string(static_cast<uint64_t>(value)));
}

void AdminRecountUserUsage(AdminRequest& r) {
    std::optional<AccountFolders> account = FindAccountFolders(r.request);
    if (!account) {
        ReplyResult(r.reply, false);
        return;
    }
    const UserRecord& user = account->user;
    UsageChange mail, net;
    if (IsFolder(account->mailbox)) {
        // Counted under each file's lock: a delivery or removal meanwhile is
        // either in the count or appended after it, never lost.
        const UsageChange mailLimits{user.mailquota, user.mailtotallimit};
        const UsageChange netLimits{user.netstorequota, user.netstoretotallimit};
        RecountUsageFile(account->mailbox / "mailsize.dat", account->mailbox, UsageFolderKind::Mailbox,
                         &mailLimits, &mail);
        RecountUsageFile(account->mailbox / "ftpsize.dat", account->netStore, UsageFolderKind::NetStore,
                         &netLimits, &net);
    } else {
        uint64_t countedSize = 0;
        ComputeMailboxUsage(account->mailbox, &countedSize, &mail.count, true);
        mail.size = static_cast<int64_t>(countedSize);
        ComputeFolderUsage(account->netStore, &net.size, &net.count);
    }
    const int64_t mailSize = mail.size, mailCount = mail.count, netSize = net.size, netCount = net.count;
    bool saved = true;
    if (mailSize != user.usedmailquota || mailCount != user.usedmailtotallimit)
        saved = SaveUsedFigures(user, "usedmailquota", mailSize, "usedmailtotallimit", mailCount);
    if (netSize != user.usednetstorequota || netCount != user.usednetstoretotallimit)
        saved =
            SaveUsedFigures(user, "usednetstorequota", netSize, "usednetstoretotallimit", netCount) && saved;
    ReplyResult(r.reply, saved);
    for (const auto& [name, value] : {std::pair{"usedspace", mailSize},
                                      {"mailcount", mailCount},
                                      {"netstoreused", netSize},
                                      {"filecount", netCount}})
        r.reply.AddChildElem(name, std::to_string(static_cast<uint64_t>(value)));
}

namespace {

// Deletes the files of the mailbox (keeping the account's own files directly
// in it) or of the net store, resets the used figures and the usage file.
bool EmptyAccountFolder(CXmlDoc& request, bool netStore) {
    std::optional<AccountFolders> account = FindAccountFolders(request);
    if (!account)
        return false;
    const UserRecord& user = account->user;
    const fs::path& folder = netStore ? account->netStore : account->mailbox;
    if (IsFolder(folder) && !DeleteFolderContents(folder, !netStore))
        return false;
    const int64_t used = netStore ? user.usednetstorequota : user.usedmailquota;
    const int64_t usedCount = netStore ? user.usednetstoretotallimit : user.usedmailtotallimit;
    bool saved = (used == 0 && usedCount == 0) ||
                 SaveUsedFigures(user, netStore ? "usednetstorequota" : "usedmailquota", 0,
                                 netStore ? "usednetstoretotallimit" : "usedmailtotallimit", 0);
    // Counted, not zeroed: what was delivered since the deletion stays charged.
    const UsageChange limits = netStore ? UsageChange{user.netstorequota, user.netstoretotallimit}
                                        : UsageChange{user.mailquota, user.mailtotallimit};
    if (IsFolder(account->mailbox))
        RecountUsageFile(account->mailbox / (netStore ? "ftpsize.dat" : "mailsize.dat"), folder,
                         netStore ? UsageFolderKind::NetStore : UsageFolderKind::Mailbox, &limits);
    return saved;
}

} // namespace

void AdminEmptyMailbox(AdminRequest& r) {
    ReplyResult(r.reply, EmptyAccountFolder(r.request, false));
}

void AdminEmptyNetStore(AdminRequest& r) {
    ReplyResult(r.reply, EmptyAccountFolder(r.request, true));
}
