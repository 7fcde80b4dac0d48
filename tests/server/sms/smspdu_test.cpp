#include "server/sms/smspdu.h"

#include <gtest/gtest.h>

namespace {

std::string Hex(const std::string& receiver, const std::string& content) {
    return BuildSmsPdu(receiver, content).ToHex();
}

std::string Error(const std::string& receiver, const std::string& content) {
    try {
        BuildSmsPdu(receiver, content).ToHex();
    } catch (const CSmsError& e) {
        return e.what();
    }
    return "no error";
}

TEST(SmsPduTest, BuildsSubmitPdus) {
    struct Case {
        const char* receiver;
        const char* content;
        const char* pdu;
    } cases[] = {
        // Plain text in the 7-bit alphabet, packed eight septets to seven octets.
        {"1234567", "abc", "0011000781214365F70000A70361F118"},
        // No country prefix is taken away; '+' makes the number international.
        {"861234567", "abc", "001100098168214365F70000A70361F118"},
        {"+4915112345678", "abc", "0011000D91945111325476F80000A70361F118"},
        // A "{UCS2}" content goes as UCS2, big-endian.
        {"1234567", "{UCS2}YQBiAGMA", "0011000781214365F70008A706006100620063"},
        // '@', '$' and '_' have their own septets in the GSM alphabet.
        {"12", "@$_", "0011000281210000A703004104"},
        // The euro sign is in the extension table: escape and 0x65.
        {"12", "\xE2\x82\xAC", "0011000281210000A7029B32"},
        // Characters outside the alphabet switch the text to UCS2.
        {"12", "\xD0\x9F\xD1\x80", "0011000281210008A704041F0440"},
        {"12", "abcdefgh", "0011000281210000A70861F1985C369FD1"},
        {"12", "a", "0011000281210000A70161"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pdu, Hex(c.receiver, c.content)) << c.receiver << " " << c.content;
}

TEST(SmsPduTest, RefusesWhatCannotGoOutWhole) {
    struct Case {
        const char* receiver;
        std::string content;
        const char* error;
    } cases[] = {
        {"12a4", "abc", "smsc have not number character"},
        {"+", "abc", "invalid receiver telephone number"},
        {"1", "abc", "invalid receiver telephone number"},
        {"123456789012345678901", "abc", "invalid receiver telephone number"},
        {"12", "", "msg empty"},
        {"12", "{UCS2}", "msg empty"},
        {"12", "{UCS2}YQBi", "msg len invalid"},
        {"12", std::string(MaxSmsSeptets + 1, 'a'), "msg too long"},
        {"12", std::string(MaxSmsSeptets - 1, 'a') + "[", "msg too long"},
        {"12", "{UCS2}" + std::string(188, 'A') + "AA==", "msg too long"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error, Error(c.receiver, c.content)) << c.receiver << " " << c.content.size();
    EXPECT_EQ(MaxSmsSeptets, BuildSmsPdu("12", std::string(MaxSmsSeptets, 'a')).userDataLength);
    EXPECT_EQ(MaxSmsUcs2Octets, BuildSmsPdu("12", "{UCS2}" + std::string(184, 'A') + "AAA=").userData.size());
}

TEST(SmsPduTest, NumbersAndAlphabet) {
    for (const char* good : {"12", "+12", "12345678901234567890"})
        EXPECT_TRUE(IsSmsNumber(good)) << good;
    for (const char* bad :
         {"", "+", "1", "+1", "1 2", "++12", "12+", "0x12", "123456789012345678901", "12\r"})
        EXPECT_FALSE(IsSmsNumber(bad)) << bad;
    std::vector<std::uint8_t> septets;
    EXPECT_TRUE(EncodeGsmSeptets(u"\u00E9[\u00DF", septets));
    EXPECT_EQ((std::vector<std::uint8_t>{0x05, 0x1B, 0x3C, 0x1E}), septets);
    EXPECT_FALSE(EncodeGsmSeptets(u"a`b", septets));
}

} // namespace
