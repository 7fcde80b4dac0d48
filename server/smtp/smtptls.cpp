// STARTTLS on the plain service.
#include "common/stringexception.h"
#include "server/smtp/smtpshared.h"

bool CSmtpSession::OnStartTls() {
    if (m_tlsStarted || IsSsl()) {
        SendResponse("503 TLS already active\r\n");
        LogText("STARTTLS refused, TLS already active");
        return true;
    }
    auto [certificate, key] =
        WithSmtpShared([](SmtpSharedState& s) { return std::make_pair(s.certificateFile, s.keyFile); });
    auto unavailable = [this] {
        SendResponse("454 TLS/SSL not available\r\n");
        LogText("aborting TLS/SSL negotiations, unable to load certificate file");
        return false;
    };
    if (certificate.empty() || key.empty())
        return unavailable();
    try {
        InitSsl(false, certificate.c_str(), key.c_str());
    } catch (const CStringException&) {
        return unavailable();
    }
    // Goes out in plain text: the TLS connection is made by the handshake below.
    SendResponse("220 ready for TLS/SSL\r\n");
    LogText("start TLS/SSL connection");
    // Nothing sent before the handshake may count as sent over TLS.
    DiscardInput();
    try {
        SslAccept();
    } catch (const CStringException&) {
        LogText("aborting TLS/SSL connection, unable to finish TLS/SSL accept");
        return false;
    }
    m_tlsStarted = true;
    // The client starts afresh over TLS: greeting name, envelope and login.
    m_state = 0;
    m_heloName.clear();
    m_mailFrom.clear();
    m_recipients.clear();
    m_recipientCount = 0;
    m_addressBuffer.clear();
    m_spfResult = 0;
    m_isExemptSender = false;
    m_isAuthenticated = false;
    m_authUser.clear();
    m_sendControl = false;
    m_allowAllDomain = 0;
    m_extDomains.clear();
    m_sendMaxMsgSize = 0;
    return true;
}
