#include "server/sms/smsgateway.h"

#include <sys/socket.h>
#include <unistd.h>

#include "common/strutil.h"
#include "server/sms/vexoqueue.h"
#include "tests/server/sms/gatewayserver.h"
#include "tests/server/sms/smsfixture.h"

namespace {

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
