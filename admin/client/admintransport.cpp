#include "admin/client/admintransport.h"

#include <atomic>

#include "admin/client/adminsocket.h"
#include "common/strutil.h"
#include "common/stringexception.h"
#include "common/xmldoc.h"
#include "platform/registry.h"

namespace {

IAdminRequestHost* g_host = nullptr;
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

bool HasAdminRequestResponder() {
    return static_cast<bool>(Responder());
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

AdminExchange ExchangeAdminRequest(const std::string& host, int port, const std::string& envelope,
                                   const std::string& knownFingerprint) {
    AdminExchange result;
    CAdminSocket socket;
    socket.SetTimeouts(g_connectTimeout, g_ioTimeout);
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
        if (result.trust == AdminTrust::Changed) {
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
    if (Responder()) {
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
    owner->BeginRequest();
    AdminExchange exchange;
    std::string known = KnownAdminFingerprint(target.host, target.port);
    owner->RunBlocking([&] { exchange = ExchangeAdminRequest(target.host, target.port, envelope, known); });
    if (exchange.trust == AdminTrust::Changed &&
        owner->AcceptChangedCertificate(target.host, target.port, exchange.fingerprint)) {
        known = exchange.fingerprint;
        owner->RunBlocking(
            [&] { exchange = ExchangeAdminRequest(target.host, target.port, envelope, known); });
    }
    if (exchange.trust == AdminTrust::FirstUse ||
        (exchange.trust == AdminTrust::Pinned &&
         exchange.fingerprint != KnownAdminFingerprint(target.host, target.port)))
        RememberAdminFingerprint(target.host, target.port, exchange.fingerprint);
    owner->EndRequest();
    return exchange.reply;
}
