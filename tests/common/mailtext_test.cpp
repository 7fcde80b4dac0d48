#include "common/mailtext.h"

#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs the body with the TZ variable set, then restores it.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(MailDate, ZoneOffsets) {
    const std::time_t winter = 1700000000; // 2023-11-14 22:13:20 UTC
    const std::time_t summer = 1690000000; // 2023-07-22 04:26:40 UTC
    struct Case {
        const char* zone;
        std::time_t when;
        const char* offset;
    } cases[] = {
        {"UTC0", winter, "+0000"},
        {"XXX-8", winter, "+0800"},
        {"XXX3:30", winter, "-0330"},
        {"XXX-5:45", winter, "+0545"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "+0100"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "+0200"},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(GetTimeZoneOffset(c.when), c.offset) << c.zone;
    }
}

TEST(MailDate, Rfc822Form) {
    ZoneGuard zone("XXX-8");
    EXPECT_EQ(GetRfc822Date(1700000000), "Wed, 15 Nov 2023 06:13:20 +0800");
    // The current moment has the same shape: "Ddd, dd Mmm yyyy hh:mm:ss +hhmm".
    std::string now = GetRfc822Date();
    ASSERT_EQ(now.size(), 31u) << now;
    EXPECT_EQ(now.substr(3, 2), ", ");
    EXPECT_TRUE(now[26] == '+' || now[26] == '-') << now;
}

TEST(EncodedWords, EveryWordOfALineInAnyCharset) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"Re: =?UTF-8?B?R3LDvMOfZQ==?= from Bob", "Re: Gr\xC3\xBC\xC3\x9F\x65 from Bob"},
        {"=?utf-8?b?R3LDvMOfZQ==?=", "Gr\xC3\xBC\xC3\x9F\x65"},
        // Converted into the ANSI code page (UTF-8 here) from what iconv knows.
        {"=?iso-8859-1?Q?caf=E9_au_=41?= lait", "caf\xC3\xA9 au A lait"},
        {"=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
        {"=?ISO-8859-15?B?pA==?=", "\xE2\x82\xAC"},
        {"=?UTF-8?Q?caf=C3=A9?=", "caf\xC3\xA9"},
        {"=?UTF-7?Q?Entw+APw-rfe?=", "Entw\xC3\xBCrfe"},
        {"=?utf-8*de?Q?gr=C3=BC=C3=9Fe?=", "gr\xC3\xBC\xC3\x9F\x65"},
        // Adjacent words join without the blanks between them; text between stays.
        {"=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=", "ab"},
        {"=?UTF-8?Q?a?= and =?ISO-8859-1?Q?=FC?=", "a and \xC3\xBC"},
        {"no word here", "no word here"},
        {"=?UTF-8?B?YQ==", "=?UTF-8?B?YQ=="},
        {"=?UTF-8?X?YQ==?=", "=?UTF-8?X?YQ==?="},
        {"=?UTF-8", "=?UTF-8"},
        {"=?UTF-8?B", "=?UTF-8?B"},
        {"=?no-such-set?Q?ab?=", "ab"},
        {"x =?us-ascii?Q?a=00b?= y", "x a y"},
        // UTF-16 holds NUL bytes: converted whole, cut at a NUL only after.
        {"=?UTF-16LE?B?aQBuAHYAbwBpAGMAZQAuAGUAeABlAA==?=", "invoice.exe"},
        {"=?utf-16be?B?AEcAcgD8AN8AZQ==?=", "Gr\xC3\xBC\xC3\x9F\x65"},
        {"=?UTF-16?B?//5HAHIA/ADfAGUA?=", "Gr\xC3\xBC\xC3\x9F\x65"},
        {"=?UTF-16LE?Q?a=00=00=00b=00?=", "a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
}

TEST(EncodedWords, HeaderTextLines) {
    // The fold between two encoded words goes with the blanks; other line breaks stay.
    EXPECT_EQ(DecodeHeaderText("=?UTF-8?B?YQ==?=\n\n =?UTF-8?Q?b?= c\n"), "ab c");
    EXPECT_EQ(DecodeHeaderText("x =?UTF-8?B?YQ==?=\n y\n =?UTF-8?Q?b?="), "x a\n y\n b");
    EXPECT_EQ(DecodeHeaderText(""), "");
}

TEST(HeaderFields, ExtractsValuesFoldsAndRepeats) {
    std::string message = "Received: from a\r\n"
                          "subject:   Hello there\r\n"
                          "\tworld\r\n"
                          "From: a@b.c\r\n"
                          "X-Tag: one\r\n"
                          "X-Tag: two\r\n"
                          "\r\n"
                          "Subject: body line\r\n";
    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(message, {"Subject", "From", "X-Tag", "Cc"}, values, found);
    EXPECT_EQ(values["Subject"], "Hello there\r\n\tworld\r\n");
    EXPECT_EQ(values["From"], "a@b.c\r\n");
    EXPECT_EQ(values["X-Tag"], "one\r\n two\r\n");
    EXPECT_EQ(values["Cc"], "");
    EXPECT_TRUE(found["Subject"]);
    EXPECT_TRUE(found["X-Tag"]);
    EXPECT_FALSE(found["Cc"]);
    EXPECT_EQ(values.size(), 4u);

    ExtractHeaderFields(message, {}, values, found);
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(found.empty());
}

TEST(HeaderFields, EndOfHeaderAndExactNames) {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    // A bare LF line ends the header like CR LF does.
    ExtractHeaderFields("From: a\r\n\nSubject: late\r\n", {"Subject"}, values, found);
    EXPECT_FALSE(found["Subject"]);
    EXPECT_EQ(values["Subject"], "");
    // A longer name or a name without its colon is another field.
    ExtractHeaderFields("Tox: x@y.test\r\nTo\r\nTo : a@b.test\r\nTO:c@d.test\r\n\r\nTo: body@x.test\r\n",
                        {"to"}, values, found);
    EXPECT_TRUE(found["to"]);
    EXPECT_EQ(values["to"], "a@b.test\r\nc@d.test\r\n");
}

TEST(MailAddress, Validity) {
    struct Case {
        const char* address;
        bool valid;
        const char* trimmed;
    } cases[] = {
        {"a@b", true, "a@b"},
        {"  user@example.com  ", true, "user@example.com"},
        {"@example.com", false, "@example.com"},
        {"user@", false, "user@"},
        {"us er@example.com", false, "us er@example.com"},
        {"<user@example.com>", false, "<user@example.com>"},
        {"user", false, "user"},
        {"", false, ""},
        {"   ", false, ""},
        {"caf\xC3\xA9@example.com", true, "caf\xC3\xA9@example.com"},
        {"a\"b@c", false, "a\"b@c"},
        {"a@b@c", true, "a@b@c"},
    };
    for (const Case& c : cases) {
        std::string a = c.address;
        EXPECT_EQ(IsValidMailAddress(a), c.valid) << c.address;
        EXPECT_EQ(a, c.trimmed);
    }
    std::string longLocal = std::string(65, 'a') + "@b.c";
    EXPECT_FALSE(IsValidMailAddress(longLocal));
    std::string limit = std::string(64, 'a') + "@" + std::string(64, 'b');
    EXPECT_TRUE(IsValidMailAddress(limit));
    EXPECT_FALSE(IsAddressChar(' '));
    EXPECT_FALSE(IsAddressChar(0x7F));
    EXPECT_TRUE(IsAddressChar(0xFF));
    EXPECT_TRUE(IsAddressChar('!'));
}
