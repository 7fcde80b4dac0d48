#include "server/queue/servermail/systemmail.h"

#include <mutex>

#include "common/accounts/domainconfig.h"
#include "common/branding.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/quotedprintable.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "server/foundation/logging.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serverstate.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuetext.h"
#include "server/queue/store/queuewriter.h"

namespace {

const char* const CopyMarker = "\r\n\r\n--- Below this line is a copy of the message.\r\n\r\n";
const char* const NoDetail = "not get detail error information";
const char* const DefaultWarning =
    "Hi. This is the smtp delivery program\r\nI wasn't able to deliver the message. \r\n";

std::mutex g_writerLock;
SystemMailQueueWriter g_writer;

enum class Kind { Bounce, Warning, Report };

struct Addressing {
    std::string recipient;
    std::string envelope;
    std::string from;
};

std::string OrDefault(const std::string& value, const char* fallback) {
    return value.empty() ? fallback : value;
}

Addressing Address(const std::string& target, Kind kind, const std::string& fromArgument,
                   const std::string& bounceAddress) {
    Addressing a;
    std::string admin;
    std::string primary = GetPrimaryDomain();
    if (target.empty() && kind != Kind::Report) {
        a.recipient = bounceAddress;
    } else if (auto at = target.find('@'); at != std::string::npos) {
        a.recipient = target;
        admin = GetDomainAdminMailbox(target.substr(at + 1));
    } else if (!primary.empty()) {
        a.recipient = target + "@" + primary;
        admin = GetDomainAdminMailbox(primary);
    } else {
        a.recipient = target;
    }
    if (kind == Kind::Report && !fromArgument.empty())
        a.from = fromArgument;
    else if (kind != Kind::Report && ToLower(a.recipient) == ToLower(bounceAddress))
        a.from = "postmaster";
    else if (!admin.empty())
        a.from = admin;
    else if (!bounceAddress.empty())
        a.from = bounceAddress;
    else
        a.from = "postmaster";
    // Notices about failed mail carry the null reverse path, so that a
    // notice that fails in turn is never answered by another one.
    a.envelope = kind != Kind::Report || a.from == "postmaster" ? NullSender : a.from;
    return a;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// The header block and the wire body of one plain-text mail.
void Compose(const Addressing& a, const std::string& subject, const std::string& text, std::string& header,
             std::string& body) {
    bool ascii = IsAscii(text);
    header = "From: " + a.from + "\r\n" + "To: " + a.recipient + "\r\n" + "Date: " + GetRfc822Date() +
             "\r\n" + "Subject: =?utf-8?B?" + EncodeBase64(subject) + "?=\r\n" + "MIME-Version: 1.0\r\n" +
             "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\n" +
             "Content-Transfer-Encoding: " + (ascii ? "7bit" : "quoted-printable") + "\r\n\r\n";
    body = StuffWireText(ascii ? text : EncodeQuotedPrintable(text));
}

bool Queue(const Addressing& a, const std::string& header, const std::string& body,
           const DeliveryContext& context) {
    SystemMailQueueWriter writer;
    {
        std::lock_guard lock(g_writerLock);
        writer = g_writer;
    }
    if (writer)
        return writer(a.envelope, a.recipient, header, body);
    QueueMessageSource source;
    source.headerText = header;
    source.bodyBuffer = body;
    QueueEnvelope envelope;
    envelope.mailFrom = a.envelope == NullSender ? "" : a.envelope;
    // Marked as the server's own: a scanner that fails does not hold it.
    envelope.authenticated = true;
    envelope.authUser = NullSender;
    envelope.recipients = {a.recipient};
    std::string queueId;
    return StoreInQueue(GetQueueFolder(), source, header.size() + body.size(), envelope, IsLocalAddress,
                        queueId, context);
}

struct NoticeSettings {
    std::string bounceAddress;
    MailTemplateSettings templates;
};

NoticeSettings ReadNoticeSettings() {
    NoticeSettings s;
    CSystemConfig system;
    DeliverySettings delivery;
    system.GetDeliverySettings(delivery);
    s.bounceAddress = delivery.bouncemailaddress;
    system.GetMailTemplates(s.templates);
    return s;
}

// Counts the notice; false when it is addressed to nobody and is dropped.
bool CountAndCheck(const Addressing& a, const char* code) {
    ChangeQueueStatistics([](QueueStatistics& queue, DeliveryStatistics&) { ++queue.bouncemailtotal; });
    if (a.recipient == NullSender || a.recipient.empty()) {
        WriteLog(QueueLog, "triple bounce: discard it. (%s)", code);
        return false;
    }
    return true;
}

} // namespace

void SetSystemMailQueueWriter(SystemMailQueueWriter writer) {
    std::lock_guard lock(g_writerLock);
    g_writer = std::move(writer);
}

std::string GetBounceAddress() {
    std::string address = GetServerNames().bounceMailAddress;
    if (address.empty()) {
        std::string primary = GetPrimaryDomain();
        if (!primary.empty())
            address = "postmaster@" + primary;
    }
    return address;
}

std::string GetDomainAdminMailbox(const std::string& domain) {
    if (domain.empty())
        return {};
    CDomainConfig domains;
    DomainRecord record;
    if (!domains.GetDomain(domain, record))
        return {};
    return record.adminmailbox;
}

bool IsServerNotice(const QueueStatus& status) {
    return status.authed == 1 && status.authuser == NullSender;
}

bool SendBounceMail(const std::string& sender, const std::string& failure, const std::string& headerFile,
                    const std::string& /*msgFile*/, const DeliveryContext& context) {
    NoticeSettings settings = ReadNoticeSettings();
    Addressing a = Address(sender, Kind::Bounce, {}, settings.bounceAddress);
    if (!CountAndCheck(a, "#5.0.1"))
        return true;
    std::string text =
        OrDefault(settings.templates.bounce.content,
                  "Hi. This is the smtp delivery program.\r\nI'm afraid I wasn't able to deliver "
                  "your message to the following addresses.\r\nThis is a permanent error; I've "
                  "given up. Sorry it didn't work out.\r\n") +
        "\r\n\r\n" + OrDefault(failure, NoDetail) + CopyMarker + ReadFileText(headerFile);
    std::string header, body;
    Compose(a, OrDefault(settings.templates.bounce.subject, "failure notice"), text, header, body);
    return Queue(a, header, body, context);
}

bool SendWarningMail(const std::string& recipient, const std::string& note, const std::string& detail,
                     const std::string& copyFile, const std::string& kind, const DeliveryContext& context) {
    NoticeSettings settings = ReadNoticeSettings();
    Addressing a = Address(recipient, Kind::Warning, {}, settings.bounceAddress);
    if (!CountAndCheck(a, "#6.0.1"))
        return true;
    bool filter = ToLower(kind) == "filter";
    const MailTemplate& t = filter ? settings.templates.filterwarning : settings.templates.viruswarning;
    std::string text = OrDefault(t.content, DefaultWarning);
    if (!note.empty())
        text += "\r\n" + note;
    text += "\r\n\r\n" + OrDefault(detail, NoDetail) + CopyMarker + ReadFileText(copyFile);
    std::string header, body;
    Compose(a, OrDefault(t.subject, filter ? "filter warning mail" : "virus warning"), text, header, body);
    return Queue(a, header, body, context);
}

bool SendReportMail(const std::string& recipient, const std::string& subject, const std::string& body,
                    const std::string& from, const DeliveryContext& context) {
    NoticeSettings settings = ReadNoticeSettings();
    Addressing a = Address(recipient, Kind::Report, from, settings.bounceAddress);
    std::string header, wireBody;
    Compose(a, subject.empty() ? ServerBranding().systemname + " Report Mail" : subject, body, header,
            wireBody);
    return Queue(a, header, wireBody, context);
}

bool SendWelcomeMail(const std::string& address, const std::string& from) {
    NoticeSettings settings = ReadNoticeSettings();
    std::string user = address.substr(0, address.find('@'));
    std::string content = OrDefault(settings.templates.congratulation.content,
                                    "Hi, %user%:\r\nWelcome to use the mail system!\r\n");
    content = ReplaceAll(ReplaceAll(content, "%user%", user), "%mail%", address);
    return SendReportMail(address, OrDefault(settings.templates.congratulation.subject, "Welcome"), content,
                          from, DeliveryContext::Immediate());
}
