// The SPF checker against records served by dnsmasq on loopback.
#include "server/smtp/spfcheck.h"

#include <gtest/gtest.h>

#include "tests/server/dns/dnsmasqserver.h"

namespace {

const char* const Client = "192.0.2.10";

// name, record text (one --txt-record each; a name may have several).
const std::vector<std::pair<std::string, std::string>> Records = {
    {"plusall.test", "v=spf1 +all"},
    {"bareall.test", "v=spf1 all"},
    {"minusall.test", "v=spf1 -all"},
    {"tildeall.test", "v=spf1 ~all"},
    {"qall.test", "v=spf1 ?all"},
    {"defdeny.test", "v=spf1 default=deny"},
    {"defsoft.test", "v=spf1 default=softdeny"},
    {"defbogus.test", "v=spf1 default=bogus"},
    {"defallow.test", "v=spf1 default=allow"},
    {"dup.test", "v=spf1 a"},
    {"dup.test", "v=spf1 mx"},
    {"spf2.test", "v=spf2.0/pra ip4:192.0.2.10 -all"},
    {"upper.test", "V=SPF1 ip4:192.0.2.10"},
    {"net.test", "v=spf1 ip4:192.0.2.0/24 -all"},
    {"one.test", "v=spf1 ip4:192.0.2.11 -all"},
    {"zerolen.test", "v=spf1 ip4:192.0.2.0/0 -all"},
    {"badip.test", "v=spf1 ip4:0.0.0.0/0"},
    {"ip6.test", "v=spf1 ip6:2001:db8::/32 -all"},
    {"semi.test", "v=spf1;ip4:192.0.2.10;-all"},
    {"unkmech.test", "v=spf1 foo:bar"},
    {"unkmod.test", "v=spf1 foo=bar -all"},
    {"bare.test", "v=spf1 foo"},
    {"loneq.test", "v=spf1 - all"},
    {"pass.test", "v=spf1 ip4:192.0.2.10"},
    {"incpass.test", "v=spf1 -include:pass.test -all"},
    {"incempty.test", "v=spf1 include: -all"},
    {"incnone.test", "v=spf1 include:norecord.test -all"},
    {"incdup.test", "v=spf1 include:dup.test"},
    {"incfail.test", "v=spf1 include:minusall.test ip4:192.0.2.10"},
    {"loop.test", "v=spf1 include:loop.test"},
    {"redir.test", "v=spf1 redirect=minusall.test ip4:192.0.2.10"},
    {"redirnone.test", "v=spf1 redirect=norecord.test -all"},
    {"redirself.test", "v=spf1 redirect=redirself.test"},
    {"miss.test", "v=spf1 a"},
    {"trace.test", "v=spf1 include:miss.test redirect=minusall.test"},
    {"a24.test", "v=spf1 a/24 -all"},
    {"azero.test", "v=spf1 a:h.a24.test/0 -all"},
    {"mx.test", "v=spf1 mx -all"},
    {"ptr.test", "v=spf1 ptr -all"},
    {"ptrtail.test", "v=spf1 ptr:tr.test -all"},
    {"ptrmid.test", "v=spf1 ptr:mail.ptr -all"},
    {"exists.test", "v=spf1 exists:%{ir}.ex.test -all"},
    {"macro.test", "v=spf1 a:%{l}.hosts.test -all"},
    {"tenlookups.test", "v=spf1 a:h1.test a:h2.test a:h3.test a:h4.test a:h5.test a:h6.test a:h7.test "
                        "a:h8.test a:h9.test a:h10.test -all"},
    {"elevenlookups.test", "v=spf1 a:h1.test a:h2.test a:h3.test a:h4.test a:h5.test a:h6.test a:h7.test "
                           "a:h8.test a:h9.test a:h10.test a:h11.test -all"},
    {"twovoid.test", "v=spf1 a:void1.test a:void2.test -all"},
    {"threevoid.test", "v=spf1 a:void1.test a:void2.test a:void3.test -all"},
    {"mxmany.test", "v=spf1 mx -all"},
    {"chain1.test", "v=spf1 include:chain2.test"},
    {"down.test", "v=spf1 a:host.down.example -all"},
};

std::vector<std::string> DnsmasqOptions() {
    std::vector<std::string> o{"--local=/test/",
                               "--local=/in-addr.arpa/",
                               "--host-record=norecord.test,198.51.100.50",
                               "--host-record=miss.test,198.51.100.1",
                               "--host-record=a24.test,192.0.2.99",
                               "--host-record=h.a24.test,192.0.2.99",
                               "--mx-host=mx.test,mxh.mx.test,10",
                               "--host-record=mxh.mx.test,192.0.2.10",
                               "--ptr-record=10.2.0.192.in-addr.arpa,mail.ptr.test",
                               "--host-record=mail.ptr.test,192.0.2.10",
                               "--host-record=10.2.0.192.ex.test,127.0.0.2",
                               "--host-record=x-y.hosts.test,192.0.2.10"};
    for (const auto& [name, text] : Records)
        o.push_back("--txt-record=" + name + "," + text);
    for (int i = 1; i <= 11; ++i) {
        o.push_back("--host-record=h" + std::to_string(i) + ".test,198.51.100." + std::to_string(i));
        o.push_back("--mx-host=mxmany.test,m" + std::to_string(i) + ".mxmany.test," + std::to_string(i));
        o.push_back("--host-record=m" + std::to_string(i) + ".mxmany.test,192.0.2." + std::to_string(i + 10));
    }
    // include chain1 -> chain2 -> ... -> chain12: more includes than lookups allowed.
    for (int i = 2; i <= 12; ++i)
        o.push_back("--txt-record=chain" + std::to_string(i) + ".test,v=spf1 include:chain" +
                    std::to_string(i + 1) + ".test");
    return o;
}

class SpfCheck : public testing::Test {
  protected:
    static void SetUpTestSuite() { dnsmasq = new DnsmasqServer(DnsmasqOptions(), "norecord.test"); }
    static void TearDownTestSuite() {
        delete dnsmasq;
        dnsmasq = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(dnsmasq->Ready()) << "dnsmasq did not answer"; }

    struct Outcome {
        int result;
        SpfState state;
        int failedLookups;
    };
    static CSpfChecker Prepare(const std::string& sender, const std::string& client = Client,
                               const std::string& helo = "helo.test") {
        CSpfChecker checker;
        checker.SetDnsServers({dnsmasq->Address()});
        checker.SetQuery(sender, client, helo);
        return checker;
    }
    static Outcome Run(const std::string& sender, const std::string& client = Client,
                       const std::string& helo = "helo.test") {
        CSpfChecker checker = Prepare(sender, client, helo);
        int result = checker.Check();
        return {result, checker.GetState(), checker.FailedLookups()};
    }
    static inline DnsmasqServer* dnsmasq = nullptr;
};

struct Case {
    const char* domain;
    int result;
    const char* mechanism; // nullptr: not looked at
};

// Every record of the table; the departures are listed in the next test.
TEST_F(SpfCheck, RecordTable) {
    const Case cases[] = {
        {"minusall.test", SpfFail, "all"},
        {"tildeall.test", SpfSoftFail, "all"},
        {"qall.test", SpfNeutral, "all"},
        {"defdeny.test", SpfFail, "all (default=deny)"},
        {"defsoft.test", SpfSoftFail, nullptr},
        {"defbogus.test", SpfNeutral, nullptr},
        {"defallow.test", SpfPass, nullptr},
        {"dup.test", SpfError, "Error: Duplicate SPF records found"},
        {"spf2.test", SpfNone, nullptr},
        {"net.test", SpfPass, "ip4:192.0.2.0/24"},
        {"one.test", SpfFail, nullptr},
        {"zerolen.test", SpfFail, nullptr},
        {"badip.test", SpfError, "Syntax error: Incorrect IP-number format"},
        {"semi.test", SpfPass, nullptr},
        {"unkmech.test", SpfUnknown, "foo:bar"},
        {"unkmod.test", SpfFail, nullptr},
        {"bare.test", SpfUnknown, "foo"},
        {"loneq.test", SpfUnknown, nullptr},
        {"incempty.test", SpfError, "Syntax error: No domain."},
        {"incnone.test", SpfUnknown, nullptr},
        {"incdup.test", SpfError, "Error: Duplicate SPF records found"},
        {"incfail.test", SpfPass, "ip4:192.0.2.10"},
        {"loop.test", SpfError, "Error: Loop detected"},
        {"redirnone.test", SpfNeutral, nullptr},
        {"redirself.test", SpfError, nullptr},
        {"a24.test", SpfPass, "a:/24"},
        {"azero.test", SpfFail, nullptr},
        {"mx.test", SpfPass, "mx:"},
        {"ptr.test", SpfPass, nullptr},
        {"ptrtail.test", SpfFail, nullptr},
        {"ptrmid.test", SpfFail, nullptr},
        {"exists.test", SpfPass, nullptr},
        {"norecord.test", SpfNone, nullptr},
        {"missing.test", SpfNone, nullptr},
        // Bounds on one evaluation.
        {"tenlookups.test", SpfFail, "all"},
        {"elevenlookups.test", SpfError, "Error: Too many DNS lookups"},
        {"twovoid.test", SpfFail, nullptr},
        {"threevoid.test", SpfError, "Error: Too many void DNS lookups"},
        {"mxmany.test", SpfError, "Error: Too many mail exchangers"},
        {"chain1.test", SpfError, "Error: Too many DNS lookups"},
    };
    for (const Case& c : cases) {
        Outcome o = Run(std::string("someone@") + c.domain);
        EXPECT_EQ(o.result, c.result) << c.domain;
        if (c.mechanism)
            EXPECT_EQ(o.state.mechanismText, c.mechanism) << c.domain;
        EXPECT_EQ(o.failedLookups, 0) << c.domain;
    }
    // A checker serves one check: its domain is visited by then.
    CSpfChecker checker = Prepare("someone@net.test");
    EXPECT_EQ(checker.Check(), SpfPass);
    EXPECT_EQ(checker.Check(), SpfError);
}

// Where this checker knowingly differs from the published SPF rules. Each
// row keeps the behaviour that existing senders' records were judged by;
// changing one changes which mail is accepted.
TEST_F(SpfCheck, DeliberateDepartures) {
    struct Departure {
        const char* domain;
        int result;
        const char* rule;
        const char* reason;
    } departures[] = {
        {"plusall.test", SpfNeutral, "\"+all\" never matches",
         "a record that allows every address vouches for nobody, so it counts as no statement"},
        {"bareall.test", SpfNeutral, "\"all\" without qualifier never matches",
         "the same as \"+all\": only a limiting \"all\" says something"},
        {"incpass.test", SpfPass, "an include that passes gives pass whatever its qualifier",
         "an include asks whether the other domain vouches for the client; its answer is taken as it is"},
        {"incnone.test", SpfUnknown, "an include target without a record gives unknown",
         "the record points at a policy that does not exist: that is a fault of the record, not a result"},
        {"ip6.test", SpfFail, "\"ip6\" never matches", "clients are IPv4 addresses only"},
        {"upper.test", SpfNone, "the version tag must be lower-case \"v=spf\"",
         "only the exact tag marks a TXT string as an SPF record"},
        {"zerolen.test", SpfFail, "prefix length 0 compares the exact address",
         "\"/0\" is the default length, which means the address itself"},
        {"redir.test", SpfFail, "redirect acts at its place and replaces the rest of the record",
         "the terms after a redirect belong to the record it replaced"},
        {"defdeny.test", SpfFail, "\"default=deny|softdeny|bogus\" act as \"-all\", \"~all\", \"?all\"",
         "records written for the older SPF drafts still say what they meant"},
        {"semi.test", SpfPass, "terms may be separated by \";\"", "older records use \";\" between terms"},
        {"down.test", SpfFail, "a lookup no server answered is no match, never an error",
         "an unreachable DNS server must not turn a check into an error result; the session makes such a "
         "refusal temporary"},
    };
    for (const Departure& d : departures)
        EXPECT_EQ(Run(std::string("someone@") + d.domain).result, d.result)
            << d.rule << " (" << d.reason << ")";
    // The lookup that went unanswered is counted for the caller.
    EXPECT_GT(Run("someone@down.test").failedLookups, 0);

    // The "r" transformer reverses the parts already selected, after the count:
    // the two rightmost parts of a.b.c reversed, not the two rightmost of c.b.a.
    CSpfChecker parent = Prepare("x-y@m.n", "192.0.2.3");
    CSpfChecker checker("a.b.c", parent);
    EXPECT_EQ(checker.ExpandMacros("%{d2r}"), "c.b");
    EXPECT_EQ(checker.ExpandMacros("%{l1r-}"), "y");
}

TEST_F(SpfCheck, TraceOfIncludesAndRedirects) {
    Outcome o = Run("someone@trace.test");
    const SpfState& state = o.state;
    EXPECT_EQ(o.result, SpfFail);
    EXPECT_EQ(state.trace, "v=spf1 include:miss.test redirect=minusall.test [v=spf1 a] => v=spf1 -all");
    EXPECT_EQ(state.currentDomain, "minusall.test");
}

TEST_F(SpfCheck, Senders) {
    // The null sender is checked for the HELO name, as postmaster.
    Outcome o = Run("<>", Client, "minusall.test");
    EXPECT_EQ(o.state.senderDomain, "minusall.test");
    EXPECT_EQ(o.state.senderLocalPart, "postmaster");
    EXPECT_EQ(o.result, SpfFail);
    o = Run("foo");
    EXPECT_EQ(o.state.senderDomain, "foo");
    EXPECT_EQ(o.state.senderLocalPart, "postmaster");
    o = Run("<x-y@macro.test>");
    EXPECT_EQ(o.state.senderLocalPart, "x-y");
    EXPECT_EQ(o.result, SpfPass);
    EXPECT_EQ(o.state.mechanismText, "a:%{l}.hosts.test");
}

TEST_F(SpfCheck, Macros) {
    CSpfChecker parent = Prepare("x-y@m.n", "192.0.2.3");
    CSpfChecker checker("a.b.c", parent);
    const std::pair<const char*, const char*> cases[] = {
        {"k%{d}z", "ka.b.cz"},
        {"%{i}.z", "192.0.2.3.z"},
        {"%{ir}.%{v}.arpa", "3.2.0.192.in-addr.arpa"},
        {"%{d2}", "b.c"},
        {"%{d1}", "c"},
        {"%{d0}", "a.b.c"},
        {"%{d}", "a.b.c"},
        {"%{l-}", "x.y"},
        {"%{s}", "x-y@m.n"},
        {"%{o}", "m.n"},
        {"%{t}z", "z"},
        {"%{h}z", ""},
        {"%{D}z", ""},
        {"k%{d", ""},
        {"ab%%c%{d", "ab%"},
        {"k%%z", "k%z"},
        {"k%_z", "k z"},
        {"k%-z", "k%20z"},
        {"k%qz", "k%z"},
        {"kz%", "kz%"},
    };
    for (const auto& [text, expanded] : cases)
        EXPECT_EQ(checker.ExpandMacros(text), expanded) << text;
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(checker.SplitDomainSpec("/24"), Split("a.b.c", "24"));
    EXPECT_EQ(checker.SplitDomainSpec("h/16"), Split("h", "16"));
    EXPECT_EQ(checker.SplitDomainSpec(""), Split("a.b.c", "0"));

    // Expansions are bounded: a name is cut from the left to 253 characters.
    EXPECT_EQ(checker.ExpandMacros(std::string(5000, 'x') + "%{d}").size(), 1024u);
    EXPECT_EQ(CSpfChecker::FitDomainName(std::string(300, 'a') + ".b.test"), "b.test");
    EXPECT_EQ(CSpfChecker::FitDomainName(std::string(300, 'a')), "");
    EXPECT_EQ(CSpfChecker::FitDomainName("a.b.c"), "a.b.c");

    // %{p}: the client's PTR name, looked up once.
    CSpfChecker withPtr = Prepare("x@m.n", Client);
    EXPECT_EQ(withPtr.ExpandMacros("%{p}/%{p2}"), "mail.ptr.test/ptr.test");
}

TEST(SpfAddress, ParseAndMatch) {
    EXPECT_EQ(ParseIPv4("1.2.3.4"), 0x04030201u);
    EXPECT_EQ(ParseIPv4("1.2.3.256"), 0x00030201u); // spills over, no range check
    EXPECT_EQ(ParseIPv4("1.2.3"), 0u);
    EXPECT_EQ(ParseIPv4(".2.3.4"), 0u);
    EXPECT_EQ(ParseIPv4("1..3.4"), 0u);
    EXPECT_EQ(ParseIPv4("1.2.3."), 0x00030201u);
    EXPECT_EQ(ParseIPv4("1.2.3.4x"), 0x04030201u);
    uint32_t client = ParseIPv4("10.1.2.3");
    EXPECT_TRUE(AddressMatches(ParseIPv4("10.0.0.0"), 8, client));
    EXPECT_FALSE(AddressMatches(ParseIPv4("10.0.0.0"), 16, client));
    EXPECT_TRUE(AddressMatches(ParseIPv4("10.1.2.3"), 0, client));
    EXPECT_FALSE(AddressMatches(ParseIPv4("10.0.0.0"), 0, client));
    EXPECT_TRUE(AddressMatches(ParseIPv4("10.1.2.3"), 40, client));
    EXPECT_FALSE(AddressMatches(ParseIPv4("10.1.2.4"), 32, client));
    EXPECT_TRUE(AddressMatches(ParseIPv4("99.9.9.9"), -1, client));
}

} // namespace
