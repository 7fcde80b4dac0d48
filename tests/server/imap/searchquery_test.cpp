// SEARCH keys: parsed into a tree and matched against messages.
#include "server/imap/searchquery.h"

#include <gtest/gtest.h>

#include "common/strutil.h"
#include "server/imap/folderindex.h"
#include "server/imap/imapmime.h"

namespace {

std::vector<ImapSegment> Args(const std::string& text) {
    return {{false, text}};
}

// Three messages: the keys' results as sequence numbers.
std::string SearchResult(const std::string& keys) {
    SearchNode root;
    if (!ParseSearchKeys(Args(keys), root))
        return "invalid";
    struct Fixture {
        std::uint32_t flags;
        std::int64_t size;
        const char* header;
        const char* body;
        std::int64_t day;
    } messages[] = {
        {FlagSeen, 100,
         "From: Alice <alice@x.test>\r\nSubject: Hello World\r\nDate: Tue, 5 Nov 2002 10:00:00 +0800\r\n",
         "Lunch at noon\r\n", DayNumber(2024, 3, 1)},
        {FlagFlagged | FlagRecent, 5000, "From: bob@y.test\r\nSubject: report\r\nX-Mailer: Abc\r\n",
         "numbers\r\n", DayNumber(2024, 3, 2)},
        {FlagDeleted | FlagSeen | FlagRecent, 20, "Subject: hello again\r\nDate: garbage\r\n", "",
         DayNumber(2024, 3, 3)},
    };
    std::string out;
    std::uint32_t seq = 0;
    for (const Fixture& f : messages) {
        SearchMessage m;
        m.seq = ++seq;
        m.uid = seq * 10;
        m.largestSeq = 3;
        m.largestUid = 30;
        m.flags = f.flags;
        m.size = f.size;
        m.internalDay = f.day;
        std::string text = std::string(f.header) + "\r\n" + f.body;
        m.fields = ParseHeaderFields(std::string(f.header) + "\r\n");
        for (HeaderField& field : m.fields)
            field.value = ToLower(field.value);
        m.text = ToLower(text);
        m.bodyStart = std::string(f.header).size() + 2;
        if (MatchesSearch(root, m))
            out += (out.empty() ? "" : " ") + std::to_string(seq);
    }
    return out;
}

} // namespace

TEST(SearchQuery, KeysCombineAsWritten) {
    struct Case {
        const char* keys;
        const char* result;
    } cases[] = {
        {"", "1 2 3"},
        {"ALL", "1 2 3"},
        {"seen", "1 3"},
        {"NOT SEEN", "2"},
        {"OR SEEN FLAGGED", "1 2 3"},
        {"OR NOT SEEN DELETED", "2 3"},
        {"NOT OR SEEN FLAGGED", ""},
        {"SEEN NOT DELETED", "1"},
        {"(OR DELETED FLAGGED) NOT (SEEN DELETED)", "2"},
        {"NOT NOT SEEN", "1 3"},
        {"NEW", "2"},
        {"OLD", "1"},
        {"RECENT UNSEEN", "2"},
        {"2:*", "2 3"},
        {"*", "3"},
        {"OR 1 3", "1 3"},
        {"UID 20:*", "2 3"},
        {"LARGER 100", "2"},
        {"SMALLER 5000 SMALLER 101", "1 3"},
        {"SUBJECT hello", "1 3"},
        {"SUBJECT \"HELLO WORLD\"", "1"},
        {"SUBJECT hello SUBJECT world", "1"},
        {"OR FROM alice FROM BOB", "1 2"},
        {"HEADER x-mailer ABC", "2"},
        {"HEADER X-Mailer \"\"", "2"},
        {"BODY lunch", "1"},
        {"BODY hello", ""},
        {"TEXT hello", "1 3"},
        {"SENTON 5-Nov-2002", "1"},
        {"SENTBEFORE 6-nov-2002", "1"},
        {"SENTSINCE 1-Jan-1990", "1"},
        {"ON 2-Mar-2024", "2"},
        {"SINCE 2-Mar-2024", "2 3"},
        {"BEFORE 2-Mar-2024", "1"},
        {"KEYWORD $Junk", ""},
        {"UNKEYWORD $Junk", "1 2 3"},
        {"CHARSET UTF-8 SUBJECT report", "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchResult(c.keys), c.result) << c.keys;
}

TEST(SearchQuery, MalformedKeysAreRefused) {
    const char* cases[] = {"LARGER 10k",
                           "LARGER",
                           "BEFORE",
                           "BEFORE 31-Feb-2002",
                           "BEFORE 1-Foo-2002",
                           "(FLAGGED",
                           "FLAGGED)",
                           "()",
                           "BOGUS",
                           "0",
                           "SUBJECT",
                           "OR SEEN",
                           "NOT",
                           "HEADER Subject",
                           "\"SEEN\"",
                           "UID x"};
    for (const char* keys : cases)
        EXPECT_EQ(SearchResult(keys), "invalid") << keys;
}

TEST(SearchQuery, NestingHasALimit) {
    std::string deep, group;
    for (int i = 0; i < MaxSearchDepth; ++i)
        deep += "NOT ";
    EXPECT_EQ(SearchResult(deep + "SEEN"), "1 3");
    EXPECT_EQ(SearchResult("NOT " + deep + "SEEN"), "invalid");
    for (int i = 0; i < 10000; ++i)
        group += "(";
    EXPECT_EQ(SearchResult(group + "SEEN"), "invalid");
}

TEST(SearchQuery, ReadsOnlyWhatTheKeysNeed) {
    struct Case {
        const char* keys;
        bool size, date, header, body;
    } cases[] = {
        {"SEEN 1:3 UID 5", false, false, false, false},
        {"NOT LARGER 5", true, false, false, false},
        {"OR SINCE 1-Jan-2020 SUBJECT x", false, true, true, false},
        {"SENTON 1-Jan-2020", false, false, true, false},
        {"(TEXT x)", false, false, true, true},
    };
    for (const Case& c : cases) {
        SearchNode root;
        ASSERT_TRUE(ParseSearchKeys(Args(c.keys), root)) << c.keys;
        SearchNeeds needs = NeedsOf(root);
        EXPECT_EQ(needs.size, c.size) << c.keys;
        EXPECT_EQ(needs.internalDate, c.date) << c.keys;
        EXPECT_EQ(needs.header, c.header) << c.keys;
        EXPECT_EQ(needs.body, c.body) << c.keys;
    }
}

TEST(SearchQuery, LiteralsAreTexts) {
    SearchNode root;
    ASSERT_TRUE(ParseSearchKeys({{false, "SUBJECT "}, {true, "Hello World"}, {false, " SEEN"}}, root));
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].text, "hello world");
    EXPECT_EQ(root.children[1].kind, SearchNode::HasFlag);
}

TEST(SearchQuery, AddressesMatchWithoutTheirComments) {
    struct Case {
        const char* from;
        const char* keys;
        bool matches;
    } cases[] = {
        {"Joe <joe (home)@ (box) remote.test>", "FROM joe@remote.test", true},
        {"joe(a (nested) one)@remote.test", "FROM joe@remote.test", true},
        // A parenthesis inside a quoted display name is no comment.
        {"\"a(b)\" <joe(c)@remote.test>", "FROM \"\\\"a(b)\\\" <joe@remote.test>\"", true},
        {"Joe <joe (home)@ (box) remote.test>", "FROM home", true},
        {"Joe <joe@remote.test>", "FROM ann@remote.test", false},
        // Only address fields lose their comments.
        {"joe (c)@remote.test", "SUBJECT joe@remote.test", false},
    };
    for (const Case& c : cases) {
        SearchNode root;
        ASSERT_TRUE(ParseSearchKeys(Args(c.keys), root)) << c.keys;
        SearchMessage m;
        m.fields = ParseHeaderFields(std::string("From: ") + c.from + "\r\nSubject: " + c.from + "\r\n\r\n");
        for (HeaderField& field : m.fields)
            field.value = ToLower(field.value);
        EXPECT_EQ(MatchesSearch(root, m), c.matches) << c.from << " / " << c.keys;
    }
}

TEST(SearchQuery, TextsAreConvertedFromTheirCharset) {
    struct Case {
        std::vector<ImapSegment> args;
        bool parsed, badCharset;
        std::string text;
    } cases[] = {
        {{{false, "CHARSET ISO-8859-1 SUBJECT "}, {true, "Gr\xfc\xdf"}}, true, false, FoldSearchText("grüß")},
        {{{false, "CHARSET KOI8-R BODY "}, {true, "\xf0\xd2\xc9"}}, true, false, FoldSearchText("При")},
        {{{false, "charset utf-8 BODY "}, {true, "Grüß"}}, true, false, FoldSearchText("grüß")},
        {{{false, "CHARSET X-NO-SUCH-SET BODY x"}}, false, true, ""},
        // Not UTF-8 though it says so.
        {{{false, "CHARSET UTF-8 BODY "}, {true, "Gr\xfc"}}, false, false, ""},
        {{{false, "BOGUS"}}, false, false, ""},
    };
    for (const Case& c : cases) {
        SearchNode root;
        bool badCharset = !c.badCharset;
        EXPECT_EQ(ParseSearchKeys(c.args, root, &badCharset), c.parsed) << c.args[0].data;
        EXPECT_EQ(badCharset, c.badCharset) << c.args[0].data;
        if (c.parsed) {
            ASSERT_EQ(root.children.size(), 1u);
            EXPECT_EQ(root.children[0].text, c.text) << c.args[0].data;
        }
    }
}
