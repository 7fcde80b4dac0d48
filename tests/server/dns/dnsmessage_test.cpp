#include "server/dns/dnsmessage.h"

#include <gtest/gtest.h>

#include "tests/server/dns/dnstestserver.h"

namespace {

Bytes Question(const std::string& name, unsigned type) {
    PacketWriter w;
    w.Name(name).U16(type).U16(1);
    return w.data;
}

void ARecord(PacketWriter& w) {
    w.U8(192).U8(0).U8(2).U8(1);
}

} // namespace

TEST(DnsMessage, QueryPacketHasLabelsTypeAndClass) {
    CDnsMessage message;
    message.header.id = 0x1234;
    message.BuildQuery("mail.example.com.", DnsTypeMx);
    PacketWriter expected;
    // A trailing dot is an empty label before the terminating zero.
    expected.Header(0x1234, 0x0100, 1, 0, 0, 0)
        .U8(4)
        .Raw({'m', 'a', 'i', 'l'})
        .U8(7)
        .Raw({'e', 'x', 'a', 'm', 'p', 'l', 'e'})
        .U8(3)
        .Raw({'c', 'o', 'm'})
        .U8(0)
        .U8(0)
        .U16(15)
        .U16(1);
    EXPECT_EQ(message.packet.Data(), expected.data);
}

TEST(DnsMessage, TypeMnemonics) {
    EXPECT_EQ(DnsTypeFromName("a"), 1);
    EXPECT_EQ(DnsTypeFromName("Cname"), 5);
    EXPECT_EQ(DnsTypeFromName("MINFO"), 14);
    EXPECT_EQ(DnsTypeFromName("txt"), 16);
    EXPECT_EQ(DnsTypeFromName("AAAA"), -1);
    EXPECT_EQ(DnsTypeFromName(""), -1);
}

// Replies built by hand: what the parser makes of them.
struct ParseCase {
    const char* what;
    Bytes packet;
    bool response;
    size_t answers;
    std::string firstText; // address, host or text of the first answer
};

class DnsParse : public testing::TestWithParam<ParseCase> {};

std::string FirstText(const CDnsMessage& m) {
    if (m.answers.empty())
        return {};
    const CDnsRecord& r = *m.answers.front();
    if (auto a = dynamic_cast<const CDnsARecord*>(&r))
        return a->address;
    if (auto n = dynamic_cast<const CDnsNameRecord*>(&r))
        return n->host;
    if (auto mx = dynamic_cast<const CDnsMxRecord*>(&r))
        return std::to_string(mx->preference) + " " + mx->exchange;
    if (auto t = dynamic_cast<const CDnsTxtRecord*>(&r))
        return t->text;
    return r.name;
}

TEST_P(DnsParse, Reply) {
    const ParseCase& c = GetParam();
    CDnsMessage message;
    EXPECT_EQ(message.ParseReply(c.packet.data(), c.packet.size()), c.response) << c.what;
    EXPECT_EQ(message.answers.size(), c.answers) << c.what;
    EXPECT_EQ(FirstText(message), c.firstText) << c.what;
}

PacketWriter Base(unsigned an, unsigned flags = 0x8180) {
    PacketWriter w;
    w.Header(7, flags, 1, an, 0, 0).Raw(Question("example.com", 15));
    return w;
}

// The question name starts at offset 12; "com" at 12 + 8 = 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsParse,
    testing::Values(
        ParseCase{"label then pointer",
                  Base(1)
                      .Record("example.com", 15, 60,
                              [](PacketWriter& w) {
                                  w.U16(10).U8(4).Raw({'m', 'a', 'i', 'l'}).U8(0xC0).U8(12);
                              })
                      .data,
                  true, 1, "10 mail.example.com"},
        ParseCase{"name that is only a pointer",
                  Base(1).U8(0xC0).U8(12).U16(5).U16(1).U32(60).U16(2).U8(0xC0).U8(20).data, true, 1, "com"},
        ParseCase{"pointer to itself ends the name",
                  Base(1).U8(0xC0).U8(12).U16(12).U16(1).U32(60).U16(2).U8(0xC0).U8(35).data, true, 1, ""},
        ParseCase{"forward pointer is refused",
                  Base(1).U8(0xC0).U8(12).U16(12).U16(1).U32(60).U16(4).U8(0xC0).U8(39).U8(1).U8('x').data,
                  true, 1, ""},
        ParseCase{"two pointers pointing at each other",
                  // rdata at 41: label "a" then pointer to 45, which points back to 41.
                  Base(1)
                      .U8(0xC0)
                      .U8(12)
                      .U16(12)
                      .U16(1)
                      .U32(60)
                      .U16(6)
                      .U8(1)
                      .U8('a')
                      .U8(0xC0)
                      .U8(45)
                      .U8(0xC0)
                      .U8(41)
                      .data,
                  true, 1, "a"},
        ParseCase{"label running past the end",
                  Base(1).U8(0xC0).U8(12).U16(12).U16(1).U32(60).U16(9).U8(40).U8('x').data, true, 1, ""},
        ParseCase{"counts larger than the packet make nothing more",
                  Base(50).Record("example.com", 1, 60, ARecord).data, true, 1, "192.0.2.1"},
        ParseCase{"record cut inside its fixed fields",
                  Base(2).Record("example.com", 1, 60, ARecord).U8(0).U16(1).data, true, 1, "192.0.2.1"},
        ParseCase{"all strings of a TXT record are joined",
                  Base(1)
                      .Record("example.com", 16, 60,
                              [](PacketWriter& w) {
                                  w.U8(5).Raw({'v', '=', 's', 'p', 'f'}).U8(3).Raw({'1', ' ', 'a'});
                              })
                      .data,
                  true, 1, "v=spf1 a"},
        ParseCase{"A record with a data length of 6 keeps the next record in step",
                  Base(2)
                      .Record("example.com", 1, 60,
                              [](PacketWriter& w) {
                                  ARecord(w);
                                  w.U16(0xFFFF);
                              })
                      .Record("example.com", 5, 60, [](PacketWriter& w) { w.Name("alias.example.com"); })
                      .data,
                  true, 2, "192.0.2.1"},
        ParseCase{"name error has no sections", Base(1, 0x8183).Record("example.com", 1, 60, ARecord).data,
                  true, 0, ""},
        ParseCase{"query instead of response", Base(1, 0x0100).Record("example.com", 1, 60, ARecord).data,
                  false, 0, ""},
        ParseCase{"shorter than a header", Bytes{0, 7, 0x81}, false, 0, ""},
        ParseCase{"empty packet", Bytes{}, false, 0, ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return "Case" + std::to_string(info.index); });

TEST(DnsMessage, SecondRecordAfterOddLengthIsTheCname) {
    auto packet = Base(2)
                      .Record("example.com", 1, 60,
                              [](PacketWriter& w) {
                                  ARecord(w);
                                  w.U16(0xFFFF);
                              })
                      .Record("example.com", 5, 60, [](PacketWriter& w) { w.Name("alias.example.com"); })
                      .data;
    CDnsMessage message;
    ASSERT_TRUE(message.ParseReply(packet.data(), packet.size()));
    ASSERT_EQ(message.answers.size(), 2u);
    EXPECT_EQ(message.answers[1]->type, DnsTypeCname);
    EXPECT_EQ(static_cast<const CDnsNameRecord&>(*message.answers[1]).host, "alias.example.com");
    EXPECT_EQ(message.answers[1]->Format(),
              "CNAME Record:\nName=example.com\nTTL=60\nTYPE=5\nPrimary Name=alias.example.com\n\n");
    auto copy = CloneDnsRecord(*message.answers[0]);
    EXPECT_EQ(static_cast<const CDnsARecord&>(*copy).address, "192.0.2.1");
}

// ---- exchanges with a scripted server ----

TEST(DnsExchange, IgnoresRepliesWithAnotherIdOrQuestion) {
    DnsTestServer server([](const DnsQuery& q) {
        PacketWriter forgedId;
        forgedId.Header(q.id ^ 0x5555, 0x8180, 1, 1, 0, 0)
            .Raw(q.question)
            .Record(q.name, 1, 60, [](PacketWriter& w) { w.U8(6).U8(6).U8(6).U8(6); });
        PacketWriter otherQuestion;
        otherQuestion.Header(q.id, 0x8180, 1, 1, 0, 0)
            .Raw(Question("evil.test", 1))
            .Record("evil.test", 1, 60, [](PacketWriter& w) { w.U8(6).U8(6).U8(6).U8(7); });
        auto good = DnsTestServer::Reply(q, 0x0180, 1, 0, 0).Record(q.name, 1, 60, ARecord);
        return std::vector<Bytes>{forgedId.data, otherQuestion.data, good.data};
    });
    CDnsMessage message;
    ASSERT_TRUE(message.Query(server.Address(), "host.example.com", "A"));
    ASSERT_EQ(message.answers.size(), 1u);
    EXPECT_EQ(static_cast<const CDnsARecord&>(*message.answers[0]).address, "192.0.2.1");
}

TEST(DnsExchange, TruncatedReplyIsAskedAgainOverTcp) {
    DnsTestServer server([](const DnsQuery& q) {
        if (!q.tcp)
            return std::vector<Bytes>{DnsTestServer::Reply(q, 0x0380, 0, 0, 0).data};
        auto full = DnsTestServer::Reply(q, 0x0180, 3, 0, 0);
        for (int i = 0; i < 3; ++i)
            full.Record(q.name, 16, 60, [i](PacketWriter& w) {
                std::string text(200, static_cast<char>('a' + i));
                w.U8(200).Raw(Bytes(text.begin(), text.end()));
            });
        return std::vector<Bytes>{full.data};
    });
    CDnsMessage message;
    ASSERT_TRUE(message.Query(server.Address(), "big.example.com", "TXT"));
    EXPECT_EQ(server.TcpQueryCount(), 1);
    ASSERT_EQ(message.answers.size(), 3u);
    EXPECT_EQ(static_cast<const CDnsTxtRecord&>(*message.answers[2]).text, std::string(200, 'c'));
}

TEST(DnsExchange, UnresolvableServerSendsNothing) {
    CDnsMessage message;
    EXPECT_FALSE(message.Query("no-such-host.invalid", "example.com", "A"));
    EXPECT_FALSE(message.Query("", "example.com", "A"));
}

// ---- referrals ----

TEST(DnsResolve, RcodesDecideWhetherTheNextServerIsTried) {
    for (auto [rcode, result] : {std::pair{2u, false}, std::pair{3u, true}, std::pair{5u, false}}) {
        DnsTestServer server([rcode](const DnsQuery& q) {
            return std::vector<Bytes>{DnsTestServer::Reply(q, 0x0180 | rcode, 0, 0, 0).data};
        });
        DnsRecordList answers, glue;
        std::vector<std::string> asked;
        int depth = 10;
        EXPECT_EQ(ResolveRecursive(server.Address(), "example.com", "A", answers, glue, asked, depth), result)
            << rcode;
        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(depth, 9);
    }
}

TEST(DnsResolve, FollowsReferralsAskingEachServerOnce) {
    DnsTestServer leaf([](const DnsQuery& q) {
        auto r = DnsTestServer::Reply(q, 0x0580, 2, 0, 1);
        r.Record(q.name, 5, 60, [](PacketWriter& w) { w.Name("real.example.com"); });
        r.Record("real.example.com", 1, 60, ARecord);
        r.Record("ns.example.com", 1, 60, [](PacketWriter& w) { w.U8(10).U8(0).U8(0).U8(1); });
        return std::vector<Bytes>{r.data};
    });
    std::string port = std::to_string(leaf.Port());
    DnsTestServer root([port](const DnsQuery& q) {
        // Names the same server twice in other letter case, and a dead one.
        auto r = DnsTestServer::Reply(q, 0x0180, 0, 2, 0);
        r.Record("example.com", 2, 60, [&](PacketWriter& w) { w.Name("localhost:" + port); });
        r.Record("example.com", 2, 60, [&](PacketWriter& w) { w.Name("LOCALHOST:" + port); });
        return std::vector<Bytes>{r.data};
    });
    DnsRecordList answers, glue;
    std::vector<std::string> asked;
    int depth = 10;
    ASSERT_TRUE(ResolveRecursive(root.Address(), "www.example.com", "A", answers, glue, asked, depth));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]->type, DnsTypeCname);
    EXPECT_EQ(static_cast<const CDnsARecord&>(*answers[1]).address, "192.0.2.1");
    ASSERT_EQ(glue.size(), 1u);
    EXPECT_EQ(asked, std::vector<std::string>{"localhost:" + port});
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(leaf.QueryCount(), 1);

    // With a budget of one query the referral is not followed.
    DnsRecordList none, noGlue;
    std::vector<std::string> askedNone;
    int one = 1;
    EXPECT_TRUE(ResolveRecursive(root.Address(), "www.example.com", "A", none, noGlue, askedNone, one));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(leaf.QueryCount(), 1);
}
