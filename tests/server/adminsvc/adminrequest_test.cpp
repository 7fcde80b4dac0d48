// Whole requests through the connection's request handling, without the wire.
#include <algorithm>

#include "adminfixture.h"
#include "server/adminsvc/admindispatch.h"
#include "server/adminsvc/adminlogin.h"
#include "server/adminsvc/adminserver.h"
#include "server/adminsvc/adminsessions.h"

namespace {

const std::string InvalidResultForm =
    "<protocol>\r\n<result>The command is invalid!</result>\r\n</protocol>\r\n";
const std::string InvalidRefusal = "<protocol>\n<result>The command is invalid!</result>\n</protocol>\n";
const std::string NoSessionRefusal =
    "<protocol>\n<result>You don't login or session timeout! Please login again.</result>\n</protocol>\n";

using AdminRequestTest = AdminFixture;

} // namespace

TEST_F(AdminRequestTest, LoginChecksVersionAndPassword) {
    struct Case {
        const char* user;
        std::string password;
        const char* version;
        const char* result;
    } cases[] = {
        {"root", RootPassword, "4.50626", "success"},
        {"ROOT", RootPassword, "5", "success"},
        {"root", RootPassword, "4.5",
         "The server's version and the administration tool's version aren't match!"},
        {"root", RootPassword, "",
         "The server's version and the administration tool's version aren't match!"},
        {"root", "wrong", "4.50626", "Login failure! The username or password is error."},
        {"root", Md5Hex(RootPassword), "4.50626", "Login failure! The username or password is error."},
        {"nobody", RootPassword, "4.50626", "Login failure! The username or password is error."},
    };
    ResetAdminCounters();
    for (const Case& c : cases) {
        std::string reply = Send(
            Request("100", "", {{"username", c.user}, {"password", c.password}, {"version", c.version}}));
        EXPECT_EQ(c.result, Field(reply, "result")) << c.user << " " << c.version;
    }
    EXPECT_EQ(5u, GetAdminCounters().loginFailures);

    std::string reply =
        Send(Request("100", "", {{"username", "dadmin"}, {"password", "dpass"}, {"version", "4.50626"}}));
    EXPECT_TRUE(CAdminSessions::IsWellFormedKey(Field(reply, "cryptkey")));
    EXPECT_EQ("1", Field(reply, "usertype"));
    EXPECT_EQ("a.com;b.com", Field(reply, "adminrange"));
    EXPECT_NE(std::string::npos, reply.find("</cryptkey>\r\n<usertype>1</usertype>\n<adminrange>"));
}

TEST_F(AdminRequestTest, LoginWithALivingSessionKeepsIt) {
    std::string key = Login("root", RootPassword);
    ASSERT_FALSE(key.empty());
    std::string reply =
        Send(Request("100", key, {{"username", "root"}, {"password", RootPassword}, {"version", "5"}}));
    EXPECT_EQ("success", Field(reply, "result"));
    EXPECT_EQ("", Field(reply, "cryptkey"));
    // Another administrator presenting that key gets a session of his own.
    reply = Send(Request("100", key, {{"username", "dadmin"}, {"password", "dpass"}, {"version", "5"}}));
    EXPECT_NE("", Field(reply, "cryptkey"));
    EXPECT_NE(key, Field(reply, "cryptkey"));
}

TEST_F(AdminRequestTest, SessionChecksBeforeDispatch) {
    std::string key = Login("root", RootPassword);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(InvalidResultForm, Send(Request("12313", key))) << "a code the module does not have";
    EXPECT_EQ(NoSessionRefusal, Send(Request("10213", "0123456789abcdef0123456789abcdef")));
    EXPECT_EQ(NoSessionRefusal, Send(Request("10213", "")));
    EXPECT_EQ(NoSessionRefusal, Send(Request("10213", key), "10.1.1.1")) << "another client address";
    EXPECT_EQ(InvalidResultForm, Send(Request("12313", key))) << "the session outlives the foreign try";

    // Module and command shapes.
    EXPECT_EQ(InvalidRefusal, Send(Request("11410", key)));
    EXPECT_EQ(InvalidRefusal, Send(Request("099", key)));
    EXPECT_EQ(InvalidRefusal, Send(Request("1021", key)));
    EXPECT_EQ(InvalidRefusal, Send("<protocol><cryptkey>" + key + "</cryptkey></protocol>"));
    EXPECT_EQ(InvalidResultForm, Send(Request("10813", key))) << "108 needs code and sub-code";
    EXPECT_EQ("success", Field(Send(Request("13015", key)), "result")) << "public mailbox list";
    EXPECT_EQ("success", Field(Send(Request("1301599", key)), "result")) << "sub-code ignored";
    EXPECT_EQ("81", Field(Send(Request("12915", key)), "result")) << "directory server not running";

    // The last command and key count.
    EXPECT_EQ(
        InvalidResultForm,
        Send("<protocol><command>999</command><cryptkey>x</cryptkey><command>12313</command><cryptkey>" +
             key + "</cryptkey></protocol>"));

    EXPECT_EQ("success", Field(Send(Request("101", key)), "result"));
    EXPECT_EQ(NoSessionRefusal, Send(Request("10213", key)));
    EXPECT_EQ("Your session is time out, please login again!", Field(Send(Request("101", "")), "result"));
}

TEST_F(AdminRequestTest, DomainAdministratorsStayInTheirRange) {
    std::string key = Login("dadmin", "dpass");
    ASSERT_FALSE(key.empty());
    const std::string noRight = "You have no right to do this operation!";
    struct Case {
        const char* command;
        std::vector<std::pair<std::string, std::string>> fields;
        bool allowed;
    } cases[] = {
        {"10213", {}, false}, // services
        {"12810", {}, false}, // certificates
        {"12615", {}, false}, // administrators
        {"1041110", {{"name", "x"}, {"domain", "a.com"}}, true},
        {"1041110", {{"name", "x"}, {"domain", "B.COM"}}, true},
        {"1041110", {{"name", "x"}, {"domain", "other.com"}}, false},
        {"1041110", {{"name", "x"}}, false},                                // the primary domain
        {"1041110", {{"domain", "a.com"}, {"domain", "other.com"}}, false}, // any occurrence counts
        {"1041110", {{"name", "x"}, {"domain", "a.com"}, {"DOMAIN", "other.com"}}, false}, // in any case
        {"1041016", {{"userid", "box@a.com"}}, true},
        {"1041116", {{"userid", "box"}}, false},
        {"1041120", {}, false}, // Windows accounts
        {"1061110", {{"aliasdomain", "alias.a.com"}, {"realdomain", "a.com"}}, false},
        {"1031112", {{"domain", "a.com"}, {"modifymaindomain", "1"}}, false},
        {"1031112", {{"domain", "a.com"}, {"modifymaindomain", "0"}}, true},
        {"1191110", {{"user", "z@other.com"}, {"groupdomain", "b.com"}}, true},
        {"12414", {{"username", "dadmin"}}, true},
        {"12414", {{"UserName", "root"}}, false},
        {"13010", {{"name", "shared"}}, false},
    };
    for (const Case& c : cases) {
        std::string result = Field(Send(Request(c.command, key, c.fields)), "result");
        EXPECT_EQ(c.allowed, result != noRight)
            << c.command << " " << (c.fields.empty() ? "" : c.fields[0].second);
    }
    EXPECT_EQ("success", Field(Send(Request("12213", key)), "result")) << "every administrator may ask";

    // A deleted administrator loses his sessions.
    m_folder.Write("adminuser.cfg", "<database>\r\n<adminuser>\r\n</adminuser>\r\n</database>\r\n");
    EXPECT_EQ(NoSessionRefusal, Send(Request("12213", key)));
}

TEST(AdminDispatch, ListRepliesOfDomainAdministratorsShowOnlyTheirDomains) {
    SetPrimaryDomain("main.com");
    AdminIdentity admin{"d", 1, {"a.com"}};
    CXmlDoc reply;
    reply.SetDoc(
        "<protocol><result>success</result><user>"
        "<item><name>1</name><domain>a.com</domain></item>"
        "<item><name>2</name><domain>other.com</domain></item>"
        "<item><name>3</name><domain></domain></item>"
        "<item><name>4</name><domain>A.COM</domain></item>"
        "</user><domainalias><item><aliasdomain>x.a.com</aliasdomain><realdomain>a.com</realdomain></item>"
        "<item><aliasdomain>a.com</aliasdomain><realdomain>z.com</realdomain></item>"
        "<item><aliasdomain>alias.test</aliasdomain><realdomain>A.com</realdomain></item>"
        "<item><aliasdomain>b.test</aliasdomain></item></domainalias>"
        "</protocol>");
    FilterAdminListReply(reply, admin);
    EXPECT_EQ("<protocol><result>success</result><user>"
              "<item><name>1</name><domain>a.com</domain></item>"
              "<item><name>4</name><domain>A.COM</domain></item>"
              "</user><domainalias>"
              "<item><aliasdomain>x.a.com</aliasdomain><realdomain>a.com</realdomain></item>"
              "<item><aliasdomain>alias.test</aliasdomain><realdomain>A.com</realdomain></item>"
              "</domainalias></protocol>",
              reply.GetDoc());
}

TEST(AdminDispatch, EveryModuleOfTheTableIsThereAndNoOther) {
    for (int module = 95; module <= 135; ++module) {
        bool expected = module >= 102 && module <= 131 && module != 114;
        EXPECT_EQ(expected, FindAdminModule(module) != nullptr) << module;
    }
}

TEST_F(AdminRequestTest, SecretsStayOutOfTheAdminLog) {
    std::string key = Login("root", RootPassword);
    ASSERT_FALSE(key.empty());
    Send(Request("10213", key));
    Send(Request("10213", key, {{"password", "FieldSecret1"}}));
    Send(Request("100", "", {{"username", "root"}, {"password", "WrongSecret2"}, {"version", "5"}}));
    Send(Request("101", key));
    std::string log = AdminLogText();
    EXPECT_NE(std::string::npos, log.find("login success"));
    EXPECT_NE(std::string::npos, log.find("service operation, code=13"));
    for (const std::string& secret :
         {key, RootPassword, std::string("FieldSecret1"), std::string("WrongSecret2")})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

TEST_F(AdminRequestTest, DeeplyNestedRequestsAreRefused) {
    std::string key = Login("root", RootPassword);
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    EXPECT_EQ(InvalidRefusal,
              Send("<protocol><command>10213</command><cryptkey>" + key + "</cryptkey>" + deep));
}

TEST_F(AdminRequestTest, FailedLoginsAreThrottledPerAddressAndPerAdministratorAtIt) {
    const std::string tooMany = "Too many login failures! Please try again later.";
    auto login = [&](const std::string& user, const std::string& password, const std::string& address) {
        return Field(
            Send(Request("100", "", {{"username", user}, {"password", password}, {"version", "5"}}), address),
            "result");
    };
    // One address guessing: growing delays, then refused even with the right password.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(i < 3 ? 0 : std::min(16, 1 << (i - 3)), AdminLoginDelay("root", "10.9.9.9")) << i;
        EXPECT_NE("success", login("root", "guess" + std::to_string(i), "10.9.9.9"));
    }
    EXPECT_EQ(tooMany, login("root", RootPassword, "10.9.9.9"));
    EXPECT_EQ(tooMany, login("dadmin", "dpass", "10.9.9.9"));
    // Elsewhere root still gets in, and that clears root's own count.
    EXPECT_EQ("success", login("root", RootPassword, "10.9.9.8"));
    EXPECT_EQ(0, AdminLoginDelay("root", "10.9.9.8"));

    // Many addresses guessing one administrator's password lock none of them
    // out elsewhere: an address without failures logs in at once.
    for (int i = 0; i < 28; ++i)
        EXPECT_NE("success", login("dadmin", "guess", "10.8.0." + std::to_string(i)));
    EXPECT_EQ(0, AdminLoginDelay("dadmin", "10.7.7.7"));
    EXPECT_EQ("success", login("DADMIN", "dpass", "10.7.7.7"));
    EXPECT_EQ("success", login("root", RootPassword, "10.7.7.7"));

    const std::string log = AdminLogText();
    EXPECT_NE(std::string::npos, log.find("login failures: 10 from 10.9.9.9, 10 for root"));
    EXPECT_NE(std::string::npos, log.find("login refused after too many failures (10.9.9.9, root)"));
}
