// BODYSTRUCTURE, ENVELOPE and part sections of real-world message shapes.
#include <gtest/gtest.h>

#include "server/imap/imapmessage.h"
#include "server/imap/imapmime.h"

namespace {

std::string Crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string Structure(const std::string& text, bool extended = true) {
    ImapMimePart entity = ParseMimeStructure(text);
    return BuildBodyStructure(text, entity, extended);
}

std::string Part(const std::string& text, const char* spec) {
    ImapMimePart entity = ParseMimeStructure(text);
    return GetPartSection(text, entity, spec);
}

const std::string Plain = Crlf("Subject: hi\nFrom: joe@host\n\nline one\nline two\n");

const std::string Alternative = Crlf("From: \"Joe (x)\" <joe@example.com>\n"
                                     "To: a@example.com, \"B, Bee\" <b@example.com>\n"
                                     "Subject: alt\n"
                                     "MIME-Version: 1.0\n"
                                     "Content-Type: multipart/alternative; boundary=\"XX\"\n"
                                     "\n"
                                     "preamble\n"
                                     "--XX\n"
                                     "Content-Type: text/plain; charset=us-ascii\n"
                                     "Content-Transfer-Encoding: 7bit\n"
                                     "\n"
                                     "plain\n"
                                     "--XX\n"
                                     "Content-Type: text/html; charset=utf-8\n"
                                     "\n"
                                     "<p>html</p>\n"
                                     "--XX--\n"
                                     "epilogue\n");

const std::string Mixed = Crlf("Subject: nested\n"
                               "Content-Type: multipart/mixed; boundary=outer\n"
                               "\n"
                               "--outer\n"
                               "Content-Type: multipart/alternative; boundary=inner\n"
                               "\n"
                               "--inner\n"
                               "Content-Type: text/plain\n"
                               "\n"
                               "a\n"
                               "--inner\n"
                               "Content-Type: text/html\n"
                               "\n"
                               "<b>a</b>\n"
                               "--inner--\n"
                               "--outer\n"
                               "Content-Type: application/pdf; name=\"r.pdf\"\n"
                               "Content-Disposition: attachment; filename=\"r.pdf\"\n"
                               "Content-Transfer-Encoding: base64\n"
                               "Content-ID: <id1@x>\n"
                               "\n"
                               "JVBERi0=\n"
                               "--outer--\n");

const std::string Forward = Crlf("Subject: fwd\n"
                                 "Content-Type: multipart/mixed; boundary=b\n"
                                 "\n"
                                 "--b\n"
                                 "Content-Type: text/plain\n"
                                 "\n"
                                 "see below\n"
                                 "--b\n"
                                 "Content-Type: message/rfc822\n"
                                 "\n"
                                 "Subject: inner\n"
                                 "From: in@example.com\n"
                                 "Date: Tue, 5 Nov 2002 10:00:00 +0800\n"
                                 "\n"
                                 "inner body\n"
                                 "--b--\n");

} // namespace

TEST(BodyStructure, TableOfMessageShapes) {
    struct Case {
        const char* name;
        const std::string* text;
        std::string expected;
    } cases[] = {
        {"no content type", &Plain, "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 20 2 NIL NIL NIL)"},
        {"alternative", &Alternative,
         "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 5 0 NIL NIL NIL)"
         "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 11 0 NIL NIL NIL)"
         " \"alternative\" (\"boundary\" \"XX\") NIL NIL)"},
        {"nested mixed with attachment", &Mixed,
         "(((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 0 NIL NIL NIL)"
         "(\"text\" \"html\" NIL NIL NIL \"7bit\" 8 0 NIL NIL NIL) \"alternative\" (\"boundary\" \"inner\") "
         "NIL NIL)"
         "(\"application\" \"pdf\" (\"name\" \"r.pdf\") \"<id1@x>\" NIL \"base64\" 8 NIL"
         " (\"attachment\" (\"filename\" \"r.pdf\")) NIL) \"mixed\" (\"boundary\" \"outer\") NIL NIL)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Structure(*c.text), c.expected) << c.name;
    // BODY is the same without extension data.
    EXPECT_EQ(Structure(Plain, false), "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 20 2)");
}

TEST(BodyStructure, EncapsulatedMessageCarriesEnvelopeStructureAndLines) {
    std::string s = Structure(Forward);
    EXPECT_NE(s.find("(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 88 (\"Tue, 5 Nov 2002 10:00:00 +0800\" "
                     "\"inner\" ((NIL NIL \"in\" \"example.com\"))"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("(\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 0 NIL NIL NIL) 4 NIL NIL NIL)"),
              std::string::npos)
        << s;
}

TEST(BodyStructure, MalformedMessagesStayWellFormed) {
    // Nesting deeper than the limit, a missing close delimiter, a multipart
    // without boundary and an empty message all give balanced structures.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    deep += "\r\nleaf\r\n";
    for (const std::string& text :
         {deep, Crlf("Content-Type: multipart/mixed; boundary=z\n\n--z\nContent-Type: text/plain\n\ncut off"),
          Crlf("Content-Type: multipart/mixed\n\nno boundary\n"), std::string(),
          std::string("no header at all"), Crlf("Content-Type: message/rfc822\n\n")}) {
        std::string s = Structure(text);
        int depth = 0;
        bool inQuote = false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && inQuote) {
                ++i;
                continue;
            }
            if (s[i] == '"')
                inQuote = !inQuote;
            else if (!inQuote && s[i] == '(')
                ++depth;
            else if (!inQuote && s[i] == ')')
                --depth;
            ASSERT_GE(depth, 0) << s;
        }
        EXPECT_EQ(depth, 0) << s;
        EXPECT_FALSE(inQuote) << s;
    }
}

TEST(PartSections, NumbersMimeAndHeader) {
    EXPECT_EQ(Part(Plain, "1"), Crlf("line one\nline two\n"));
    EXPECT_EQ(Part(Plain, "2"), "");
    // A leaf has no parts below it: nothing, never another part's bytes.
    EXPECT_EQ(Part(Plain, "1.1"), "");
    EXPECT_EQ(Part(Plain, "1.1.MIME"), "");
    EXPECT_EQ(Part(Alternative, "1.1"), "");
    EXPECT_EQ(Part(Forward, "2.1.1"), "");
    EXPECT_EQ(Part(Alternative, "2"), Crlf("<p>html</p>"));
    EXPECT_EQ(Part(Alternative, "3"), "");
    EXPECT_EQ(Part(Alternative, "2.MIME"), Crlf("Content-Type: text/html; charset=utf-8\n\n"));
    EXPECT_EQ(Part(Mixed, "1.2"), Crlf("<b>a</b>"));
    EXPECT_EQ(Part(Forward, "2.HEADER"),
              Crlf("Subject: inner\nFrom: in@example.com\nDate: Tue, 5 Nov 2002 10:00:00 +0800\n\n"));
    EXPECT_EQ(Part(Forward, "2.1"), "inner body");
    EXPECT_EQ(Part(Forward, "2.TEXT"), "inner body");
    EXPECT_EQ(Part(Forward, "1.HEADER"), "");
}

TEST(Envelope, FieldsAddressesAndUnsafeText) {
    auto envelope = [](const std::string& header) { return BuildEnvelope(ParseHeaderFields(Crlf(header))); };
    EXPECT_EQ(envelope("From: joe@host\nSubject: Hello\n\n"),
              "(NIL \"Hello\" ((NIL NIL \"joe\" \"host\")) ((NIL NIL \"joe\" \"host\")) ((NIL NIL \"joe\" "
              "\"host\"))"
              " NIL NIL NIL NIL NIL)");
    // A display name with quotes and parentheses, and a group.
    EXPECT_EQ(BuildAddressList("\"Joe \\\"Q\\\" (x)\" <joe@host>"),
              "((\"Joe \\\"Q\\\" (x)\" NIL \"joe\" \"host\"))");
    EXPECT_EQ(BuildAddressList("team: a@x, b@y;"),
              "((NIL NIL \"team\" NIL)(NIL NIL \"a\" \"x\")(NIL NIL \"b\" \"y\")(NIL NIL NIL NIL))");
    EXPECT_EQ(BuildAddressList(""), "NIL");
    // Encoded words stay as written; 8-bit text goes out as a literal, so
    // no header can end a response line.
    std::string e = envelope("Subject: =?utf-8?q?caf=C3=A9?=\nDate: Mon, 1 Jan 2024 00:00:00 +0000\n\n");
    EXPECT_EQ(e.rfind("(\"Mon, 1 Jan 2024 00:00:00 +0000\" \"=?utf-8?q?caf=C3=A9?=\" NIL", 0), 0u) << e;
    std::string raw = envelope("Subject: caf\xC3\xA9 \"x\"\n\n");
    EXPECT_NE(raw.find("{9}\r\ncaf\xC3\xA9 \"x\""), std::string::npos) << raw;
    std::string quoted = envelope("Subject: a \"b\" \\c\n\n");
    EXPECT_NE(quoted.find("\"a \\\"b\\\" \\\\c\""), std::string::npos) << quoted;
    // An 8-bit display name becomes an encoded word.
    std::string encoded = BuildAddressList("J\xC3\xB6rg <j@x>");
    EXPECT_EQ(encoded.rfind("((\"=?", 0), 0u) << encoded;
    EXPECT_NE(encoded.find("?=\" NIL \"j\" \"x\"))"), std::string::npos) << encoded;
}

TEST(HeaderFields, ExactNamesOverAllFields) {
    std::string header = Crlf("From: a@x\nX-From-Extra: no\nSubject: one\n two\nfrom: b@y\nX-Mailer: m\n\n");
    EXPECT_EQ(SelectHeaderFields(header, {"FROM"}, false), Crlf("From: a@x\nfrom: b@y\n\n"));
    EXPECT_EQ(SelectHeaderFields(header, {"from", "subject"}, true),
              Crlf("X-From-Extra: no\nX-Mailer: m\n\n"));
    EXPECT_EQ(SelectHeaderFields(header, {}, false), "\r\n");
}

TEST(MessageText, UnstuffingMatchesTheSizeOfTheFile) {
    EXPECT_EQ(UnstuffWireText("a\r\n..b\r\n.\r\n"), "a\r\n.b\r\n");
    EXPECT_EQ(UnstuffWireText("..\r\n.\r\n"), ".\r\n");
    EXPECT_EQ(UnstuffWireText(".\r\n"), "");
    EXPECT_EQ(UnstuffWireText("no terminator\r\n"), "no terminator\r\n");
    EXPECT_EQ(FormatInternalDate(0).size(), 26u);
}

TEST(SearchText, DecodedAndFolded) {
    EXPECT_EQ(DecodeHeaderWords("=?utf-8?q?caf=C3=A9?= menu"), "caf\xC3\xA9 menu");
    EXPECT_EQ(DecodeHeaderWords("=?iso-8859-1?b?SvZyZw==?= <j@x>"), "J\xC3\xB6rg <j@x>");
    EXPECT_EQ(FoldSearchText("CAF\xC3\x89 Menu"), "caf\xC3\xA9 menu");
    EXPECT_EQ(FoldSearchText("raw \xE9 BYTE"), "raw \xE9 byte"); // not UTF-8: ASCII only
    // Runs of other characters between ASCII ones, one that folds longer (sharp s), text ending in one.
    EXPECT_EQ(FoldSearchText("\xC3\x84RGER \xC3\x9F MIT \xCE\xA3\xCE\xA3 Z\xC3\x96"),
              "\xC3\xA4rger ss mit \xCF\x83\xCF\x83 z\xC3\xB6");
    EXPECT_EQ(FoldSearchText(std::string("A\0B \xC3\x84", 6)),
              std::string("a\0b \xC3\x84", 6));                                  // NUL: ASCII only
    EXPECT_EQ(FoldSearchText("OK \xC3\x84 then \xC3"), "ok \xC3\x84 then \xC3"); // broken at the end
}

TEST(InternalDate, AppendDateTimes) {
    struct Case {
        const char* text;
        bool valid;
        std::time_t when;
    } cases[] = {
        {"07-Feb-1994 21:52:25 -0800", true, 760686745},
        {" 7-Feb-1994 21:52:25 +0000", true, 760657945},
        {"17-jul-1996 02:44:25 +0130", true, 837566065},
        {"31-Foo-1994 21:52:25 -0800", false, 0},
        {"07-Feb-1994 21:52:25", false, 0},
        {"07-Feb-1994 25:52:25 -0800", false, 0},
        {"07-Feb-1994 21:52:25 -0800 x", false, 0},
    };
    for (const Case& c : cases) {
        std::time_t when = 0;
        EXPECT_EQ(ParseInternalDate(c.text, when), c.valid) << c.text;
        if (c.valid)
            EXPECT_EQ(when, c.when) << c.text;
    }
}
