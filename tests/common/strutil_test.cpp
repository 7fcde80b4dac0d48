#include "common/strutil.h"

#include "common/stringexception.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

using Pieces = std::vector<std::string>;

TEST(StringException, CarriesMessageThroughCopy) {
    try {
        throw CStringException("Bind");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Bind");
    }
    CStringException none(static_cast<const char*>(nullptr));
    CStringException copy = none;
    EXPECT_STREQ(copy.what(), "");
}

TEST(SplitString, KeepsOrSkipsEmptyPieces) {
    EXPECT_EQ(SplitString("a,,b,", ","), (Pieces{"a", "", "b", ""}));
    EXPECT_EQ(SplitString("a,,b,", ",", true), (Pieces{"a", "b"}));
    EXPECT_EQ(SplitString("a<>b<>c", "<>"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(SplitString("", ","), (Pieces{""}));
    EXPECT_EQ(SplitString("", ",", true), Pieces{});
    EXPECT_EQ(SplitString("abc", ","), (Pieces{"abc"}));
}

TEST(TrimString, ModesAndAllTrimmed) {
    struct Case {
        const char* in;
        int mode;
        const char* out;
    } cases[] = {{"  x  ", TrimBoth, "x"}, {"  x  ", TrimLeft, "x  "}, {"  x  ", TrimRight, "  x"},
                 {"   ", TrimBoth, ""},    {"   ", TrimLeft, ""},      {"   ", TrimRight, ""},
                 {"", TrimBoth, ""},       {"\t x\r\n", TrimBoth, "x"}};
    for (const Case& c : cases) {
        std::string s = c.in;
        TrimString(s, c.mode, " \t\r\n");
        EXPECT_EQ(s, c.out) << '"' << c.in << "\" mode " << c.mode;
    }
}

TEST(MatchWildcard, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool ignoreCase, anchored, result;
    } cases[] = {
        {"report.exe", "*.exe", true, true, true},
        {"REPORT.EXE", "*.exe", true, true, true},
        {"REPORT.EXE", "*.exe", false, true, false},
        {"report.exe.txt", "*.exe", true, true, false},
        {"subject: free money", "free*money", false, false, true},
        {"money for free", "free*money", false, false, false},
        {"anything", "*", false, false, false},
        {"anything", "***", false, true, false},
        {"", "a", false, false, false},
        {"a", "", false, false, false},
        {"abc", "a*c", false, true, true},
        {"abcd", "a*c", false, true, false},
        {"xabc", "a*c", false, true, false},
        // The head and tail pieces must not share characters.
        {"abc", "abc*c", false, true, false},
        {"a", "a*a", false, true, false},
        {"aba", "a*a", false, true, true},
        // Without stars, anchored means the whole text.
        {"abab", "ab", false, true, false},
        {"ab", "ab", false, true, true},
        {"xaby", "ab", false, false, true},
        {"a.b.c", "a*b*c", false, true, true},
        {"a.c.b", "a*b*c", false, true, false},
        // Letters beyond ASCII fold too.
        {"Gr\xC3\x9C\xC3\x9F", "gr\xC3\xBC\xC3\x9F", true, true, true},
        {"\xC3\x89T\xC3\x89 \xD0\x9C\xD0\x98\xD0\xA0", "*\xC3\xA9t\xC3\xA9*\xD0\xBC\xD0\xB8\xD1\x80", true,
         false, true},
        {"Gr\xC3\x9C\xC3\x9F", "gr\xC3\xBC\xC3\x9F", false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.text, c.pattern, c.ignoreCase, c.anchored), c.result)
            << c.text << " ~ " << c.pattern << " ic=" << c.ignoreCase << " anchored=" << c.anchored;
}

TEST(MidMultiByte, DoesNotCutCharacters) {
    // UTF-8 (the default): the whole sequence is kept.
    EXPECT_EQ(MidMultiByte("abc\xC3\xA9xyz", 0, 4), "abc\xC3\xA9");
    EXPECT_EQ(MidMultiByte("ab\xE2\x82\xACxyz", 0, 3), "ab\xE2\x82\xAC");
    EXPECT_EQ(MidMultiByte("abcdef", 0, 4), "abcd");
    EXPECT_EQ(MidMultiByte("abc", 0, 10), "abc");
    EXPECT_EQ(MidMultiByte("abc", 3, 1), "");
    EXPECT_EQ(MidMultiByte("", 0, 1), "");

    // A double-byte code page: a lead byte takes its trail byte along.
    SetAnsiCodePage("GBK");
    EXPECT_EQ(MidMultiByte("abc\xC4\xE3xyz", 0, 4), "abc\xC4\xE3");
    EXPECT_EQ(MidMultiByte("abc\xC4", 0, 4), "abc\xC4");
    SetAnsiCodePage("UTF-8");
}

TEST(StringHelpers, ReplaceCaseEscapeStrip) {
    EXPECT_EQ(ReplaceChar("a\\b\\c", '\\', '/'), "a/b/c");
    EXPECT_EQ(ReplaceChar("a-b-c", '-', '\0'), "abc");
    EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(ReplaceAll("aaa", "aa", "x"), "xa");
    EXPECT_EQ(ReplaceAll("a.b.c", ".", ""), "abc");
    EXPECT_EQ(ReplaceAll("a.b", "..", "x"), "a.b");
    EXPECT_EQ(ToLower("MiXeD\xC4"), "mixed\xC4");
    EXPECT_EQ(ToUpper("MiXeD\xE4"), "MIXED\xE4");
    EXPECT_EQ(EscapeXmlValue("<a & 'b' \"c\">", false), "&lt;a &amp; 'b' \"c\"&gt;");
    EXPECT_EQ(EscapeXmlValue("<a & 'b' \"c\">", true), "&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;");
    std::string s = "(555) 123-4567";
    StripChars(s, "() -");
    EXPECT_EQ(s, "5551234567");
}

TEST(SyntaxChecks, DomainsAddressesDigits) {
    struct Case {
        const char* text;
        bool domain, ipv4;
    } cases[] = {
        {"a-1.b_2", true, false}, {".a", false, false},       {"a.", false, false},
        {"a", false, false},      {"a..b", false, false},     {"a b.c", false, false},
        {"x+y.com", true, false}, {"", false, false},         {"10.0.0.1", true, true},
        {"10.0.0", true, false},  {"10..0.1", false, false},  {"999.1.1.1", true, true},
        {".1.2.3", false, false}, {"1.2.3.4.", false, false}, {"1.2.3.4.5", true, false},
        {"1.2.3.a", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidDomainName(c.text), c.domain) << c.text;
        EXPECT_EQ(IsDottedIPv4(c.text), c.ipv4) << c.text;
    }
    EXPECT_EQ(AddressDomain("bob@example.test"), "example.test");
    EXPECT_EQ(AddressDomain("\"a@b\"@example.test"), "example.test");
    EXPECT_EQ(AddressDomain("bob"), "");
    EXPECT_EQ(AddressDomain("bob@"), "");
    EXPECT_TRUE(IsDigitsOrAllowed("", {}));
    EXPECT_TRUE(IsDigitsOrAllowed("0123", {}));
    EXPECT_FALSE(IsDigitsOrAllowed("12a", {}));
    EXPECT_TRUE(IsDigitsOrAllowed("+1 (555)", "+ ()"));
    EXPECT_EQ(CountNameSeparators("a-b.c_d"), 3);
    EXPECT_EQ(CountNameSeparators(""), 0);
}

TEST(HexDigitValue, AllClasses) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), 0);
    EXPECT_EQ(HexDigitValue('\0'), 0);
}
