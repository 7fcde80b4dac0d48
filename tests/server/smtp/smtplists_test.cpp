#include <gtest/gtest.h>

#include "common/processsettings.h"
#include "server/smtp/smtpsession.h"

namespace {

// Opens the protected parts a test needs.
class CTestSession : public CSmtpSession {
  public:
    using CSmtpSession::CheckMessageSize;
    using CSmtpSession::ParseAddressArgument;
    void SetPeer(const std::string& address) { m_peerAddress = address; }
    void SetEnvelope(const std::string& from, std::vector<std::string> rcpts) {
        m_mailFrom = from;
        m_recipients = std::move(rcpts);
    }
    void SetUserLimit(std::int64_t limit) { m_sendMaxMsgSize = limit; }
    const std::string& Address() const { return m_addressBuffer; }
    bool Exempt() const { return m_isExemptClient; }
};

void ResetOptions() {
    CSmtpSession::SetOptions(0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, "", "");
    CSmtpSession::SetCheckOptions("", "", "", "", "", 1, 0, 0, 0, 0, 0, 0, 0, "", "", 0, 0, "", 0, 0, 0, "",
                                  0, "");
    CSmtpSession::SetLocalDomains("");
}

TEST(SmtpLists, BadSenderSubstringAndAnchoredWildcard) {
    ResetOptions();
    CSmtpSession::SetBadMailFrom("SPAM@Example.COM;;*@junk.test;;bad*.org;");
    struct {
        const char* address;
        bool passes;
    } cases[] = {
        {"spam@example.com", false},     // exact entry, stored lower-cased
        {"xspam@example.com.au", false}, // substring
        {"anyone@junk.test", false},     // star-at-domain
        {"anyone@junk.test.org", true},  // anchored at the end
        {"badboy@host.org", false},      // anchored at the start
        {"a.badboy@host.org", true},     // a star entry not starting with a star must match from the start
        {"good@example.org", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSmtpSession::CheckBadMailFrom(c.address), c.passes) << c.address;
    // A star alone matches nothing.
    EXPECT_FALSE(CSmtpSession::ListMatches("x@y", {"*"}));
}

TEST(SmtpLists, DomainTests) {
    ResetOptions();
    CSmtpSession::SetLocalDomains("Example.com;alias.test");
    CSmtpSession::SetRcptHosts("partner.test");
    EXPECT_TRUE(CSmtpSession::IsLocalDomain("user@EXAMPLE.com"));
    EXPECT_TRUE(CSmtpSession::IsLocalDomain("@alias.test"));
    EXPECT_TRUE(CSmtpSession::IsLocalDomain("example.com"));
    EXPECT_FALSE(CSmtpSession::IsLocalDomain(""));
    EXPECT_FALSE(CSmtpSession::IsLocalDomain("user@other.test"));
    EXPECT_TRUE(CSmtpSession::IsRcptHost("nodomain"));
    EXPECT_TRUE(CSmtpSession::IsRcptHost("a@partner.test"));
    EXPECT_TRUE(CSmtpSession::IsRcptHost("a@example.com"));
    EXPECT_FALSE(CSmtpSession::IsRcptHost("a@elsewhere.test"));
}

TEST(SmtpLists, RelayAndExemptClients) {
    ResetOptions();
    CSmtpSession::SetRelayClients("10.1.2.;192.168.5.7");
    CSmtpSession::SetNoFilterClients("172.16.");
    struct {
        const char* peer;
        bool relay, exempt;
    } cases[] = {
        {"127.0.0.1", true, false},  {"127.0.0.9", true, false},   {"10.1.2.44", true, false},
        {"10.1.20.4", false, false}, {"192.168.5.7", true, false}, {"192.168.5.70", false, false},
        {"172.16.0.3", false, true},
    };
    for (const auto& c : cases) {
        CTestSession s;
        s.SetPeer(c.peer);
        EXPECT_EQ(s.CheckRelayClient(), c.relay) << c.peer;
        EXPECT_EQ(s.Exempt(), c.exempt) << c.peer;
    }
}

TEST(SmtpLists, HeldAddressIsRefusedOnEitherServiceAndLoopbackNever) {
    ResetOptions();
    CSmtpSession plain;
    CSecureSmtpSession secure;
    plain.HoldIp("10.9.9.9");
    plain.HoldIp("127.0.0.1");
    EXPECT_FALSE(plain.CheckHeldIp("10.9.9.9"));
    EXPECT_FALSE(secure.CheckHeldIp("10.9.9.9"));
    EXPECT_TRUE(plain.CheckHeldIp("10.9.9.90"));
    EXPECT_TRUE(plain.CheckHeldIp("127.0.0.1"));
}

TEST(SmtpAddressParser, Cases) {
    ResetOptions();
    struct {
        const char* argument;
        bool ok;
        const char* address;
    } cases[] = {
        {"FROM:<User@Example.COM> SIZE=1000", true, "user@example.com"},
        {"FROM:<>", true, ""},
        // The null sender whatever parameters follow the brackets.
        {"FROM:<> SIZE=35", true, ""},
        {"FROM:<> BODY=8BITMIME", true, ""},
        {"FROM: <>  SIZE=35 BODY=8BITMIME", true, ""},
        {"FROM:<\"a>b\"@x.test> SIZE=5", true, "ab@x.test"},
        {"", true, ""},
        {"TO:<@relay.test:joe@example.com>", true, "joe@example.com"},
        {"TO:joe@example.com", true, "joe@example.com"},
        {"TO:<\"Odd\"@example.com>", true, "odd@example.com"},
        {"TO:<joe@[192.168.1.1]>", true, "joe@primary.test"},
        {"TO:<joe@[mail.test]>", true, "joe@[mail.test]"},
        {"TO:<a\\>b@x.test>", true, "a>b@x.test"},
    };
    SetPrimaryDomain("primary.test");
    for (const auto& c : cases) {
        CTestSession s;
        EXPECT_EQ(s.ParseAddressArgument(c.argument), c.ok) << c.argument;
        EXPECT_EQ(s.Address(), c.address) << c.argument;
    }
    CTestSession s;
    std::string local(128 - 7, 'a');
    EXPECT_TRUE(s.ParseAddressArgument("TO:<" + local + "@x.test>")); // 128 counted
    EXPECT_FALSE(s.ParseAddressArgument("TO:<" + local + "a@x.test>"));
    EXPECT_EQ(s.Address(), "");
}

TEST(SmtpMessageSize, LimitThatApplies) {
    ResetOptions();
    CSmtpSession::SetLocalDomains("home.test");
    // general 1000, incoming 500, outgoing 2000
    CSmtpSession::SetOptions(1000, 500, 2000, 0, 0, 0, 1, 0, 0, 0, 0, "", "");
    struct {
        const char* from;
        std::vector<std::string> rcpts;
        std::int64_t userLimit, size;
        bool over;
        std::int64_t limit;
    } cases[] = {
        {"a@remote.test", {"b@home.test"}, 0, 600, true, 500},   // incoming limit
        {"a@remote.test", {"b@home.test"}, 0, 400, false, 1000}, //
        {"a@home.test", {"b@far.test"}, 0, 1500, true, 1000},  // outgoing, but the general limit still holds
        {"a@home.test", {"b@far.test"}, 0, 2500, true, 2000},  // over the outgoing limit
        {"a@home.test", {"b@home.test"}, 0, 1001, true, 1000}, // all local: general
        {"a@remote.test", {"b@home.test"}, 100000, 90000, false, 100000}, // the user's own limit replaces all
        {"a@remote.test", {"b@home.test"}, 100000, 100001, true, 100000},
    };
    for (const auto& c : cases) {
        CTestSession s;
        s.SetEnvelope(c.from, c.rcpts);
        s.SetUserLimit(c.userLimit);
        std::int64_t limit = -1;
        EXPECT_EQ(s.CheckMessageSize(c.size, limit), c.over) << c.from << " " << c.size;
        EXPECT_EQ(limit, c.limit) << c.from << " " << c.size;
    }
}

} // namespace
