#include "server/queue/content/mimebuilder.h"

#include "common/quotedprintable.h"

#include <gtest/gtest.h>

#include "server/queue/content/mimereader.h"
#include "tests/common/tempfolder.h"

TEST(MimeBuilder, MediaTypesByLastExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"REPORT.DOC", "application/msword"},
        {"archive.tar.gz", "application/x-zip-compressed"},
        {"a.Z", "application/x-zip-compressed"},
        {"photo.JPEG", "image/jpeg"},
        {"page.htm", "text/html"},
        {"mail.eml", "message/rfc822"},
        {"noextension", "application/octet-stream"},
        {"C:\\x.y\\file", "application/octet-stream"},
        {"clip.mpg", "video/mpeg"},
        {"odd.", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        auto [type, subtype] = GuessMediaType(c.path);
        EXPECT_EQ(type + "/" + subtype, c.type) << c.path;
    }
    EXPECT_EQ(GuessMediaType("x." + std::string(32, 'a')).second, "octet-stream");
}

TEST(MimeBuilder, AttachmentMessageParsesBack) {
    TempFolder folder;
    std::string binary("\x00\x01\xFF\r\n.\x80 tail", 12);
    folder.Write("data.bin", binary);
    folder.Write("notes.txt", "plain notes\r\n");

    CAttachmentComposer composer;
    composer.SetFrom("ann@local.example");
    composer.SetTo("bob@far.example");
    composer.SetStandardFields();
    composer.SetDate(1700000000);
    composer.SetSubject("=?utf-8?B?w6TDtsO8?=");
    // An attachment before the text part leaves part 0 for it.
    composer.AttachFile(folder.Path() / "data.bin");
    EXPECT_EQ(composer.PartCount(), 2);
    composer.SetTextPart("see attached\r\n", "utf-8");
    composer.AttachFile(folder.Path() / "notes.txt");
    composer.AttachFile(folder.Path() / "missing.gif");

    CMimeReader reader;
    ASSERT_TRUE(reader.Parse(composer.AsText()));
    EXPECT_EQ(reader.GetHeader("MIME-Version"), "1.0");
    EXPECT_FALSE(reader.GetHeader("Message-Id").empty());
    EXPECT_EQ(reader.GetSubject(), "\xC3\xA4\xC3\xB6\xC3\xBC");
    EXPECT_EQ(reader.GetContentType(), "multipart/mixed");
    const auto& parts = reader.GetParts();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].contentType, "text/plain");
    EXPECT_EQ(parts[0].charset, "utf-8");
    EXPECT_EQ(parts[0].content, "see attached\r\n");
    EXPECT_EQ(parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(parts[1].filename, "data.bin");
    EXPECT_EQ(parts[1].content, binary);
    EXPECT_EQ(parts[2].contentType, "text/plain");
    EXPECT_EQ(parts[2].content, "plain notes\r\n");
    EXPECT_EQ(parts[3].contentType, "image/gif");
    EXPECT_EQ(parts[3].filename, "missing.gif");
    EXPECT_EQ(parts[3].content, "");
}

TEST(MimeBuilder, PartsByIndexAndFields) {
    CMultipartComposer composer;
    composer.SetStandardFields();
    MimePartSpec spec;
    spec.body = "first";
    composer.AddPart(spec);
    spec.type = "";
    spec.charset = "utf-8";
    spec.description = "no type";
    spec.body = "fourth";
    EXPECT_EQ(composer.SetPart(3, spec), 4);
    EXPECT_EQ(composer.SetPart(-1, spec), 4);
    std::string text = composer.AsText();
    EXPECT_NE(text.find("Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nfirst"),
              std::string::npos)
        << text;
    // Without a type no Content-Type is written and the charset is dropped.
    EXPECT_NE(text.find("\r\nContent-Transfer-Encoding: 7bit\r\nContent-Description: no type\r\n\r\nfourth"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("charset"), std::string::npos);
    CMimeReader reader;
    ASSERT_TRUE(reader.Parse(text));
    EXPECT_EQ(reader.GetParts().size(), 4u);
}

TEST(MimeBuilder, QuotedPrintableKeepsLinesShortAndDecodes) {
    std::string text = std::string(100, 'x') + "=\xC3\xA4 \r\ntrailing space \r\n";
    std::string encoded = EncodeQuotedPrintable(text);
    for (size_t start = 0, end; start < encoded.size(); start = end + 2) {
        end = encoded.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 76u);
    }
    EXPECT_NE(encoded.find("space=20\r\n"), std::string::npos) << encoded;
    CMimeReader reader;
    ASSERT_TRUE(reader.Parse(
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + encoded));
    ASSERT_EQ(reader.GetParts().size(), 1u);
    EXPECT_EQ(reader.GetParts()[0].content, text);
}
