#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

// Restores the default code page whatever a test did.
struct CodePageGuard {
    ~CodePageGuard() { SetAnsiCodePage("UTF-8"); }
};

std::u16string Utf7(std::string_view text) {
    std::u16string out;
    EXPECT_TRUE(Utf7ToUtf16(text, out)) << text;
    return out;
}

} // namespace

TEST(CodePage, DefaultIsUtf8AndSettable) {
    CodePageGuard guard;
    EXPECT_TRUE(AnsiCodePageIsUtf8());
    SetAnsiCodePage("ISO-8859-1");
    EXPECT_EQ(GetAnsiCodePage(), "ISO-8859-1");
    EXPECT_FALSE(AnsiCodePageIsUtf8());
    SetAnsiCodePage("");
    EXPECT_EQ(GetAnsiCodePage(), "UTF-8");
}

TEST(CodePage, Utf8AndUtf16) {
    std::u16string out;
    ASSERT_TRUE(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out));
    EXPECT_EQ(out, u"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(out), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Not UTF-8: a stray continuation, a cut sequence, an overlong form, a surrogate.
    for (const char* bad : {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80"})
        EXPECT_FALSE(Utf8ToUtf16(bad, out)) << bad;
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(CodePage, OtherCharsetsThroughIconv) {
    CodePageGuard guard;
    SetAnsiCodePage("ISO-8859-1");
    std::u16string wide;
    ASSERT_TRUE(AnsiToUtf16("caf\xE9", wide));
    EXPECT_EQ(wide, u"caf\u00e9");
    std::string narrow;
    // The euro sign is missing from Latin-1 and becomes '?'.
    ASSERT_TRUE(Utf16ToAnsi(u"\u20ac caf\u00e9 \U0001F600", narrow));
    EXPECT_EQ(narrow, "? caf\xE9 ?");

    SetAnsiCodePage("no-such-charset");
    EXPECT_FALSE(AnsiToUtf16("abc", wide));
    EXPECT_FALSE(Utf16ToAnsi(u"abc", narrow));
}

TEST(Utf7, Rfc2152Examples) {
    EXPECT_EQ(Utf7("A+ImIDkQ."), u"A\u2262\u0391.");
    EXPECT_EQ(Utf7("Hi Mom -+Jjo--!"), u"Hi Mom -\u263a-!");
    EXPECT_EQ(Utf7("+ZeVnLIqe-"), u"\u65e5\u672c\u8a9e");
    EXPECT_EQ(Utf7("1 +- 1 = 2"), u"1 + 1 = 2");
    EXPECT_EQ(Utf7("+AGEAYgBj"), u"abc"); // run ended by the text's end
    std::u16string out;
    EXPECT_FALSE(Utf7ToUtf16("+AGF-", out));  // leftover bits that are not zero
    EXPECT_FALSE(Utf7ToUtf16("+AGEA-", out)); // a whole unused 6-bit group
    EXPECT_FALSE(Utf7ToUtf16("caf\xE9", out));
}

TEST(ImapUtf7, Rfc3501Examples) {
    struct Case {
        std::u16string wide;
        const char* imap;
    } cases[] = {
        {u"~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {u"Entw\u00fcrfe", "Entw&APw-rfe"},
        {u"Tom & Jerry", "Tom &- Jerry"},
        {u"INBOX", "INBOX"},
        {u"\U0001F600", "&2D3eAA-"},
        {u"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16ToImapUtf7(c.wide), c.imap);
        std::u16string back;
        ASSERT_TRUE(ImapUtf7ToUtf16(c.imap, back)) << c.imap;
        EXPECT_EQ(back, c.wide) << c.imap;
    }
    std::u16string out;
    for (const char* bad : {"&U,BTFw", "&U/BTFw-", "&AGF-", "&AGEA-", "caf\xC3\xA9"})
        EXPECT_FALSE(ImapUtf7ToUtf16(bad, out)) << bad;
}
