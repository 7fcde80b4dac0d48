#include "admin/client/admintransport.h"

#include <atomic>
#include <memory>

#include "admin/client/adminsocket.h"
#include "common/strutil.h"
#include "common/stringexception.h"
#include "common/xmldoc.h"
#include "platform/registry.h"

namespace {

IAdminRequestHost* g_host = nullptr;
// Of the user-interface thread, where SendAdminRequest runs.
AdminSendOutcome g_outcome = AdminSendOutcome::Replied;
std::atomic<int> g_connectTimeout{20};
std::atomic<int> g_ioTimeout{120};

// A reply larger than this is cut: a hostile or broken server cannot fill the memory.
constexpr size_t kMaxReply = 256u << 20;
constexpr const char* kLoginMarker = "<command>100</command>";
constexpr const char* kCertificateKey = "SOFTWARE\\Zanth Quorvel\\Admin\\Certificates";

std::string TrustName(const std::string& host, int port) {
    return ToLower(host) + ":" + std::to_string(port);
}

} // namespace

namespace {
AdminRequestResponder& Responder() {
    static AdminRequestResponder responder;
    return responder;
}
} // namespace

void SetAdminRequestResponder(AdminRequestResponder responder) {
    Responder() = std::move(responder);
}

void SetAdminRequestHost(IAdminRequestHost* host) {
    g_host = host;
}

IAdminRequestHost* GetAdminRequestHost() {
    return g_host;
}

void SetAdminTimeouts(int connectSeconds, int ioSeconds) {
    g_connectTimeout = connectSeconds;
    g_ioTimeout = ioSeconds;
}

std::string BuildAdminEnvelope(const std::string& request, const std::string& cryptKey) {
    CXmlDoc doc;
    doc.SetDoc(request);
    doc.ResetPos();
    if (doc.FindElem("protocol")) {
        if (!cryptKey.empty())
            doc.InsertChildElem("cryptkey", cryptKey);
        return doc.GetDoc();
    }
    std::string text = "<protocol>\r\n" + request;
    if (!cryptKey.empty())
        text += "<cryptkey>" + EscapeXmlValue(cryptKey, false) + "</cryptkey>\r\n";
    return text + "</protocol>\r\n";
}

std::string KnownAdminFingerprint(const std::string& host, int port) {
    using namespace platform;
    return QueryRegistryValue(RegistryHive::CurrentUser, kCertificateKey, TrustName(host, port)).value_or("");
}

void RememberAdminFingerprint(const std::string& host, int port, const std::string& fingerprint) {
    using namespace platform;
    CreateRegistryKey(RegistryHive::CurrentUser, kCertificateKey);
    SetRegistryValue(RegistryHive::CurrentUser, kCertificateKey, TrustName(host, port), fingerprint);
}

void RememberActiveServerFingerprint(const std::string& fingerprint) {
    IAdminRequestHost* owner = GetAdminRequestHost();
    const std::optional<AdminConnection> target = owner ? owner->ActiveConnection() : std::nullopt;
    if (target && !target->host.empty() && !fingerprint.empty())
        RememberAdminFingerprint(target->host, target->port, fingerprint);
}

AdminExchange ExchangeAdminRequest(const std::string& host, int port, const std::string& envelope,
                                   const std::string& knownFingerprint) {
    return ExchangeAdminRequest(host, port, envelope, knownFingerprint, AdminExchangeOptions{});
}

AdminExchange ExchangeAdminRequest(const std::string& host, int port, const std::string& envelope,
                                   const std::string& knownFingerprint, const AdminExchangeOptions& options) {
    AdminExchange result;
    CAdminSocket socket;
    socket.SetTimeouts(options.connectSeconds > 0 ? options.connectSeconds : g_connectTimeout.load(),
                       options.ioSeconds > 0 ? options.ioSeconds : g_ioTimeout.load());
    socket.SetCancelFlag(options.cancel);
    try {
        socket.Connect(host, port, true);
        result.fingerprint = socket.PeerFingerprint();
        if (socket.PeerVerified())
            result.trust = AdminTrust::Verified;
        else if (knownFingerprint.empty())
            result.trust = AdminTrust::FirstUse;
        else if (knownFingerprint == result.fingerprint)
            result.trust = AdminTrust::Pinned;
        else
            result.trust = AdminTrust::Changed;
        if (result.trust == AdminTrust::Changed ||
            (result.trust == AdminTrust::FirstUse && !options.sendOnFirstUse)) {
            socket.CloseQuietly();
            return result;
        }
        socket.Send(envelope);
        // The server closes after its one reply; reading to the close keeps a content that
        // holds "</protocol>" (a log line) whole.
        std::string buffer(10240, '\0');
        while (int got = socket.Receive(buffer.data(), static_cast<int>(buffer.size()))) {
            result.reply.append(buffer.data(), static_cast<size_t>(got));
            if (result.reply.size() > kMaxReply) {
                result.reply.resize(kMaxReply);
                break;
            }
        }
        socket.Close();
    } catch (const CStringException& e) {
        result.error = e.what();
        socket.CloseQuietly();
        if (result.trust == AdminTrust::Changed)
            result.trust = AdminTrust::Failed;
    }
    return result;
}

std::string SendAdminRequest(const std::string& request, const std::optional<std::string>& host, int port,
                             const std::optional<std::string>& cryptKey) {
    IAdminRequestHost* owner = g_host;
    g_outcome = AdminSendOutcome::NotSent;
    if (Responder()) {
        g_outcome = AdminSendOutcome::Replied;
        if (owner)
            owner->BeginRequest();
        std::string reply = Responder()(request);
        if (owner)
            owner->EndRequest();
        return reply;
    }
    if (!owner)
        return {};
    AdminConnection target;
    if (request.find(kLoginMarker) != std::string::npos) {
        target.host = host.value_or("");
        target.cryptKey = cryptKey.value_or("");
        target.port = port;
    } else {
        std::optional<AdminConnection> active = owner->ActiveConnection();
        if (!active && (!host || !cryptKey))
            return {};
        target.host = host ? *host : active->host;
        target.cryptKey = cryptKey ? *cryptKey : active->cryptKey;
        target.port = port != 0 ? port : (active ? active->port : 0);
        if (target.cryptKey.empty())
            return {};
    }
    if (target.port == 0)
        target.port = kDefaultAdminPort;
    TrimString(target.host, TrimBoth, " \t\r\n");
    if (target.host.empty()) {
        owner->ShowServerUnavailable();
        return {};
    }

    const std::string envelope = BuildAdminEnvelope(request, target.cryptKey);
    g_outcome = AdminSendOutcome::NoAnswer;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    AdminExchangeOptions options;
    options.cancel = cancel.get();
    options.sendOnFirstUse = !owner->AsksAboutNewCertificates();
    const auto run = [&](const std::string& known) {
        AdminExchange exchange;
        owner->RunCancellable(
            [&] { exchange = ExchangeAdminRequest(target.host, target.port, envelope, known, options); },
            [cancel] { *cancel = true; });
        return exchange;
    };
    owner->BeginRequest();
    std::string known = KnownAdminFingerprint(target.host, target.port);
    AdminExchange exchange = run(known);
    // The questions are asked with the busy look off; nothing was sent before the answer.
    const auto ask = [&](bool (IAdminRequestHost::*question)(const std::string&, int, const std::string&)) {
        owner->EndRequest();
        const bool trusted = (owner->*question)(target.host, target.port, exchange.fingerprint);
        owner->BeginRequest();
        if (trusted) {
            known = exchange.fingerprint;
            exchange = run(known);
        }
        return trusted;
    };
    bool trusted = true;
    if (exchange.trust == AdminTrust::FirstUse && !options.sendOnFirstUse && exchange.error.empty() &&
        !*cancel)
        trusted = ask(&IAdminRequestHost::AcceptNewCertificate);
    else if (exchange.trust == AdminTrust::Changed && !*cancel)
        trusted = ask(&IAdminRequestHost::AcceptChangedCertificate);
    if (!trusted) {
        owner->EndRequest();
        g_outcome = AdminSendOutcome::CertificateRefused;
        return {};
    }
    if (exchange.error.empty() &&
        (exchange.trust == AdminTrust::Pinned || exchange.trust == AdminTrust::FirstUse) &&
        exchange.fingerprint != KnownAdminFingerprint(target.host, target.port))
        RememberAdminFingerprint(target.host, target.port, exchange.fingerprint);
    owner->EndRequest();
    if (*cancel)
        g_outcome = AdminSendOutcome::Cancelled;
    else if (!exchange.reply.empty())
        g_outcome = AdminSendOutcome::Replied;
    return exchange.reply;
}

AdminSendOutcome LastAdminSendOutcome() {
    return g_outcome;
}
