#include "server/scheduler/syspop3collect.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/pop3/pop3client.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuewriter.h"
#include "server/scheduler/collectshared.h"
#include "server/scheduler/dialupguard.h"
#include "server/scheduler/recentcollection.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/syspop3config.h"
#include "server/smtp/headercheck.h"

namespace fs = std::filesystem;

namespace {

const size_t MaxIdLength = 256;
const int DefaultTimeout = 300;

// The fields a run reads from every message, before the account's own.
const char* const RunFields[] = {"from",          "to",        "cc", "received", "delivered-to",
                                 "x-envelope-to", "message-id"};

std::string Value(const std::map<std::string, std::string>& values, const std::string& name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

// One run of the task: its copies of the settings, its stores and client.
class CSystemCollection {
  public:
    CSystemCollection(const CStopToken& stop, std::shared_ptr<CPop3Client> client)
        : m_stop(stop), m_client(std::move(client)) {
        ServerNames names = GetServerNames();
        m_primaryDomain = GetPrimaryDomain();
        m_queueRoot = GetQueueFolder();
        m_bounce = names.bounceMailAddress;
        m_now = SchedulerNow();
    }

    void CollectAccount(const Pop3CollectorAccount& account);

  private:
    // What one account's walk keeps: the ids to remember and the count.
    struct Walk {
        const Pop3CollectorAccount& account;
        std::vector<CollectedId> known;
        std::vector<CollectedId> keep;
        std::vector<CollectedId> recorded; // on disk: the known ids and those collected since
        std::vector<std::string> fields;
        std::vector<std::string> userFields;
        int count = 0;
        bool missingIdLogged = false;
        bool recordFailureLogged = false;
    };
    void DecideMessage(Walk& walk, const ListedMessage& message);
    void KeepStillListed(Walk& walk);
    void Remember(Walk& walk, const CollectedId& entry);
    bool Record(Walk& walk, const CollectedId* pending);
    bool Stopped() const { return m_stop.StopRequested(); }

    const CStopToken& m_stop;
    std::shared_ptr<CPop3Client> m_client;
    std::string m_primaryDomain;
    fs::path m_queueRoot;
    std::string m_bounce;
    int64_t m_now = 0;
    CSysPop3Config m_collected;
    CDomainConfig m_domains;
    CUserAuthConfig m_users;
    CMailGroupConfig m_groups;
};

void CSystemCollection::CollectAccount(const Pop3CollectorAccount& account) {
    if (account.enable == 0)
        return;
    const char* host = account.host.c_str();
    const char* user = account.username.c_str();
    CBusyKey busy(SystemPop3BusyList(), account.host + account.username);
    if (!busy.Taken()) {
        WriteLog(SystemLog, "[SYSTEM POP3] Error: Other thread is receiving, Host: %s, User: %s", host, user);
        return;
    }
    WriteLog(SystemLog, "[SYSTEM POP3] Receive start... Host: %s, User: %s", host, user);
    // Without an address the messages would be fetched (and deleted) for no one.
    std::string fixed = account.deliveryaddr;
    TrimString(fixed, TrimBoth, " \t");
    if (account.deliverytype == 0 && fixed.empty()) {
        WriteLog(SystemLog, "[SYSTEM POP3] Error: No delivery address is set, Host: %s, User: %s", host,
                 user);
        return;
    }

    m_client->SetTimeout(account.timeout == 0 ? DefaultTimeout : account.timeout);
    m_client->SetUseSsl(account.usessl != 0);
    m_client->SetVerifyCertificate(account.sslnoverify != 1);
    Walk walk{account, {}, {}, {}, {}};
    // Read whatever the setting: what an interrupted run queued, or what was
    // left outside before the setting changed, is never fetched again. Only
    // kept copies cannot do without them.
    m_collected.Load(true);
    if (!m_collected.GetCollectedIds(account.username, account.host, walk.known) && account.savecopy != 0) {
        WriteLog(SystemLog, "[SYSTEM POP3] Error: %s, Host: %s, Port: %u", "Get old message UID error", host,
                 static_cast<unsigned>(account.port));
        return;
    }
    // Left by a run that was cut off: settled as the queue shows it (normally
    // settled at start-up already, before the queue could clean up).
    if (SettlePendingIds(walk.known, m_queueRoot))
        m_collected.SetCollectedIds(account.username, account.host, walk.known);
    walk.recorded = walk.known;
    struct Closer {
        CPop3Client& client;
        ~Closer() { client.Close(); }
    } closer{*m_client};
    if (!m_client->Connect(account.host, account.port)) {
        WriteLog(SystemLog, "[SYSTEM POP3] Error: %s, Host: %s, Port: %u", m_client->GetErrorText().c_str(),
                 host, static_cast<unsigned>(account.port));
        return;
    }
    if (!m_client->Login(account.username, account.password)) {
        WriteLog(SystemLog, "[SYSTEM POP3] Error: %s, Host: %s, UserName: %s ",
                 m_client->GetErrorText().c_str(), host, user);
        return;
    }

    walk.fields.assign(std::begin(RunFields), std::end(RunFields));
    if (!account.userfield.empty()) {
        walk.userFields = SplitString(ToLower(account.userfield), ";", true);
        walk.fields.insert(walk.fields.end(), walk.userFields.begin(), walk.userFields.end());
    }
    const std::vector<ListedMessage> listed = ParsePop3Listing(m_client->Execute(CPop3Client::CmdList, 0, 0));
    bool walkedAll = true;
    for (const ListedMessage& message : listed) {
        if ((account.maxmailtotal != 0 && walk.count >= account.maxmailtotal) || Stopped()) {
            walkedAll = false;
            break;
        }
        DecideMessage(walk, message);
    }
    if (!walkedAll)
        KeepStillListed(walk);
    m_client->Quit();

    if (walk.count > 0 && !walk.keep.empty()) {
        m_collected.Load(true);
        m_collected.SetCollectedIds(account.username, account.host, walk.keep);
    }
    WriteLog(SystemLog, "[SYSTEM POP3] Success. Host: %s, UserName: %s, Receive Num: %d", host, user,
             walk.count);
}

void CSystemCollection::DecideMessage(Walk& walk, const ListedMessage& message) {
    const Pop3CollectorAccount& account = walk.account;
    const int n = message.number;
    if (account.maxmailsize > 0 && message.size > static_cast<uint64_t>(account.maxmailsize))
        return;
    CollectedId entry;
    entry.time = static_cast<int32_t>(m_now);
    entry.id = ParseUniqueId(m_client->Execute(CPop3Client::CmdUidl, n, 0)).substr(0, MaxIdLength);

    // A message without an id could not be remembered: kept outside, it
    // would be collected again on every run.
    if (entry.id.empty() && account.savecopy != 0) {
        if (!walk.missingIdLogged)
            WriteLog(SystemLog, "[SYSTEM POP3] Error: %s, Host: %s, UserName: %s ",
                     "The server gives no unique id, messages are left on it", account.host.c_str(),
                     account.username.c_str());
        walk.missingIdLogged = true;
        return;
    }
    auto known = std::find_if(walk.known.begin(), walk.known.end(),
                              [&](const CollectedId& k) { return !entry.id.empty() && k.id == entry.id; });
    if (known != walk.known.end()) {
        // Kept outside, or queued by a run that stopped before its
        // deletions took effect. Remembered until it is no longer listed.
        const bool expired = account.savedays != 0 && m_now - static_cast<int64_t>(known->time) >
                                                          static_cast<int64_t>(account.savedays) * 86400;
        if (account.savecopy != 1 || expired)
            m_client->Delete(n);
        walk.keep.push_back(*known);
        return;
    }

    // A failed or cut off fetch gives no text: the message stays on the
    // server and is not remembered, so the next run fetches it again.
    const std::string text = m_client->Execute(CPop3Client::CmdRetr, n, 0);
    if (text.empty())
        return;
    // The limit holds for what arrived, whatever size the listing claimed.
    if (account.maxmailsize > 0 && UnstuffWireText(text).size() > static_cast<uint64_t>(account.maxmailsize))
        return;

    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(text, walk.fields, values, found);
    std::string messageId = Value(values, "message-id"), from = Value(values, "from");
    StripChars(messageId, "<>\r\n ");
    StripChars(from, "<>\r\n ");

    LocalDirectory directory{m_primaryDomain, m_domains, m_users, m_groups};
    std::vector<std::string> recipients =
        ChooseCollectedRecipients(account, values, walk.userFields, directory);
    const bool traced = !messageId.empty() && !from.empty();
    if (traced) {
        std::vector<std::string> already;
        CRecentCollections::Get().Find(messageId, from, already);
        MergeNewMessageIds(already, recipients);
    }

    if (recipients.empty()) {
        WriteLog(SystemLog, "[SYSTEM POP3] Host: %s, UserName: %s, Discard message[MsgNO: %d, UIDL: %s]",
                 account.host.c_str(), account.username.c_str(), n, entry.id.c_str());
    } else {
        // Recorded with its queue entry before that is published: a run cut
        // off later finds the entry (or finds it delivered and gone) and
        // never fetches the message again. Without a record it stays outside.
        auto record = [&](const std::string& queueId) {
            if (entry.id.empty())
                return true; // nothing to record it by
            CollectedId pending = entry;
            pending.file = queueId;
            return Record(walk, &pending);
        };
        std::string queueId;
        if (!QueueCollectedMessage(m_queueRoot, text, m_bounce, recipients, queueId, record))
            return;
        if (traced)
            CRecentCollections::Get().Add(messageId, from, recipients);
        std::string listedTo;
        for (const std::string& r : recipients)
            if (!r.empty())
                listedTo += (listedTo.empty() ? "<" : "; <") + r + ">";
        WriteLog(SystemLog,
                 "[SYSTEM POP3] Host: %s, UserName: %s, Deliver message[MsgNO: %d, UIDL: %s] to %s",
                 account.host.c_str(), account.username.c_str(), n, entry.id.c_str(), listedTo.c_str());
    }
    ++walk.count;
    if (!entry.id.empty())
        Remember(walk, entry);
    if (account.savecopy != 1)
        m_client->Delete(n);
}

// Recorded on disk before the next message is fetched or this one deleted:
// a run that is cut off anywhere continues where it stopped.
void CSystemCollection::Remember(Walk& walk, const CollectedId& entry) {
    walk.keep.push_back(entry);
    walk.recorded.push_back(entry);
    Record(walk, nullptr);
}

// Writes the recorded ids, and the pending one when given.
bool CSystemCollection::Record(Walk& walk, const CollectedId* pending) {
    std::vector<CollectedId> ids = walk.recorded;
    if (pending)
        ids.push_back(*pending);
    m_collected.Load(true);
    if (m_collected.SetCollectedIds(walk.account.username, walk.account.host, ids))
        return true;
    if (!walk.recordFailureLogged)
        WriteLog(SystemLog, "[SYSTEM POP3] Error: %s, Host: %s, UserName: %s ",
                 "Unable to record the message UID", walk.account.host.c_str(),
                 walk.account.username.c_str());
    walk.recordFailureLogged = true;
    return false;
}

// A walk cut short by the count limit did not visit every remembered
// message: keep the ids the server still lists, so none of them is fetched
// twice. Without a listing every remembered id is kept.
void CSystemCollection::KeepStillListed(Walk& walk) {
    const std::string listing = m_client->Execute(CPop3Client::CmdUidl, 0, 0);
    std::vector<std::string> listed = ParseUniqueIdListing(listing);
    for (std::string& id : listed)
        id.resize(std::min(id.size(), MaxIdLength));
    for (const CollectedId& known : walk.known) {
        const bool kept = std::any_of(walk.keep.begin(), walk.keep.end(),
                                      [&](const CollectedId& k) { return k.id == known.id; });
        if (kept)
            continue;
        if (listing.empty() || std::find(listed.begin(), listed.end(), known.id) != listed.end())
            walk.keep.push_back(known);
    }
}

} // namespace

std::vector<std::string> ChooseCollectedRecipients(const Pop3CollectorAccount& account,
                                                   const std::map<std::string, std::string>& values,
                                                   const std::vector<std::string>& userFields,
                                                   LocalDirectory& directory) {
    if (account.deliverytype == 0) {
        std::string fixed = account.deliveryaddr;
        TrimString(fixed, TrimBoth, " \t");
        return {fixed};
    }
    std::string userText;
    for (const std::string& name : userFields)
        if (!name.empty())
            userText += Value(values, name) + "; ";
    std::vector<std::string> found;
    ExtractHeaderAddresses(Value(values, "to"), Value(values, "cc"), Value(values, "delivered-to"),
                           Value(values, "received"), Value(values, "x-envelope-to"), userText, found,
                           account.parsefield, account.autoreplace != 0 ? 1 : 0);

    std::vector<std::string> out;
    bool unknown = false;
    for (std::string address : found) {
        const bool hasAt = address.find('@') != std::string::npos;
        if (hasAt && !IsLocalAddress(AddressDomain(address)))
            continue;
        DomainRecord domain;
        bool viaAlias = false;
        bool known = false;
        if (hasAt) {
            known = directory.domains.GetDomain(AddressDomain(address), domain);
            if (!known) {
                known = directory.domains.GetDomainByAlias(AddressDomain(address), domain);
                viaAlias = known;
            }
        } else {
            known = directory.domains.GetDomain(directory.primaryDomain, domain);
        }
        if (!known || domain.allowforward == 1) {
            out.push_back(address);
            continue;
        }
        if (viaAlias)
            address = address.substr(0, address.rfind('@') + 1) + domain.domain;
        if (directory.users.UserExistsByAddress(address) ||
            directory.users.UserAliasExistsByAddress(address) ||
            directory.groups.GroupExistsByAddress(address)) {
            out.push_back(address);
        } else {
            unknown = true;
        }
    }
    if (account.errordeal != 0 && (out.empty() || unknown)) {
        std::string errorAddress = account.errordeliveryaddr;
        TrimString(errorAddress, TrimBoth, " \t");
        if (!errorAddress.empty())
            out.push_back(errorAddress);
    }
    return out;
}

bool QueueCollectedMessage(const fs::path& queueRoot, const std::string& text, const std::string& sender,
                           const std::vector<std::string>& recipients, std::string& queueId,
                           const std::function<bool(const std::string& queueId)>& beforePublish) {
    // The header file ends with the empty line that ends the header, as the
    // SMTP service writes it.
    size_t blank = text.find("\r\n\r\n");
    QueueMessageSource source;
    source.headerText = blank == std::string::npos ? text : text.substr(0, blank + 4);
    source.bodyBuffer = blank == std::string::npos ? std::string() : text.substr(blank + 4);
    const std::string from = "Delivered-To:", to = "Delivered-Resent-To";
    for (size_t at = source.headerText.find(from); at != std::string::npos;
         at = source.headerText.find(from, at + to.size() + 1))
        source.headerText.replace(at, from.size() - 1, to);

    QueueEnvelope envelope;
    envelope.mailFrom = sender == NullSender ? std::string() : sender;
    envelope.withAuthLine = false;
    for (const std::string& r : recipients)
        if (!r.empty())
            envelope.recipients.push_back(r);
    return StoreInQueue(queueRoot, source, source.headerText.size() + source.bodyBuffer.size(), envelope,
                        IsLocalAddress, queueId, DeliveryContext::Immediate(), beforePublish);
}

bool SettlePendingIds(std::vector<CollectedId>& ids, const fs::path& queueRoot) {
    bool changed = false;
    for (auto it = ids.begin(); it != ids.end();) {
        if (it->file.empty()) {
            ++it;
            continue;
        }
        changed = true;
        // A queue id names no folder; anything else is no entry of ours.
        std::optional<fs::path> status = SafeJoin(queueRoot / "status", it->file);
        std::error_code ec;
        if (status && !fs::exists(*status, ec) && fs::exists(TemporaryNameFor(*status), ec)) {
            it = ids.erase(it); // staged, never published: fetched again
            continue;
        }
        it->file.clear(); // published: queued, or delivered already
        ++it;
    }
    return changed;
}

void SettleInterruptedCollections() {
    const fs::path queueRoot = GetQueueFolder();
    CSysPop3Config().ChangeEveryItem(
        [&](std::vector<CollectedId>& ids) { return SettlePendingIds(ids, queueRoot); });
}

void SystemPop3Task(const ScheduleItem& item, const CStopToken& stop) {
    CCollectionRun run(CollectionKind::System);
    if (!run.Admitted()) {
        WriteLog(
            SystemLog,
            "[SYSTEM POP3] The process that receive the system POP3 attached the maximum limited, please "
            "check it.");
        return;
    }
    WriteLog(SystemLog, "[SYSTEM POP3] It is starting that receiving system pop3 mail. scheduler: %s",
             item.name.c_str());
    {
        CDialUpGuard guard(DialUpUser::SystemPop3, item);
        if (!guard.Connected()) {
            WriteLog(SystemLog, "[SYSTEM POP3] Receive system pop3 mail must be connect to internet.");
        } else {
            std::vector<Pop3CollectorAccount> accounts;
            CGatewayConfig().GetPop3Accounts(accounts);
            auto client = std::make_shared<CPop3Client>();
            stop.SetWakeAction([client] { client->Shutdown(); });
            {
                CSystemCollection collection(stop, client);
                for (const Pop3CollectorAccount& account : accounts) {
                    if (stop.StopRequested())
                        break;
                    collection.CollectAccount(account);
                }
            }
            stop.SetWakeAction({});
        }
    }
    WriteLog(SystemLog, "[SYSTEM POP3] It is finish that receiving system pop3 mail. scheduler: %s",
             item.name.c_str());
}
