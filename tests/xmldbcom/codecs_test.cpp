#include "xmldbcom/codecs.h"

#include <gtest/gtest.h>

#include "common/charconv.h"

namespace {
std::string Apply(std::u16string (*codec)(std::u16string_view), const std::string& utf8) {
    return WideToUtf8(codec(Utf8ToWide(utf8)));
}
} // namespace

TEST(CodecsTest, Utf7AgainstRfc2152) {
    struct Case {
        const char* text;
        const char* utf7;
    } cases[] = {
        {"A\u2262\u0391.", "A+ImIDkQ."},
        {"Hi Mom -\u263A-!", "Hi Mom -+Jjo--!"},
        {"\u65E5\u672C\u8A9E", "+ZeVnLIqe-"},
        {"1 + 1 = 2", "1 +- 1 = 2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Apply(Utf7EncodeText, c.text), c.utf7) << c.text;
        EXPECT_EQ(Apply(Utf7DecodeText, c.utf7), c.text) << c.utf7;
    }
    EXPECT_EQ(Apply(Utf7DecodeText, "Item 3 is +AKM-1."), "Item 3 is \u00A31.");
}

TEST(CodecsTest, ImapUtf7AgainstRfc3501) {
    EXPECT_EQ(Apply(ImapUtf7EncodeText, "~peter/mail/\u65E5\u672C\u8A9E/\u53F0\u5317"),
              "~peter/mail/&ZeVnLIqe-/&U,BTFw-");
    EXPECT_EQ(Apply(ImapUtf7DecodeText, "~peter/mail/&ZeVnLIqe-/&U,BTFw-"),
              "~peter/mail/\u65E5\u672C\u8A9E/\u53F0\u5317");
    EXPECT_EQ(Apply(ImapUtf7EncodeText, "Tom & Jerry"), "Tom &- Jerry");
    EXPECT_EQ(Apply(ImapUtf7DecodeText, "Tom &- Jerry"), "Tom & Jerry");
}

TEST(CodecsTest, UcsIsBase64OfUtf16LittleEndian) {
    EXPECT_EQ(Apply(UcsEncodeText, "A"), "QQA=");
    EXPECT_EQ(Apply(UcsDecodeText, "QQA="), "A");
    EXPECT_EQ(Apply(UcsEncodeText, ""), "");
    EXPECT_EQ(Apply(UcsEncodeText, "\u00E9\u20AC"), "6QCsIA==");
    EXPECT_EQ(Apply(UcsDecodeText, "6QCsIA=="), "\u00E9\u20AC");
    EXPECT_EQ(Apply(UcsDecodeText, "QQAAAEIA"), "A"); // a zero unit ends the text
}

TEST(CodecsTest, Utf8AsHex) {
    EXPECT_EQ(Apply(Utf8EncodeText, "abc"), "616263");
    EXPECT_EQ(Apply(Utf8DecodeText, "616263"), "abc");
    EXPECT_EQ(Apply(Utf8EncodeText, "\u00E9"), "c3a9");
    EXPECT_EQ(Apply(Utf8DecodeText, "c3a9"), "\u00E9");
    EXPECT_EQ(Apply(Utf8DecodeText, "4A"), "A"); // upper-case letters count their low four bits
    EXPECT_EQ(Apply(Utf8DecodeText, "414"), "A@");
    EXPECT_EQ(Apply(Utf8DecodeText, "41004242"), "A");
}
