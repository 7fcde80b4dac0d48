// The service tests at the end of a setup, and what they do about another
// program holding a port of the server.
#include <arpa/inet.h>
#include <ldap.h>
#include <netdb.h>

#include "common/stringexception.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "common/tcpsocket.h"
#include "initializers/portconflict.h"
#include "initializers/setupsequence.h"
#include "initializers/wizardstores.h"

namespace {

const char* const CrLf = "\r\n";

// The IPv4 address of a dotted address or a name; false when there is none.
bool ResolveIPv4(const std::string& host, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    if (IsDottedIPv4(host))
        return inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    out.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

std::string DottedAddress(const std::string& host) {
    sockaddr_in address;
    char text[INET_ADDRSTRLEN] = "";
    if (ResolveIPv4(host, address))
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// Whether anything accepts connections at the address: a port that answers
// with a stranger's greeting is a conflict, a closed one is not.
bool Accepts(const std::string& host, int port) {
    sockaddr_in target;
    if (!ResolveIPv4(host, target))
        return false;
    target.sin_port = htons(static_cast<uint16_t>(port));
    CTcpSocket socket;
    try {
        socket.Create(SOCK_STREAM, 10, false);
        socket.Connect(target);
        socket.CloseQuietly();
        return true;
    } catch (const CStringException&) {
        socket.CloseQuietly();
        return false;
    }
}

} // namespace

bool GreetingNamesServer(const std::string& greeting, const WizardSettings& settings) {
    return (!settings.systemName.empty() && greeting.find(settings.systemName) != std::string::npos) ||
           (!settings.serviceBanner.empty() && greeting.find(settings.serviceBanner) != std::string::npos);
}

bool ProbeService(const std::string& name, const std::string& host, int port, bool tls,
                  const WizardSettings& settings, int timeoutSeconds) {
    sockaddr_in target;
    if (!ResolveIPv4(host, target))
        return false;
    target.sin_port = htons(static_cast<uint16_t>(port));
    CTcpSocket socket;
    try {
        socket.Create(SOCK_STREAM, timeoutSeconds, tls);
        if (tls)
            socket.InitSsl(true); // sends nothing secret: the certificate is not checked
        socket.Connect(target);
        std::string lower = ToLower(name);
        if (lower != "smtp" && lower != "pop3") {
            socket.Close();
            return true;
        }
        char buffer[4096];
        int n = socket.Receive(buffer, sizeof buffer);
        bool named = n > 0 && GreetingNamesServer(std::string(buffer, static_cast<size_t>(n)), settings);
        socket.Send("QUIT\r\n", 6);
        socket.Close();
        return named;
    } catch (const CStringException&) {
        socket.CloseQuietly();
        return false;
    }
}

LdapBindResult CheckLdapRootBind(const std::string& host, int port) {
    LdapSettings info;
    if (!ReadLdapInfo(info))
        return LdapBindResult::Failed;
    std::string address = DottedAddress(host);
    if (address.empty())
        return LdapBindResult::Failed;
    LDAP* ld = nullptr;
    std::string uri = "ldap://" + address + ":" + std::to_string(port);
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS || !ld)
        return LdapBindResult::Failed;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    timeval limit{10, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
    berval password{static_cast<ber_len_t>(info.rootpwd.size()), info.rootpwd.data()};
    int rc =
        ldap_sasl_bind_s(ld, info.rootdn.c_str(), LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    if (rc == LDAP_SUCCESS)
        return LdapBindResult::Bound;
    return rc == LDAP_INVALID_CREDENTIALS ? LdapBindResult::WrongPassword : LdapBindResult::Failed;
}

void CSetupSequence::ServiceAddress(const char* name, const std::string& wildcardHost, int defaultPort,
                                    std::string& host, int& port) {
    ServiceSettings service;
    if (!ReadServiceSettings(name, service))
        Append(Text(MsgServiceConfigError) + CrLf);
    host = service.bindip.empty() || service.bindip == "0.0.0.0" ? wildcardHost : service.bindip;
    port = service.port != 0 ? service.port : defaultPort;
}

bool CSetupSequence::ReportPortHolder(int port, const std::string& host, PortHolder& holder,
                                      std::string& who) {
    holder = FindPortHolder(port, DottedAddress(host));
    who = DescribePortHolder(holder);
    Append(
        FormatMessage(Text(holder.ours ? MsgPortHeldByServer : MsgPortHeldBy), {std::to_string(port), who}) +
        CrLf);
    return !holder.ours;
}

void CSetupSequence::Closing(bool connected, const char* label) {
    Append(FormatMessage(Text(connected ? MsgConnected : MsgConnectFailed), {label}) + CrLf + CrLf);
}

void CSetupSequence::TestSmtpService() {
    std::string host;
    int port = 0;
    ServiceAddress("smtp", m_settings.localAddress, 25, host, port);
    std::string lines = FormatMessage(Text(MsgSmtpServer), {host}) + CrLf +
                        FormatMessage(Text(MsgSmtpPort), {std::to_string(port)}) + CrLf +
                        Text(m_input.smtpAuth && m_smtpOutcome == 0 ? MsgSmtpAuthOn : MsgSmtpAuthOff) + CrLf;
    AppendSummary(lines);
    Append(lines);
    bool connected = ProbeService("smtp", host, port, false, m_settings);
    if (!connected && Accepts(host, port)) {
        PortHolder holder;
        std::string who;
        // Only a system service can be stopped for good, and only on the user's word.
        if (ReportPortHolder(port, host, holder, who) && !holder.unit.empty() &&
            m_host.Ask(FormatMessage(Text(MsgStopSmtpQuestion), {who}))) {
            bool stopped = StopAndDisableUnit(holder.unit);
            Append(FormatMessage(Text(stopped ? MsgSmtpStopped : MsgSmtpStopFailed), {holder.unit}) + CrLf);
            Append(FormatMessage(Text(MsgUndoStop), {holder.unit}) + CrLf);
        }
    }
    Closing(connected, "SMTP");
}

void CSetupSequence::TestPop3Service() {
    std::string host;
    int port = 0;
    ServiceAddress("pop3", m_settings.localAddress, 110, host, port);
    std::string lines = FormatMessage(Text(MsgPop3Server), {host}) + CrLf +
                        FormatMessage(Text(MsgPop3Port), {std::to_string(port)}) + CrLf;
    if (m_mailboxOutcome == 0 || m_mailboxOutcome == 1)
        // The password was typed by the user; it is never written out.
        lines += FormatMessage(Text(MsgPop3User), {m_pop3User}) + CrLf +
                 FormatMessage(Text(MsgPop3Password), {"********"}) + CrLf;
    AppendSummary(lines);
    Append(lines);
    Closing(ProbeService("pop3", host, port, false, m_settings), "POP3");
}

void CSetupSequence::TestAdminService() {
    std::string host;
    int port = 0;
    ServiceAddress("admin", m_settings.localAddress, 6000, host, port);
    Append(FormatMessage(Text(MsgAdminServer), {host}) + CrLf +
           FormatMessage(Text(MsgAdminPort), {std::to_string(port)}) + CrLf);
    Closing(ProbeService("admin", host, port, true, m_settings), "ADMIN");
}

void CSetupSequence::TestHttpService() {
    std::string host;
    int port = 0;
    ServiceAddress("http", m_settings.localAddress, 6080, host, port);
    std::string line = FormatMessage(Text(MsgWebmailUrl), {host, std::to_string(port)}) + CrLf;
    AppendSummary(line);
    Append(line);
    Closing(ProbeService("http", host, port, false, m_settings), "HTTP");
}

void CSetupSequence::TestLdapService() {
    std::string host;
    int port = 0;
    ServiceAddress("ldap", "localhost", 389, host, port);
    Append(FormatMessage(Text(MsgLdapServer), {host}) + CrLf +
           FormatMessage(Text(MsgLdapPort), {std::to_string(port)}) + CrLf);
    // Success is a directory that takes the server's root account: a refused
    // password or another program on the port is no working directory.
    bool usable = false;
    if (ProbeService("ldap", host, port, false, m_settings)) {
        LdapBindResult bind = CheckLdapRootBind(host, port);
        usable = bind == LdapBindResult::Bound;
        if (bind == LdapBindResult::WrongPassword) {
            Append(Text(MsgLdapWrongPassword) + CrLf);
        } else if (bind == LdapBindResult::Failed) {
            PortHolder holder;
            std::string who;
            if (ReportPortHolder(port, host, holder, who) &&
                m_host.Ask(FormatMessage(Text(MsgMoveLdapQuestion), {who})) && SetLdapServicePort())
                Append(Text(MsgLdapPortMoved) + CrLf);
        }
    }
    Closing(usable, "LDAP");
}
