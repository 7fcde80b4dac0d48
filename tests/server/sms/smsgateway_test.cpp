#include "server/sms/smsgateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/strutil.h"
#include "server/sms/vexoqueue.h"
#include "tests/server/queue/testcert.h"
#include "tests/server/sms/smsfixture.h"

namespace {

// An HTTP server on loopback that keeps the one request it is sent and
// answers it with the given status line; with TLS it only tries the
// handshake.
class GatewayServer {
  public:
    explicit GatewayServer(std::string status, bool tls = false) : m_status(std::move(status)), m_tls(tls) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~GatewayServer() {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    // The request as it arrived; "" until one did.
    std::string Request() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_request;
    }
    bool HandshakeTried() {
        Request();
        return m_handshakeTried;
    }

  private:
    void Serve() {
        int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            return;
        if (m_tls) {
            const TestCertificate& cert = TestCertificate::Get();
            SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(ctx, cert.certFile.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM);
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, client);
            m_handshakeTried = true;
            if (SSL_accept(ssl) == 1)
                m_request = "handshake completed";
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            ::close(client);
            return;
        }
        std::string text;
        char buffer[4096];
        size_t wanted = std::string::npos;
        while (wanted == std::string::npos || text.size() < wanted) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                size_t length = 0;
                std::string head = ToLower(text.substr(0, end));
                size_t field = head.find("content-length:");
                if (field != std::string::npos)
                    length = std::strtoul(head.c_str() + field + 15, nullptr, 10);
                wanted = end + 4 + length;
            }
        }
        m_request = text;
        std::string reply = m_status + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    std::string m_status;
    bool m_tls;
    int m_listen = -1;
    int m_port = 0;
    std::string m_request;
    bool m_handshakeTried = false;
    std::thread m_thread;
};

const char* const PostTemplate = "POST /send?to=#sendto# HTTP/1.1\r\n"
                                 "Host: gateway.test\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: #length#\r\n"
                                 "\r\n"
                                 "user=#user#&pass=#passwd#&msg=#msg#";

class SmsGatewayTest : public SmsTest {};

TEST_F(SmsGatewayTest, UrlEncoding) {
    struct Case {
        std::string text;
        const char* encoded;
    } cases[] = {
        {"abcXYZ019", "abcXYZ019"},
        {"a b", "a+b"},
        {"x.y", "x%2Ey"},
        {"&=%+#/", "%26%3D%25%2B%23%2F"},
        // The byte after a lead byte is always percent-encoded.
        {"\xB0"
         "a",
         "%B0%61"},
        {"\xC3\xA9"
         "a",
         "%C3%A9a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoded, UrlEncode(c.text)) << c.text;
    EXPECT_EQ('F', HexDigitUpper(0x3F));
}

TEST_F(SmsGatewayTest, FilledTemplateReachesTheGateway) {
    Write("sms/acme.tpl", PostTemplate);
    GatewayServer server("HTTP/1.1 200 OK");
    ASSERT_TRUE(SendSmsByHttpGateway("acme", "127.0.0.1", server.Port(), "+49 151", "me&you", "p@ss word",
                                     "Hello world. 100%"));
    std::string request = server.Request();
    const std::string body = "user=me%26you&pass=p%40ss+word&msg=Hello+world%2E+100%25";
    EXPECT_EQ(0u, request.find("POST /send?to=%2B49+151 HTTP/1.1\r\n")) << request;
    EXPECT_NE(std::string::npos, request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"))
        << request;
    EXPECT_NE(std::string::npos, request.find("\r\nHost: gateway.test\r\n")) << request;
    EXPECT_EQ(body, request.substr(request.find("\r\n\r\n") + 4));
}

TEST_F(SmsGatewayTest, SuccessNeedsATwoHundredStatus) {
    Write("sms/acme.tpl", "GET /send?msg=#msg#&len=#length# HTTP/1.0\r\nHost: x\r\n\r\n");
    {
        GatewayServer server("HTTP/1.1 500 Internal Server Error");
        EXPECT_FALSE(SendSmsByHttpGateway("acme", "127.0.0.1", server.Port(), "1", "u", "p", "m"));
        EXPECT_EQ(0u, server.Request().find("GET /send?msg=m&len=0 HTTP/1.0\r\n"));
    }
    {
        GatewayServer server("HTTP/1.0 204 No Content");
        EXPECT_TRUE(SendSmsByHttpGateway("acme", "127.0.0.1", server.Port(), "1", "u", "p", "m"));
    }
    // No template, or one outside the sms folder: nothing is sent.
    int closedPort = 0;
    {
        GatewayServer server("HTTP/1.1 200 OK");
        closedPort = server.Port();
        EXPECT_FALSE(SendSmsByHttpGateway("missing", "127.0.0.1", server.Port(), "1", "u", "p", "m"));
        EXPECT_FALSE(SendSmsByHttpGateway("../sms/acme", "127.0.0.1", server.Port(), "1", "u", "p", "m"));
        EXPECT_TRUE(SendSmsByHttpGateway("acme", "127.0.0.1", server.Port(), "1", "u", "p", "m"));
    }
    // Nobody listens any more.
    EXPECT_FALSE(SendSmsByHttpGateway("acme", "127.0.0.1", closedPort, "1", "u", "p", "m"));
}

TEST_F(SmsGatewayTest, HttpsGatewayCertificateIsVerified) {
    GatewayServer server("", true);
    Write("sms/secure.tpl",
          "POST https://127.0.0.1:" + std::to_string(server.Port()) +
              "/send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: #length#\r\n\r\nm=#msg#");
    EXPECT_FALSE(SendSmsByHttpGateway("secure", "ignored", 0, "1", "u", "p", "m"));
    EXPECT_TRUE(server.HandshakeTried());
    EXPECT_EQ("", server.Request()) << "a certificate no authority signed is refused";
}

TEST_F(SmsGatewayTest, GatewayChoiceAndCut) {
    std::vector<SmsGatewayEntry> gateways(3);
    gateways[0].isp = "de";
    gateways[0].servicefor = "49;43";
    gateways[1].isp = "any";
    gateways[2].isp = "never";
    EXPECT_EQ("de", FindGatewayFor(gateways, "4915")->isp);
    EXPECT_EQ("de", FindGatewayFor(gateways, "4312")->isp);
    EXPECT_EQ("any", FindGatewayFor(gateways, "3312")->isp);
    gateways.erase(gateways.begin() + 1, gateways.end());
    EXPECT_EQ(nullptr, FindGatewayFor(gateways, "3312"));

    EXPECT_EQ("abcdef", CutSmsText("abcdef", 6));
    EXPECT_EQ("abc...", CutSmsText("abcdefg", 6));
    // Never half a character: the cut stops before it.
    EXPECT_EQ("ab...", CutSmsText("ab\xC3\xA9"
                                  "defg",
                                  6));
}

TEST_F(SmsGatewayTest, TestMessageByGatewayOrQueue) {
    Write("sms/acme.tpl", PostTemplate);
    GatewayServer server("HTTP/1.1 200 OK");
    WriteConfig("system.cfg",
                "<database><smssetup><active>1</active><usetype>0</usetype><mobile>4915</mobile>"
                "<item><isp>other</isp><host>127.0.0.1</host><servicefor>33</servicefor></item>"
                "<item><isp>acme</isp><host>127.0.0.1</host><port>" +
                    std::to_string(server.Port()) +
                    "</port><length>20</length><user>u</user><pass>{BASE64}c2VjcmV0</pass>"
                    "<servicefor>49</servicefor></item></smssetup></database>");
    EXPECT_EQ(0, SendTestSms());
    std::string request = server.Request();
    EXPECT_NE(std::string::npos, request.find("user=u&pass=secret&msg=It+is+a+test+mess%2E%2E%2E"))
        << request;

    WriteConfig("system.cfg",
                "<database><smssetup><active>1</active><usetype>0</usetype><mobile>3312</mobile>"
                "<item><isp>acme</isp><servicefor>49</servicefor></item></smssetup></database>");
    EXPECT_EQ(1, SendTestSms()) << "no gateway serves the number";

    WriteConfig("system.cfg",
                "<database><smssetup><active>1</active><usetype>1</usetype><mobile>4915</mobile>"
                "<modem><interface>/dev/null</interface><length>30</length></modem>"
                "</smssetup></database>");
    EXPECT_EQ(0, SendTestSms());
    std::vector<VexoQueueStatus> list;
    ListVexoQueue(list);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("4915", list[0].sendto);

    WriteConfig("system.cfg", "<other/>");
    EXPECT_EQ(-1, SendTestSms());
}

} // namespace
