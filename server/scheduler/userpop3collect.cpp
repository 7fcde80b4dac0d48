#include "server/scheduler/userpop3collect.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/filestem.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/mailstore/mailboxwriter.h"
#include "server/pop3/pop3client.h"
#include "server/queue/delivery/userfilters.h"
#include "server/queue/pass/collectedchecks.h"
#include "server/scheduler/accountfolders.h"
#include "server/scheduler/collectshared.h"
#include "server/scheduler/dialupguard.h"
#include "server/scheduler/scheduler.h"

namespace fs = std::filesystem;

namespace {

const int Timeout = 300;

fs::path UsageFile(const CollectionMailbox& mailbox) {
    return mailbox.folder / "mailsize.dat";
}

// Whether one more message of this size fits the mailbox's quota; with
// reservation, its usage is recorded in the same step.
bool FitsQuota(const CollectionMailbox& mailbox, uint64_t size, CUsageReservation* reservation = nullptr) {
    int64_t sizeLimit = mailbox.quotaSize, countLimit = mailbox.quotaCount;
    if (reservation)
        return ReserveUsage(UsageFile(mailbox), static_cast<int64_t>(size), 1, nullptr, nullptr, &sizeLimit,
                            &countLimit, false, *reservation) == 0;
    return CheckUsageQuota(UsageFile(mailbox), static_cast<int64_t>(size), 1, nullptr, nullptr, &sizeLimit,
                           &countLimit, false) == 0;
}

// A file recorded relative to the mailbox folder; nullopt unless every
// piece is a plain name.
std::optional<fs::path> RecordedFile(const fs::path& folder, const std::string& relative) {
    std::optional<fs::path> path;
    for (const std::string& piece : SplitString(relative, "/")) {
        path = SafeJoin(path ? *path : folder, piece);
        if (!path)
            return std::nullopt;
    }
    return path;
}

// The message file, or the same message renamed since by a mail client
// (its name grown by "." and more).
bool StoredMessageExists(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec))
        return true;
    const std::string renamed = path.filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec))
        if (entry.path().filename().string().starts_with(renamed))
            return true;
    return false;
}

// The outside mailbox's ids, read or written under the file's lock. An id
// recorded with the file its message was being stored as, by a run that was
// cut off, counts as stored when that file exists and is forgotten (the
// message is fetched again) when it does not.
bool ReadKnownIds(const fs::path& folder, const UserPop3Account& account, std::vector<std::string>& ids) {
    CConfigEdit edit(folder / "userinfo.dat");
    CUserInfoFile info(folder);
    std::vector<std::string> all, files;
    if (!info.GetPop3MessageIds(account.username, account.host, all, &files))
        return false;
    ids.clear();
    bool settled = false;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& file = i < files.size() ? files[i] : std::string();
        if (!file.empty()) {
            settled = true;
            std::error_code ec;
            std::optional<fs::path> path = RecordedFile(folder, file);
            if (!path || !StoredMessageExists(*path)) {
                if (path)
                    fs::remove(TemporaryNameFor(*path), ec);
                continue;
            }
        }
        ids.push_back(all[i]);
    }
    if (settled)
        info.SetPop3MessageIds(account.username, account.host, ids);
    return true;
}

// The ids, and with a file the id of the message about to be stored as it.
bool WriteKnownIds(const fs::path& folder, const UserPop3Account& account, std::vector<std::string> ids,
                   const std::string& pendingId = {}, const fs::path& pendingFile = {}) {
    std::vector<std::string> files(ids.size());
    if (!pendingId.empty()) {
        ids.push_back(pendingId);
        files.push_back(pendingFile.lexically_relative(folder).string());
    }
    CConfigEdit edit(folder / "userinfo.dat");
    return CUserInfoFile(folder).SetPop3MessageIds(account.username, account.host, ids, &files);
}

// One outside mailbox of an account.
class CMailboxCollection {
  public:
    CMailboxCollection(const CollectionMailbox& mailbox, UserPop3Account& account, CPop3Client& client,
                       const CStopToken& stop)
        : m_mailbox(mailbox), m_account(account), m_client(client), m_stop(stop) {}

    void Run(int64_t countLimit, int64_t sizeLimit);

  private:
    void Fail(const char* logFormat, const char* noticeFormat, const std::string& detail);
    void FetchMessage(const ListedMessage& message, int64_t sizeLimit);
    void KeepStillListed();
    void Remember(const std::string& id);
    bool Record(const std::string& pendingId = {}, const fs::path& pendingFile = {});

    const CollectionMailbox& m_mailbox;
    UserPop3Account& m_account;
    CPop3Client& m_client;
    const CStopToken& m_stop;
    fs::path m_target;
    std::vector<std::string> m_known, m_seen;
    int m_fetched = 0;
    bool m_missingIdLogged = false;
    bool m_recordFailureLogged = false;
};

void CMailboxCollection::Fail(const char* logFormat, const char* noticeFormat, const std::string& detail) {
    const std::string error = m_client.GetErrorText();
    WriteLog(SystemLog, logFormat, error.c_str(), m_account.host.c_str(), detail.c_str());
    if (m_account.lasterror == 0) {
        m_account.lasterror = 1;
        char text[1024];
        std::snprintf(text, sizeof text, noticeFormat, error.c_str(), m_account.host.c_str(), detail.c_str());
        DeliverPop3ErrorNotice(m_mailbox, text);
    }
}

void CMailboxCollection::Run(int64_t countLimit, int64_t sizeLimit) {
    const char* host = m_account.host.c_str();
    WriteLog(SystemLog, "[USER POP3] Receive start... [Host: %s, UserName: %s]", host,
             m_account.username.c_str());
    // Checked before anything is opened: mail only goes into a folder the
    // mailbox has.
    std::optional<fs::path> target = CollectionTargetFolder(m_mailbox.folder, m_account.mailfolder);
    if (!target) {
        WriteLog(SystemLog, "[USER POP3] Error: %s, Host: %s, UserName: %s", "The mail folder does not exist",
                 host, m_account.username.c_str());
        return;
    }
    m_target = *target;
    m_client.SetTimeout(Timeout);
    m_client.SetUseSsl(m_account.usessl != 0);
    m_client.SetVerifyCertificate(m_account.sslnoverify != 1);
    // Read whatever the setting: what an interrupted run stored, or what was
    // left outside before the setting changed, is never fetched again. Only
    // kept copies cannot do without them.
    if (!ReadKnownIds(m_mailbox.folder, m_account, m_known) && m_account.savecopy != 0) {
        WriteLog(SystemLog, "[USER POP3] Error: %s, Host: %s, Port: %d", "Get old message UID error", host,
                 m_account.port);
        return;
    }
    struct Closer {
        CPop3Client& client;
        ~Closer() { client.Close(); }
    } closer{m_client};
    const std::string port = std::to_string(m_account.port);
    if (!m_client.Connect(m_account.host, m_account.port)) {
        Fail("[USER POP3] Error: %s, Host: %s, Port: %s", "Error Info: %s, Host: %s, Port: %s", port);
        return;
    }
    if (!m_client.Login(m_account.username, m_account.password)) {
        Fail("[USER POP3] Error: %s, Host: %s, UserName: %s", "Error Info: %s, Host: %s, UserName: %s",
             m_account.username);
        return;
    }
    m_account.lasterror = 0;

    const std::vector<ListedMessage> listed = ParsePop3Listing(m_client.Execute(CPop3Client::CmdList, 0, 0));
    bool walkedAll = true;
    for (const ListedMessage& message : listed) {
        if ((countLimit != 0 && m_fetched >= countLimit) || m_stop.StopRequested()) {
            walkedAll = false;
            break;
        }
        FetchMessage(message, sizeLimit);
    }
    if (!walkedAll)
        KeepStillListed();
    m_client.Quit();
    m_client.Close();

    if (m_fetched > 0 && !m_seen.empty())
        WriteKnownIds(m_mailbox.folder, m_account, m_seen);
    WriteLog(SystemLog, "[USER POP3] Success. Host: %s, UserName: %s, Receive Num: %d", host,
             m_account.username.c_str(), m_fetched);
}

void CMailboxCollection::FetchMessage(const ListedMessage& message, int64_t sizeLimit) {
    const int n = message.number;
    if (sizeLimit != 0 && message.size > static_cast<uint64_t>(sizeLimit))
        return;
    if (!FitsQuota(m_mailbox, message.size))
        return;
    const std::string id = ParseUniqueId(m_client.Execute(CPop3Client::CmdUidl, n, 0));
    // A message without an id could not be remembered: kept outside, it
    // would be collected again on every run.
    if (id.empty() && m_account.savecopy != 0) {
        if (!m_missingIdLogged)
            WriteLog(SystemLog, "[USER POP3] Error: %s, Host: %s, UserName: %s",
                     "The server gives no unique id, messages are left on it", m_account.host.c_str(),
                     m_account.username.c_str());
        m_missingIdLogged = true;
        return;
    }
    if (!id.empty() && std::find(m_known.begin(), m_known.end(), id) != m_known.end()) {
        // Stored before: a run that stopped before its deletions took effect.
        m_seen.push_back(id);
        if (m_account.savecopy == 0)
            m_client.Delete(n);
        return;
    }
    // A failed or cut off fetch gives no text: the message stays on the
    // server and is not remembered, so the next run fetches it again.
    const std::string text = m_client.Execute(CPop3Client::CmdRetr, n, 0);
    if (text.empty())
        return;
    // The limits hold for what arrived, whatever size the listing claimed.
    const uint64_t content = UnstuffWireText(text).size();
    if (content > message.size && ((sizeLimit != 0 && content > static_cast<uint64_t>(sizeLimit)) ||
                                   !FitsQuota(m_mailbox, text.size())))
        return;
    std::string stored = text, folder = m_account.mailfolder;
    switch (CheckCollectedMessage(m_mailbox.address, m_mailbox.folder, m_mailbox.spamCheck, stored, folder)) {
    case CollectedVerdict::Wait:
        return;
    case CollectedVerdict::Consumed:
        break;
    case CollectedVerdict::Store: {
        std::optional<fs::path> target = CollectionTargetFolder(m_mailbox.folder, folder);
        // Recorded with its file before that is published: a run cut off
        // later finds the file and never fetches the message again. Without
        // a record it stays outside.
        auto record = [&](const fs::path& file) { return id.empty() || Record(id, file); };
        // What is stored is judged again, with deliveries that came meanwhile.
        std::vector<CUsageReservation> usage(1);
        if (!FitsQuota(m_mailbox, stored.size(), &usage.front()) || !KeepUsage(usage, [&] {
                return StoreMessageFile(target ? *target : m_target, stored, record).has_value();
            }))
            return;
        break;
    }
    }
    ++m_fetched;
    if (!id.empty())
        Remember(id);
    if (m_account.savecopy == 0)
        m_client.Delete(n);
}

// Recorded on disk before the next message is fetched or this one deleted:
// a run that is cut off anywhere continues where it stopped.
void CMailboxCollection::Remember(const std::string& id) {
    m_seen.push_back(id);
    m_known.push_back(id);
    Record();
}

bool CMailboxCollection::Record(const std::string& pendingId, const fs::path& pendingFile) {
    if (WriteKnownIds(m_mailbox.folder, m_account, m_known, pendingId, pendingFile))
        return true;
    if (!m_recordFailureLogged)
        WriteLog(SystemLog, "[USER POP3] Error: %s, Host: %s, UserName: %s",
                 "Unable to record the message UID", m_account.host.c_str(), m_account.username.c_str());
    m_recordFailureLogged = true;
    return false;
}

// A walk cut short by the count limit did not visit every remembered
// message: keep the ids the server still lists, so none of them is fetched
// twice. Without a listing every remembered id is kept.
void CMailboxCollection::KeepStillListed() {
    const std::string listing = m_client.Execute(CPop3Client::CmdUidl, 0, 0);
    const std::vector<std::string> listed = ParseUniqueIdListing(listing);
    for (const std::string& known : m_known) {
        if (std::find(m_seen.begin(), m_seen.end(), known) != m_seen.end())
            continue;
        if (listing.empty() || std::find(listed.begin(), listed.end(), known) != listed.end())
            m_seen.push_back(known);
    }
}

// The account's limits: those of its domain, or of the primary domain for an
// account without one.
void DomainLimits(const std::vector<DomainRecord>& domains, const UserRecord& user, int64_t& count,
                  int64_t& size) {
    count = size = 0;
    for (const DomainRecord& domain : domains) {
        const bool match =
            user.domain.empty() ? domain.type == 1 : ToLower(domain.domain) == ToLower(user.domain);
        if (match) {
            count = domain.maxpop3mailtotal;
            size = domain.maxpop3mailsize;
            return;
        }
    }
}

void CollectAccount(const UserRecord& user, const std::vector<DomainRecord>& domains, const fs::path& store,
                    const CStopToken& stop) {
    if (user.externalpop3 == 1)
        return;
    std::optional<fs::path> folder = AccountFolder(store, user);
    if (!folder || !IsRealFolder(*folder))
        return;
    CollectionMailbox mailbox{AccountAddress(user), *folder, user.mailquota, user.mailtotallimit,
                              user.spamassassin == 1};
    std::vector<UserPop3Account> accounts;
    CUserInfoFile(*folder).GetPop3Accounts(accounts);
    if (accounts.empty())
        return;
    CBusyKey busy(UserPop3BusyList(), mailbox.address);
    if (!busy.Taken()) {
        WriteLog(SystemLog, "[USER POP3] Other thread is receiving (account %s).", mailbox.address.c_str());
        return;
    }
    WriteLog(SystemLog, "[USER POP3] account %s have %d pop3mail(s).", mailbox.address.c_str(),
             static_cast<int>(accounts.size()));
    int64_t countLimit = 0, sizeLimit = 0;
    DomainLimits(domains, user, countLimit, sizeLimit);
    CollectMailboxAccounts(mailbox, accounts, countLimit, sizeLimit, stop);

    CConfigEdit edit(*folder / "userinfo.dat");
    CUserInfoFile(*folder).SetPop3AccountError(accounts);
}

} // namespace

std::optional<fs::path> CollectionTargetFolder(const fs::path& mailbox, const std::string& mailfolder) {
    const std::string name = mailfolder.empty() ? std::string("INBOX") : FilterTargetFolder(mailfolder);
    if (name.empty())
        return std::nullopt;
    fs::path target = mailbox;
    for (const std::string& piece : SplitString(name, "/")) {
        target /= piece;
        if (!IsRealFolder(target))
            return std::nullopt;
    }
    return target;
}

void CollectMailboxAccounts(const CollectionMailbox& mailbox, std::vector<UserPop3Account>& accounts,
                            int64_t countLimit, int64_t sizeLimit, const CStopToken& stop) {
    if (accounts.empty() || !CreateMailboxFolders(mailbox.folder, true))
        return;
    auto client = std::make_shared<CPop3Client>();
    stop.SetWakeAction([client] { client->Shutdown(); });
    for (UserPop3Account& account : accounts) {
        if (stop.StopRequested())
            break;
        if (account.enable == 0)
            continue;
        CMailboxCollection(mailbox, account, *client, stop).Run(countLimit, sizeLimit);
    }
    stop.SetWakeAction({});
}

bool DeliverPop3ErrorNotice(const CollectionMailbox& mailbox, const std::string& text) {
    std::string from = GetServerNames().bounceMailAddress;
    if (from.empty())
        from = "postmaster";
    const std::string message = "From: " + from + "\r\nTo: " + mailbox.address +
                                "\r\nDate: " + GetRfc822Date(static_cast<std::time_t>(SchedulerNow())) +
                                "\r\nSubject: Receive POP3 Error\r\n\r\n" + StuffWireText(text);
    // The file and its usage line are one step for the quota checks.
    CUsageLock usage(UsageFile(mailbox));
    if (!StoreMessageFile(mailbox.folder / "INBOX", message))
        return false;
    usage.Add(static_cast<int64_t>(message.size()), 1);
    return true;
}

void UserPop3Task(const ScheduleItem& item, const CStopToken& stop) {
    CCollectionRun run(CollectionKind::User);
    if (!run.Admitted()) {
        WriteLog(SystemLog, "[USER POP3] The process that receive the user's POP3 attached the maximum "
                            "limited, please check it.");
        return;
    }
    WriteLog(SystemLog, "[USER POP3] It is starting that receiving user's pop3. scheduler: %s",
             item.name.c_str());
    {
        CDialUpGuard guard(DialUpUser::UserPop3, item);
        if (!guard.Connected()) {
            WriteLog(SystemLog, "[USER POP3] Receive user pop3 mail must be connect to internet.");
        } else {
            const fs::path store = GetStoreFolder();
            std::vector<DomainRecord> domains;
            CDomainConfig().GetAllDomains(domains);
            std::vector<UserRecord> users;
            CUserAuthConfig().GetAllUsers(users);
            for (const UserRecord& user : users) {
                if (stop.StopRequested())
                    break;
                CollectAccount(user, domains, store, stop);
            }
        }
    }
    WriteLog(SystemLog, "[USER POP3] It is finish that receiving user's pop3. scheduler: %s",
             item.name.c_str());
}
