// The filter rule engine, the system filter step of the queue and the
// user filters of local delivery.
#include <gtest/gtest.h>

#include "common/digests.h"
#include "server/queue/content/filterengine.h"
#include "server/queue/delivery/userfilters.h"
#include "tests/server/queue/queuefixture.h"

namespace {
FilterRule Rule(const std::string& name, const std::string& field, const std::string& type,
                const std::string& content, int action = 0, int orderid = 0) {
    FilterRule r;
    r.filtername = name;
    r.filterfield = field;
    r.filtertype = type;
    r.filtercontent = content;
    r.enable = 1;
    r.action = action;
    r.orderid = orderid;
    return r;
}
} // namespace

TEST(FilterConditionTest, MatchTypes) {
    struct Case {
        const char* type;
        const char* contents;
        bool present;
        const char* value;
        bool expected;
    } cases[] = {
        {"contain", "spam", true, "buy spam now", true},
        {"contain", "SPAM", true, "buy spam now", false},
        {"containnocase", "SPAM", true, "buy spam now", true},
        {"contain", "first*second", true, "a first b second c", true},
        {"contain", "first*second", true, "a second b first c", false},
        {"contain", "*", true, "anything", false},
        {"contain", "x", true, "", false},
        {"notcontain", "alpha;beta", true, "alpha only", true},
        {"notcontain", "alpha;beta", true, "alpha and beta", false},
        {"notcontainnocase", "ALPHA", true, "alpha", false},
        {"equal", "Hello", true, "Hello", true},
        {"equal", "Hello", true, "hello", false},
        {"equalnocase", "x;HELLO", true, "hello", true},
        {"notequal", "a;b", true, "a", true},
        {"notequalnocase", "A", true, "a", false},
        {"empty", "", true, " \t\r\n ", true},
        {"empty", "", true, " x ", false},
        {"missing", "", false, "", true},
        {"missing", "", true, "", false},
        {"unknown", "a", true, "a", false},
        // Line breaks of a folded value are no part of it.
        {"equal", "ab", true, "a\r\n\tb", true},
        {"equal", "a b", true, "a\r\n b", true},
        {"contain", "", true, "value", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, MatchFilterCondition(c.type, c.contents, c.present, c.value))
            << c.type << " " << c.contents << " on " << c.value;
}

TEST(FilterConditionTest, CombinationRules) {
    FilterHeaderValues header;
    header.values = {{"subject", "offer inside"}, {"from", "shop@far.org"}};
    header.present = {{"subject", true}, {"from", true}};
    const std::string cond1 = "Subject$contain$offer",
                      cond2 = "From$contain${BASE64}" + EncodeBase64("home.org");
    EXPECT_FALSE(MatchCombinationRule("&", header, "", ""));
    EXPECT_TRUE(MatchCombinationRule("&;Bogus$contain$x", header, "", "")); // every condition skipped
    EXPECT_FALSE(MatchCombinationRule("&;" + cond1 + ";" + cond2, header, "", ""));
    EXPECT_TRUE(MatchCombinationRule("|;" + cond1 + ";" + cond2, header, "", ""));
    EXPECT_TRUE(MatchCombinationRule("&;" + cond1 + ";Content$contain$secret", header, "", "a secret text"));
    EXPECT_TRUE(MatchCombinationRule("|;To$missing;Cc$contain$x", header, "", ""));
}

class FilterEngineTest : public QueueTest {
  protected:
    void WriteFilters(const std::string& items) {
        Write("filter.cfg", "<database>\r\n<filter>\r\n" + items + "</filter>\r\n</database>\r\n");
        LoadDeliverySettings();
    }
    static std::string Item(const std::string& name, const std::string& field, const std::string& type,
                            const std::string& content, int action, const std::string& deliverTo = "") {
        return "<item><filtername>" + name + "</filtername><filterfield>" + field +
               "</filterfield><filtertype>" + type + "</filtertype><filtercontent>" + content +
               "</filtercontent><action>" + std::to_string(action) + "</action><deliverto>" +
               (deliverTo.empty() ? "0" : "1") + "</deliverto><delivertoaddr>" + deliverTo +
               "</delivertoaddr><continue>1</continue></item>\r\n";
    }
};

TEST_F(FilterEngineTest, RulesAreTriedInOrderAndContinueDecides) {
    auto m =
        EnqueueMessage("Subject: hello world\r\nFrom: a@far.org\r\n", "body text\r\n", {"alice@main.com"});
    std::string name, deliverTo, folder = "preset";
    FilterAction action = FilterAction::Discard;
    std::vector<FilterRule> rules = {Rule("no", "Subject", "contain", "absent"),
                                     Rule("yes", "Subject", "contain", "hello", 2)};
    rules[0].continue_ = 1;
    EXPECT_TRUE(MatchFilterRules(m.headerPath, m.msgPath, 100, rules, FilterLevelSystem, name, action,
                                 deliverTo, folder));
    EXPECT_EQ("yes", name);
    EXPECT_EQ(FilterAction::Deliver, action);
    EXPECT_EQ("", folder);
    // An enabled rule that does not match and does not continue stops the list...
    rules[0].continue_ = 0;
    EXPECT_FALSE(MatchFilterRules(m.headerPath, m.msgPath, 100, rules, FilterLevelSystem, name, action,
                                  deliverTo, folder));
    // ...a disabled one never does.
    rules[0].enable = 0;
    EXPECT_TRUE(MatchFilterRules(m.headerPath, m.msgPath, 100, rules, FilterLevelSystem, name, action,
                                 deliverTo, folder));
    // Copies only when the rule asks for them.
    rules[1].delivertoaddr = "x@y.z";
    EXPECT_TRUE(MatchFilterRules(m.headerPath, m.msgPath, 100, rules, FilterLevelSystem, name, action,
                                 deliverTo, folder));
    EXPECT_EQ("", deliverTo);
    rules[1].deliverto = 1;
    EXPECT_TRUE(MatchFilterRules(m.headerPath, m.msgPath, 100, rules, FilterLevelSystem, name, action,
                                 deliverTo, folder));
    EXPECT_EQ("x@y.z", deliverTo);
}

TEST_F(FilterEngineTest, EncodedSubjectsAreDecodedWholeAndCompareWithoutCase) {
    // Two encoded words in two charsets, as mail programs fold long subjects.
    auto m =
        EnqueueMessage("Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n =?windows-1252?Q?_aus_M=FCnchen_=80?=\r\n",
                       "body\r\n", {"alice@main.com"});
    struct Case {
        const char* type;
        const char* content;
        bool match;
    } cases[] = {
        {"contain", "aus M\xC3\xBCnchen \xE2\x82\xAC", true},
        {"containnocase", "GR\xC3\x9C\xC3\x9F\x45 AUS M\xC3\x9CNCHEN", true},
        {"equalnocase", "GR\xC3\x9C\xC3\x9F\x45 AUS M\xC3\x9CNCHEN \xE2\x82\xAC", true},
        {"contain", "=?windows-1252?", false},
    };
    for (const Case& c : cases) {
        std::string name, deliverTo, folder;
        FilterAction action = FilterAction::Discard;
        EXPECT_EQ(c.match,
                  MatchFilterRules(m.headerPath, m.msgPath, 100, {Rule("r", "Subject", c.type, c.content)},
                                   FilterLevelSystem, name, action, deliverTo, folder))
            << c.type << " " << c.content;
    }
}

TEST_F(FilterEngineTest, ContentIsTheFirstTextPartDecodedAndEmptyForLargeMessages) {
    auto m =
        EnqueueMessage("Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n",
                       "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                           EncodeBase64("the secret word\r\n") +
                           "\r\n--b\r\nContent-Type: text/plain\r\n\r\nsecond part\r\n--b--\r\n",
                       {"alice@main.com"});
    std::string name, deliverTo, folder;
    FilterAction action = FilterAction::Discard;
    std::vector<FilterRule> contain = {Rule("c", "Content", "contain", "secret word")};
    std::vector<FilterRule> second = {Rule("c", "content", "contain", "second part")};
    std::vector<FilterRule> empty = {Rule("e", "Content", "empty", "")};
    EXPECT_TRUE(MatchFilterRules(m.headerPath, m.msgPath, 500, contain, 0, name, action, deliverTo, folder));
    EXPECT_FALSE(MatchFilterRules(m.headerPath, m.msgPath, 500, second, 0, name, action, deliverTo, folder));
    EXPECT_FALSE(MatchFilterRules(m.headerPath, m.msgPath, 500, empty, 0, name, action, deliverTo, folder));
    EXPECT_FALSE(
        MatchFilterRules(m.headerPath, m.msgPath, 1048577, contain, 0, name, action, deliverTo, folder));
    EXPECT_TRUE(
        MatchFilterRules(m.headerPath, m.msgPath, 1048577, empty, 0, name, action, deliverTo, folder));
    std::vector<FilterRule> missing = {Rule("m", "From", "missing", ""), Rule("h", "Header", "missing", "")};
    EXPECT_TRUE(MatchFilterRules(m.headerPath, m.msgPath, 500, missing, 0, name, action, deliverTo, folder));
    EXPECT_EQ("m", name);
    // The subject of an encoded word is matched decoded.
    auto encoded =
        EnqueueMessage("Subject: =?utf-8?B?" + EncodeBase64("Grüße") + "?=\r\n", "x\r\n", {"alice@main.com"});
    std::vector<FilterRule> greeting = {Rule("g", "Subject", "contain", "Grüße")};
    EXPECT_TRUE(MatchFilterRules(encoded.headerPath, encoded.msgPath, 50, greeting, 0, name, action,
                                 deliverTo, folder));
}

TEST_F(FilterEngineTest, SystemFilterDiscardsBouncesAndCopies) {
    uint32_t filteredBefore = GetQueueStatistics().filtermailtotal;
    WriteFilters(Item("drop", "Subject", "contain", "discard me", 0) +
                 Item("back", "Subject", "contain", "bounce me", 1) +
                 Item("copy", "Subject", "contain", "copy me", 2, "carol@main.com;;not-an-address"));
    auto dropped = EnqueueMessage("Subject: discard me\r\n", "x\r\n", {"alice@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(dropped));
    EXPECT_FALSE(std::filesystem::exists(dropped.statusPath));
    auto bounced = EnqueueMessage("Subject: bounce me\r\n", "x\r\n", {"alice@main.com"}, "alice@main.com");
    EXPECT_EQ(PassResult::Finished, Process(bounced));
    auto nullBounced = EnqueueMessage("Subject: bounce me\r\n", "x\r\n", {"alice@main.com"}, "");
    EXPECT_EQ(PassResult::Finished, Process(nullBounced));
    auto copied = EnqueueMessage("Subject: copy me\r\n", "x\r\n", {"alice@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(copied));
    DrainQueue();
    // Only the sender of the bounced message hears of it; the null sender never does.
    auto inbox = Messages("alice");
    ASSERT_EQ(2u, inbox.size()); // the copied message and the one warning
    size_t warnings = 0;
    for (const auto& path : inbox)
        if (Read(path).find("filter rule(level: system, name: back)") != std::string::npos)
            ++warnings;
    EXPECT_EQ(1u, warnings);
    ASSERT_EQ(1u, Messages("carol").size());
    EXPECT_NE(std::string::npos, Read(Messages("carol")[0]).find("Subject: copy me"));
    EXPECT_EQ(filteredBefore + 4, GetQueueStatistics().filtermailtotal);
}

TEST_F(FilterEngineTest, GoodReceiversStillGetADiscardedMessage) {
    WriteFilters(Item("drop", "Subject", "contain", "drop", 0));
    Write("system.cfg",
          "<database><smtpoption><option><goodrcptto>carol@</goodrcptto></option></smtpoption></database>");
    LoadDeliverySettings();
    auto m = EnqueueMessage("Subject: drop\r\n", "x\r\n", {"alice@main.com", "carol@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(m));
    EXPECT_TRUE(Messages("alice").empty());
    EXPECT_EQ(1u, Messages("carol").size());
}

TEST_F(FilterEngineTest, UserFilterFilesIntoFolderAndNeverCopiesBackToItself) {
    std::filesystem::create_directories(m_folder / "store" / "alice");
    Write(
        "store/alice/userinfo.dat",
        "<database><filter>"
        "<item><filtername>news</filtername><filterfield>Subject</filterfield><filtertype>contain</"
        "filtertype>"
        "<filtercontent>news</filtercontent><enable>1</enable><action>2</action><mailfolder>Trash</"
        "mailfolder>"
        "<deliverto>1</deliverto><delivertoaddr>alice@main.com;carol@main.com</delivertoaddr>"
        "<continue>1</continue></item>"
        "<item><filtername>evil</filtername><filterfield>Subject</filterfield><filtertype>contain</"
        "filtertype>"
        "<filtercontent>evil</filtercontent><enable>1</enable><action>2</action>"
        "<mailfolder>../../escape</mailfolder><continue>1</continue></item>"
        "<item><filtername>gone</filtername><filterfield>Subject</filterfield><filtertype>contain</"
        "filtertype>"
        "<filtercontent>gone</filtercontent><enable>1</enable><action>0</action><continue>1</continue></item>"
        "</filter></database>");
    auto news = EnqueueMessage("Subject: news today\r\n", "x\r\n", {"alice@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(news));
    auto evil = EnqueueMessage("Subject: evil\r\n", "x\r\n", {"alice@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(evil));
    auto gone = EnqueueMessage("Subject: gone\r\n", "x\r\n", {"alice@main.com"});
    EXPECT_EQ(PassResult::Finished, Process(gone));
    DrainQueue();
    EXPECT_EQ(1u, Messages("alice", "Trash").size());
    EXPECT_EQ(1u, Messages("alice", "INBOX").size()); // the unsafe folder falls back to the inbox
    EXPECT_EQ(1u, Messages("carol").size());
    EXPECT_FALSE(std::filesystem::exists(m_folder / "escape"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "store" / "escape"));
}

TEST(FilterTargetFolderTest, OnlyPlainFolderNames) {
    EXPECT_EQ("Trash", FilterTargetFolder("Trash"));
    EXPECT_EQ("INBOX/sub", FilterTargetFolder("INBOX\\sub"));
    EXPECT_EQ("@public", FilterTargetFolder("@public"));
    for (const char* bad : {"..", "../x", "a/../b", ".hidden", "a//b", "/abs", "x\n"})
        EXPECT_EQ("", FilterTargetFolder(bad)) << bad;
}
