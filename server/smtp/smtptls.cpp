// STARTTLS on the plain service.
#include "server/smtp/smtpshared.h"

bool CSmtpSession::OnStartTls() {
    if (m_tlsStarted || IsSsl()) {
        SendResponse("503 TLS already active\r\n");
        LogText("STARTTLS refused, TLS already active");
        return true;
    }
    auto [certificate, key] =
        WithSmtpShared([](SmtpSharedState& s) { return std::make_pair(s.certificateFile, s.keyFile); });
    switch (StartTls(certificate, key, "454 TLS/SSL not available\r\n", "220 ready for TLS/SSL\r\n")) {
    case TlsSwitch::Started:
        break;
    case TlsSwitch::Unavailable:
        // The client may go on without it (RFC 3207).
        return true;
    case TlsSwitch::Failed:
        // Nothing can be said over a broken handshake.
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
