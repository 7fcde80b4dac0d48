#include "common/charconv.h"

#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {
struct CodePageGuard {
    ~CodePageGuard() { SetAnsiCodePage("UTF-8"); }
};
} // namespace

TEST(CharConv, Utf8CodePageRoundTrips) {
    std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC";
    EXPECT_EQ(AnsiToWide(text), u"Gr\u00fc\u00dfe \u20ac");
    EXPECT_EQ(WideToAnsi(u"Gr\u00fc\u00dfe \u20ac"), text);
    EXPECT_EQ(AnsiToUtf8(text), text);
    EXPECT_EQ(Utf8ToAnsi(text), text);
    EXPECT_EQ(Utf8ToWide(text), AnsiToWide(text));
    EXPECT_EQ(WideToUtf8(u"\u20ac"), "\xE2\x82\xAC");
    EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(CharConv, InvalidBytesAreReplacedNotEmptied) {
    // One stray byte in a configured path keeps the rest of it.
    struct Case {
        const char* utf8;
        const char16_t* wide;
    } cases[] = {
        {"/srv/mail\xFFstore/", u"/srv/mail\uFFFDstore/"},
        {"\xC3", u"\uFFFD"},
        {"a\xE2\x82z", u"a\uFFFD\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"ok\xC3\xA9", u"ok\u00e9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(AnsiToWide(c.utf8), c.wide) << c.utf8;
    }
    EXPECT_EQ(Utf8ToAnsi("/srv/mail\xFFstore/"), "/srv/mail\xEF\xBF\xBDstore/");
    EXPECT_EQ(AnsiToUtf8("ok\xFFno"), "ok\xEF\xBF\xBDno");
    CodePageGuard guard;
    SetAnsiCodePage("SHIFT_JIS");
    EXPECT_EQ(AnsiToWide("ab\x81"), u"ab\uFFFD"); // a lead byte cut off at the end
    EXPECT_EQ(Utf8ToAnsi("x\xFFy"), "x?y");       // the code page has no U+FFFD
}

TEST(CharConv, MalformedUtf7GivesEmptyAndNulCuts) {
    EXPECT_EQ(Utf7ToAnsi("+AGF-"), "");
    EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(WideToAnsi(std::u16string(u"ab\0cd", 5)), "ab");
    // An encoded NUL in UTF-7 cuts the result too.
    EXPECT_EQ(Utf7ToWide("a+AAA-b"), u"a");
}

TEST(CharConv, Latin1CodePage) {
    CodePageGuard guard;
    SetAnsiCodePage("ISO-8859-1");
    // Text that is already UTF-8 cannot be told apart: it is encoded once more.
    EXPECT_EQ(AnsiToUtf8("caf\xC3\xA9"), "caf\xC3\x83\xC2\xA9");
    EXPECT_EQ(AnsiToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 ?");
    EXPECT_EQ(Utf7ToAnsi("Entw+APw-rfe"), "Entw\xFCrfe");
    EXPECT_EQ(WideToAnsi(u"\u00fc"), "\xFC");
}
