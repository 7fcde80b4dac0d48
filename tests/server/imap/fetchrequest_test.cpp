#include <gtest/gtest.h>

#include "server/imap/fetchrequest.h"

TEST(FetchItems, MacrosItemsAndSections) {
    FetchRequest r;
    ASSERT_TRUE(ParseFetchItems("(FLAGS uid RFC822.SIZE)", r));
    EXPECT_TRUE(r.flags && r.uid && r.size);
    EXPECT_FALSE(r.envelope);
    ASSERT_TRUE(ParseFetchItems("FULL", r));
    EXPECT_TRUE(r.flags && r.internalDate && r.size && r.envelope && r.body);
    ASSERT_TRUE(
        ParseFetchItems("(BODY.PEEK[HEADER.FIELDS (From \"To\")]<0.512> BODY[] BODY[2.MIME] BODY[TEXT])", r));
    ASSERT_EQ(r.sections.size(), 4u);
    EXPECT_TRUE(r.sections[0].peek);
    EXPECT_EQ(r.sections[0].kind, FetchSection::Fields);
    EXPECT_EQ(r.sections[0].headerFields, (std::vector<std::string>{"FROM", "TO"}));
    EXPECT_EQ(r.sections[0].replyName, "BODY[HEADER.FIELDS (FROM TO)]<0>");
    EXPECT_EQ(r.sections[0].partialLength, 512);
    EXPECT_EQ(r.sections[1].kind, FetchSection::Whole);
    EXPECT_EQ(r.sections[1].replyName, "BODY[]");
    EXPECT_EQ(r.sections[2].kind, FetchSection::Part);
    EXPECT_EQ(r.sections[2].partSpec, "2.mime");
    EXPECT_EQ(r.sections[3].kind, FetchSection::Text);
    // The header fields of a message/rfc822 part, and part suffixes.
    ASSERT_TRUE(ParseFetchItems("(BODY[2.HEADER.FIELDS.NOT (Subject)] BODY.PEEK[1.2.TEXT] BODY[3])", r));
    ASSERT_EQ(r.sections.size(), 3u);
    EXPECT_EQ(r.sections[0].kind, FetchSection::FieldsNot);
    EXPECT_EQ(r.sections[0].partSpec, "2");
    EXPECT_EQ(r.sections[0].replyName, "BODY[2.HEADER.FIELDS.NOT (SUBJECT)]");
    EXPECT_EQ(r.sections[1].kind, FetchSection::Part);
    EXPECT_EQ(r.sections[1].partSpec, "1.2.text");
    EXPECT_EQ(r.sections[1].replyName, "BODY[1.2.TEXT]");
    EXPECT_EQ(r.sections[2].partSpec, "3");
    EXPECT_EQ(r.sections[2].replyName, "BODY[3]");
    ASSERT_TRUE(ParseFetchItems("BODY[HEADER.FIELDS ()]", r));
    EXPECT_TRUE(r.sections[0].headerFields.empty());
}

TEST(FetchItems, Invalid) {
    for (const char* text :
         {"", "()", "FLAGSX", "BODY[1", "BODY[MIME]", "BODY[0]", "BODY[1..2]", "BODY[]<10>", "BODY[]<a.b>",
          "BODY.PEEK", "BODY[HEADER.FIELDS]", "BODY[1.HEADER.FIELDS.X (X)]", "BODY[1.]", "BODY[1.MIMEX]",
          "(FLAGS", "FLAGS)", "BODY[]x", "UID[1]"}) {
        FetchRequest r;
        EXPECT_FALSE(ParseFetchItems(text, r)) << text;
    }
}

TEST(FetchItems, PartialRange) {
    FetchSection s;
    s.partial = true;
    s.partialStart = 2;
    s.partialLength = 3;
    EXPECT_EQ(ApplyPartialRange("abcdef", s), "cde");
    s.partialStart = 20;
    EXPECT_EQ(ApplyPartialRange("abcdef", s), "");
    s.partialStart = 4;
    EXPECT_EQ(ApplyPartialRange("abcdef", s), "ef");
}
