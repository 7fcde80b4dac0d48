#include "server/queue/notices/signapproval.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/content/mimebuilder.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/notices/newmailnotices.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuetext.h"

namespace fs = std::filesystem;

namespace {
// Tells the sender the message (attached) was not accepted, with the
// manager's comment; true when it was handed to delivery.
bool SendRejectionMail(const std::string& sender, const std::string& owner, const std::string& comment,
                       const fs::path& heldHeader, const fs::path& heldMsg);

const char* const AttachmentNote = "\r\n\r\n--- Enclosed, the attachment is the posted message. \r\n\r\n";
const char* const CommentNote = "\r\n\r\n--- Below this line is return information of manager.\r\n\r\n";
const char* const StartComment = "%start comment%";
const char* const EndComment = "%end comment%";

const char* const DefaultNotice =
    "The enclosed message will send to %receiver%. \r\n"
    "\r\n"
    "If you'd like to approve it for distribution to all \r\n"
    "the subscribers, please e-mail: \r\n"
    "\r\n"
    "%acceptmail%\r\n"
    "\r\n"
    "Usually, this happens when you just hit the \"reply\" button. \r\n"
    "You can check the address to make sure that it starts with \"%owner%-accept\". If this does not "
    "work, simply copy the address and paste it into the \"To:\" field of a new message. \r\n"
    "\r\n"
    "To reject the post and cause it to be returned to the sender, please send a message to: \r\n"
    "\r\n"
    "%rejectmail%\r\n"
    "\r\n"
    "Usually, it is easiest to hit the \"reply-to-all\" button, and then remove all the addresses "
    "except the one starting with \"%owner%-reject\".\r\n"
    "You do not need to copy the post in your response to accept or reject it. If you wish to send a "
    "comment to the sender of a rejected post, please include it between two strings that the follow "
    "lines.\r\n"
    "\r\n"
    "%start comment%\r\n"
    "%end comment%\r\n";
const char* const DefaultRejection = "Hi! I am %owner%, who manage mail signature. \r\n\r\nI am sorry, your "
                                     "message (enclosed) was not accepted by the manager.\r\n";

// Bytes of the token in the reply addresses (hex doubles them).
constexpr size_t TokenBytes = 12;

std::string OrDefault(const std::string& value, const char* fallback) {
    return value.empty() ? fallback : value;
}

std::string SubjectField(const std::string& subject) {
    return "=?utf-8?B?" + EncodeBase64(subject) + "?=";
}

std::string CompleteAddress(const std::string& address, const std::string& primary) {
    if (address.find('@') == std::string::npos && !primary.empty())
        return address + "@" + primary;
    return address;
}

std::string OwnerOf(const std::string& manager) {
    return manager.substr(0, manager.find('@'));
}

// Composes a mail with the held message attached, writes it to work files
// of the queue and delivers it: the delivery result, nullopt when a file
// cannot be written.
std::optional<DeliveryResult> DeliverWithHeldMessage(const DeliveryContext& context,
                                                     const std::function<void(CAttachmentComposer&)>& address,
                                                     const std::string& subject, const std::string& text,
                                                     const std::string& envelope,
                                                     const std::string& recipient, const fs::path& heldHeader,
                                                     const fs::path& heldMsg, const char* folder,
                                                     std::string& info) {
    fs::path queue = GetQueueFolder();
    std::string held = ReadQueuedMessageText(heldHeader, heldMsg);
    fs::path attachment;
    if (!MakeMailFileName(attachment, queue, "todo", held.size(), "eml") ||
        !WriteFileText(attachment, held, false))
        return std::nullopt;
    CAttachmentComposer composer;
    address(composer);
    composer.SetStandardFields();
    composer.SetDate(std::time(nullptr));
    composer.SetSubject(SubjectField(subject));
    composer.SetTextPart(text, "utf-8");
    composer.AttachFile(attachment);
    std::string mail = composer.AsText();
    std::optional<DeliveryResult> result;
    fs::path header, msg;
    if (!mail.empty() && MakeQueueFileNames(header, msg, queue, "header", "msg", mail.size(), folder) &&
        WriteQueuedMessageText(mail, header, msg))
        result = DeliverAndNotify(context, envelope, recipient, header, msg, info);
    for (const fs::path* file : {&attachment, &header, &msg})
        if (!file->empty())
            ::unlink(file->c_str());
    return result;
}

// The held message's status file, read and changed under its claim.
class CHeldMessage {
  public:
    explicit CHeldMessage(fs::path status) : m_file(status), m_claimed(Claim(status)) {}
    ~CHeldMessage() {
        if (m_claimed)
            ReleaseQueueMessage(m_file.GetPath());
    }
    CHeldMessage(const CHeldMessage&) = delete;
    CHeldMessage& operator=(const CHeldMessage&) = delete;

    bool Claimed() const { return m_claimed; }
    // Reads the envelope and the token; false when the file cannot be read.
    bool Load() {
        CQueueStatusFile probe(m_file.GetPath());
        if (!probe.Load() || !probe.ReadStatus(m_status) || !m_file.Load())
            return false;
        CXmlDoc& doc = m_file.GetDoc();
        doc.ResetPos();
        if (doc.FindElem("database") && doc.IntoElem() && doc.FindElem("status") &&
            doc.FindChildElem("signtoken"))
            m_token = doc.GetChildData();
        return true;
    }
    const QueueStatus& Status() const { return m_status; }
    const std::string& Token() const { return m_token; }

    // Gives the side's held recipients the result; false when none was held.
    bool Decide(bool remoteSide, RecipientState result) {
        CXmlDoc& doc = m_file.GetDoc();
        doc.ResetPos();
        if (!doc.FindElem("database"))
            return false;
        doc.IntoElem();
        bool changed = false;
        while (doc.FindElem("rcpt")) {
            doc.ResetChildPos();
            bool remote = doc.FindChildElem("type") && std::atoi(doc.GetChildData().c_str()) != 0;
            doc.ResetChildPos();
            // Only what still waits: a second decision never delivers what
            // was rejected nor rejects what went out.
            if (remote == remoteSide && doc.FindChildElem("result") &&
                std::atoi(doc.GetChildData().c_str()) == static_cast<int32_t>(RecipientState::Held)) {
                doc.SetChildData(std::to_string(static_cast<int32_t>(result)));
                changed = true;
            }
        }
        return changed;
    }
    // Marks the message decided and replaces the file atomically.
    bool Save() {
        CXmlDoc& doc = m_file.GetDoc();
        doc.ResetPos();
        if (!doc.FindElem("database"))
            return false;
        doc.IntoElem();
        if (doc.FindElem("status") && doc.FindChildElem("flag"))
            doc.SetChildData(std::to_string(QueueFlagSigned));
        return m_file.Save();
    }

  private:
    // A scan that only looks at the held message lets it go at once; a
    // pass that delivers it may take long, and the reply is tried later.
    static bool Claim(const fs::path& status) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!TryClaimQueueMessage(status)) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    CQueueStatusFile m_file;
    bool m_claimed;
    QueueStatus m_status;
    std::string m_token;
};

struct ReplyAddress {
    bool accept = false;
    bool remoteSide = false;
    std::string owner;
    std::string queueId;
    std::string token;
};

// The parts of an accept or reject address; nullopt for any other address.
std::optional<ReplyAddress> ParseReplyAddress(const std::string& recipient) {
    std::string address = ToLower(recipient);
    size_t accept = address.find("-accept-"), reject = address.find("-reject-");
    if ((accept == std::string::npos) == (reject == std::string::npos))
        return std::nullopt;
    ReplyAddress out;
    out.accept = accept != std::string::npos;
    size_t tag = out.accept ? accept : reject;
    std::string side = address.substr(tag + 8, 2);
    if (side != "ll" && side != "rr")
        return std::nullopt;
    out.remoteSide = side == "rr";
    out.owner = address.substr(0, tag);
    size_t start = tag + 11, at = address.find('@', start);
    if (start > address.size() || at == std::string::npos)
        return std::nullopt;
    std::string id = address.substr(start, at - start);
    size_t dash = id.rfind('-');
    if (dash == std::string::npos)
        return std::nullopt;
    out.token = id.substr(dash + 1);
    id.resize(dash);
    size_t size = id.find(".s.");
    if (size != std::string::npos)
        id.replace(size, 3, ",S=");
    if (id.empty() || out.token.empty() || !IsPlainFileName(id))
        return std::nullopt;
    out.queueId = id;
    return out;
}

void MatchSignRules(const std::vector<MailSignRule>& rules, const std::string& sender,
                    const std::string& authUser,
                    const std::function<void(const MailSignRule&, const std::string&)>& matched) {
    for (const auto& rule : rules) {
        if (rule.needSign.empty())
            continue;
        if (MatchAddressList(sender, rule.needSign))
            matched(rule, sender);
        else if (MatchAddressList(authUser, rule.needSign))
            matched(rule, authUser);
    }
}

// Whether the reply was submitted, authenticated, by a manager of the side.
bool IsSideManager(const QueueStatus& held, const QueueStatus& reply, bool remoteSide) {
    if (reply.authed == 0 || reply.authuser.empty())
        return false;
    std::vector<std::string> remote, local;
    MatchSignRules(GetWatchRules().mailSign, held.mailfrom, held.authuser,
                   [&](const MailSignRule& rule, const std::string&) {
                       remote.insert(remote.end(), rule.remoteManagers.begin(), rule.remoteManagers.end());
                       local.insert(local.end(), rule.localManagers.begin(), rule.localManagers.end());
                   });
    const std::vector<std::string>& managers = remoteSide ? remote : local;
    for (const auto& manager : managers)
        if (MatchAddressList(reply.authuser, {manager}))
            return true;
    return false;
}

bool RejectHeldMessage(CHeldMessage& held, const ReplyAddress& reply, const fs::path& replyHeader,
                       const fs::path& replyMsg) {
    if (!held.Decide(reply.remoteSide, RecipientState::Done))
        return true;
    if (held.Status().mailfrom.empty() || !held.Save())
        return false;
    fs::path queue = GetQueueFolder();
    std::string comment = ExtractManagerComment(ReadQueuedMessageText(replyHeader, replyMsg));
    SendRejectionMail(held.Status().mailfrom, reply.owner, comment, queue / "header" / reply.queueId,
                      queue / "msg" / reply.queueId);
    return true;
}

} // namespace

void FindSignatureManagers(const std::vector<MailSignRule>& rules, const std::string& sender,
                           const std::string& authUser, std::vector<std::string>& remoteManagers,
                           std::vector<std::string>& localManagers) {
    MatchSignRules(rules, sender, authUser, [&](const MailSignRule& rule, const std::string& address) {
        WriteLog(QueueLog, "%s must wait for manager to sign when sending mail, (rule: %s)", address.c_str(),
                 rule.name.c_str());
        remoteManagers.insert(remoteManagers.end(), rule.remoteManagers.begin(), rule.remoteManagers.end());
        localManagers.insert(localManagers.end(), rule.localManagers.begin(), rule.localManagers.end());
    });
}

bool IsSignatureReplyAddress(const std::string& address) {
    return ParseReplyAddress(address).has_value();
}

std::string WithoutSignatureToken(const std::string& address) {
    size_t at = address.find('@');
    size_t dash = address.rfind('-', at);
    if (at == std::string::npos || dash == std::string::npos)
        return address;
    return address.substr(0, dash) + address.substr(at);
}

std::string NewSignatureToken() {
    return RandomHex(TokenBytes);
}

std::string SignatureReplyAddress(const std::string& manager, bool accept, bool remoteSide,
                                  const std::string& queueId, const std::string& token) {
    std::string tag = std::string(accept ? "-accept-" : "-reject-") + (remoteSide ? "rr-" : "ll-");
    std::string id = queueId;
    size_t size = id.find(",S=");
    if (size != std::string::npos)
        id.replace(size, 3, ".s.");
    std::string inserted = tag + id + "-" + token;
    std::string address = CompleteAddress(manager, GetPrimaryDomain());
    size_t at = address.find('@');
    return at == std::string::npos ? address + inserted : address.insert(at, inserted);
}

DeliveryResult SendSignatureNotice(const DeliveryContext& context, const std::string& manager,
                                   const std::string& recipient, const std::string& queueId,
                                   const std::string& token, bool remoteSide, const fs::path& header,
                                   const fs::path& msg, std::string& info) {
    if (manager.empty())
        return DeliveryResult::Deferred;
    std::string primary = GetPrimaryDomain();
    std::string target = CompleteAddress(manager, primary);
    std::string domain = AddressDomain(target);
    std::string admin = GetDomainAdminMailbox(domain.empty() ? primary : domain);
    MailTemplate notice = GetSystemSettings().mailTemplates.signnotify;
    std::string acceptAddress = SignatureReplyAddress(manager, true, remoteSide, queueId, token);
    std::string rejectAddress = SignatureReplyAddress(manager, false, remoteSide, queueId, token);
    std::string text = OrDefault(notice.content, DefaultNotice);
    text = ReplaceAll(text, "%receiver%", recipient);
    text = ReplaceAll(text, "%acceptmail%", acceptAddress);
    text = ReplaceAll(text, "%rejectmail%", rejectAddress);
    text = ReplaceAll(text, "%owner%", OwnerOf(target)) + AttachmentNote;
    // A plain reply goes to the accept address, a reply to all reaches the
    // reject address as well.
    auto address = [&](CAttachmentComposer& c) {
        c.SetFrom(acceptAddress);
        c.SetReplyTo(acceptAddress);
        c.SetTo(rejectAddress);
    };
    std::string envelope = admin.empty() ? GetBounceAddress() : admin;
    return DeliverWithHeldMessage(context, address, OrDefault(notice.subject, "mail signature notify"), text,
                                  envelope, target, header, msg, "bounce", info)
        .value_or(DeliveryResult::Deferred);
}

SignatureReply HandleSignatureReply(const std::string& recipient, const QueueStatus& reply,
                                    const fs::path& header, const fs::path& msg) {
    std::optional<ReplyAddress> address = ParseReplyAddress(recipient);
    if (!address)
        return SignatureReply::None;
    std::optional<fs::path> status = SafeJoin(GetQueueFolder() / "status", address->queueId);
    std::error_code error;
    if (!status || !fs::is_regular_file(*status, error))
        return SignatureReply::None;
    CHeldMessage held(*status);
    if (!held.Claimed())
        return SignatureReply::Busy;
    if (!held.Load())
        return SignatureReply::None;
    if (held.Token().empty() || !ConstantTimeEqual(held.Token(), address->token)) {
        WriteLog(QueueLog, "no decision on message[%s]: the reply address is not valid",
                 address->queueId.c_str());
        return SignatureReply::None;
    }
    if (!IsSideManager(held.Status(), reply, address->remoteSide)) {
        WriteLog(QueueLog, "no decision on message[%s]: %s is not its manager", address->queueId.c_str(),
                 reply.mailfrom.c_str());
        return SignatureReply::None;
    }
    bool done = address->accept ? !held.Decide(address->remoteSide, RecipientState::Signed) || held.Save()
                                : RejectHeldMessage(held, *address, header, msg);
    return done ? SignatureReply::Decided : SignatureReply::None;
}

std::string ExtractManagerComment(const std::string& replyText) {
    MimeTopLevel top;
    if (!ReadMimeTopLevel(replyText, top) || !top.multipart || top.parts.empty())
        return {};
    const std::string& text = top.parts.front().content;
    size_t start = text.find(StartComment);
    if (start == std::string::npos)
        return {};
    start += std::char_traits<char>::length(StartComment);
    size_t end = text.find(EndComment, start);
    if (end == std::string::npos || end == start)
        return {};
    return text.substr(start, end - start);
}

namespace {
// Tells the sender the message (attached) was not accepted, with the
// manager's comment; true when it was handed to delivery.
bool SendRejectionMail(const std::string& sender, const std::string& owner, const std::string& comment,
                       const fs::path& heldHeader, const fs::path& heldMsg) {
    std::string bounce = GetBounceAddress();
    std::string recipient = sender.empty() ? bounce : CompleteAddress(sender, GetPrimaryDomain());
    std::string envelope = bounce.empty() ? NullSender : bounce;
    std::string from = bounce.empty() ? "postmaster" : bounce;
    MailTemplate rejection = GetSystemSettings().mailTemplates.signreject;
    std::string text = ReplaceAll(OrDefault(rejection.content, DefaultRejection), "%owner%", owner);
    if (!comment.empty())
        text += CommentNote + comment;
    text += AttachmentNote;
    auto address = [&](CAttachmentComposer& c) {
        c.SetFrom(from);
        c.SetTo(sender);
    };
    std::string scratch;
    // Sent while the reply's own delivery is taken: the held message's
    // decision is on disk already and is never taken twice.
    return DeliverWithHeldMessage(DeliveryContext::Immediate(), address,
                                  OrDefault(rejection.subject, "mail signature reject"), text, envelope,
                                  recipient, heldHeader, heldMsg, "todo", scratch)
        .has_value();
}
} // namespace
