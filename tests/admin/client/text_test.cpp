// Text helpers, input checks, the list order and the tool's kept settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "adminpeers.h"
#include "admin/client/adminsettings.h"
#include "admin/client/admintext.h"
#include "admin/client/inputcheck.h"
#include "admin/client/listsorter.h"
#include "common/registry.h"

namespace {

auto* const Stores = ::testing::AddGlobalTestEnvironment(new adminpeers::PrivateKeyStores);

TEST(AdminText, EscapeSplitAndCut) {
    EXPECT_EQ("plain", EscapeXmlText("plain"));
    EXPECT_EQ("&amp;lt;&lt;&gt;'\"", EscapeXmlText("&lt;<>'\""));
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), SplitWideString("a;;b", ";"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), SplitWideString("a;;b", ";", true));
    EXPECT_EQ((std::vector<std::string>{"", ""}), SplitWideString(";", ";"));
    EXPECT_TRUE(SplitWideString(";", ";", true).empty());
    EXPECT_EQ("h\xC3\xA9", CutChars("h\xC3\xA9llo", 3));
    EXPECT_EQ("abc", CutChars("abc", 10));
}

TEST(AdminText, ImapUtf7) {
    struct Case {
        std::u16string text;
        std::string encoded;
    } cases[] = {
        {u"Sales & Co", "Sales &- Co"},
        {u"caf\u00e9", "caf&AOk-"},
        {u"\u53f0\u5317", "&U,BTFw-"},
        {u"a\tb", "a\tb"},
        {u"~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoded, EncodeImapUtf7(c.text));
        EXPECT_EQ(c.text, DecodeImapUtf7(c.encoded));
    }
    EXPECT_EQ(u"&", DecodeImapUtf7("&-"));
    EXPECT_EQ(u"caf\u00e9", DecodeImapUtf7("caf&AOk")); // a run the text ends without '-'
    EXPECT_EQ("caf\xC3\xA9", ImapUtf7ToAnsi(AnsiToImapUtf7("caf\xC3\xA9")));
}

TEST(InputCheck, TheTablesOfAcceptedTexts) {
    struct Case {
        bool (*check)(std::string_view);
        std::string text;
        bool expected;
    } cases[] = {
        {[](std::string_view t) { return CInputCheck::IsDomainName(t, false); }, "host", false},
        {[](std::string_view t) { return CInputCheck::IsDomainName(t, false); }, ".a.com", true},
        {[](std::string_view t) { return CInputCheck::IsDomainName(t, true); }, ".a.com", false},
        {[](std::string_view t) { return CInputCheck::IsDomainName(t, true); }, "a..com", false},
        {[](std::string_view t) { return CInputCheck::IsDomainName(t, false); }, "a..com", false},
        {[](std::string_view t) { return CInputCheck::IsDomainName(t, true); }, "b\xC3\xA9.com", false},
        {[](std::string_view t) { return CInputCheck::IsIpAddress(t, false); }, "17", true},
        {[](std::string_view t) { return CInputCheck::IsIpAddress(t, false); }, "1..2", false},
        {[](std::string_view t) { return CInputCheck::IsIpAddress(t, true); }, "1.2", false},
        {[](std::string_view t) { return CInputCheck::IsIpAddress(t, true); }, "999.999.999.999", true},
        {CInputCheck::IsMailAddress, "a.@b.com", true},
        {CInputCheck::IsMailAddress, ".a@b.com", false},
        {CInputCheck::IsMailAddress, "a@bcom", false},
        {CInputCheck::IsMailAddress, "a@b@c.com", false},
        {CInputCheck::IsMailAddress, std::string(100, 'a') + "@b.com", false},
        {CInputCheck::IsMailAddressList, "a@b.com;; c@d.com", false},
        {CInputCheck::IsMailAddressList, ";a@b.com;;c@d.com;", true},
        {CInputCheck::IsMailAddressList, ";;", true},
        {CInputCheck::IsDomainList, ";", true},
        {CInputCheck::IsDomainList, "", false},
        {CInputCheck::IsPortNumber, "0", false},
        {CInputCheck::IsPortNumber, "65536", false},
        {CInputCheck::IsPortNumber, "65535", true},
        {CInputCheck::IsPortNumber, "00080", true},
        {CInputCheck::IsPortNumber, "99999999999999999999999", false},
        {CInputCheck::HasOnlyMailboxChars, "", true},
        {[](std::string_view t) { return CInputCheck::IsMailboxName(t, false); }, "", false},
        {[](std::string_view t) { return CInputCheck::IsMailboxName(t, true); }, "a.", false},
        {CInputCheck::HasAngleBracket, "x>y", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.check(c.text)) << c.text;
    for (unsigned c : {unsigned(' '), unsigned(','), unsigned('#'), 0xE9u})
        EXPECT_FALSE(CInputCheck::IsNameEditChar(c)) << c;
    for (char c : {'\b', '-', '.', '7', '@', 'Q', '_', 'z'})
        EXPECT_TRUE(CInputCheck::IsNameEditChar(c)) << c;
}

TEST(ListSorter, EveryKindIsAStrictOrder) {
    EXPECT_LT(CompareListTexts("9", "10", SortNumber), 0);
    EXPECT_LT(CompareListTexts("-9223372036854775808", "9223372036854775807", SortNumber), 0);
    EXPECT_EQ(0, CompareListTexts("Abc", "aBC", SortText));
    EXPECT_EQ(0, CompareListTexts("2026-01-02 10:00:00", "2026-01-02 10:00:00", SortDateTime));
    EXPECT_LT(CompareListTexts("2026-01-02 09:00:00", "2026-01-02 10:00:00", SortDateTime), 0);
    EXPECT_LT(CompareListTexts("never", "2026-01-02", SortDateTime), 0);
    EXPECT_EQ(0, CompareListTexts("never", "unknown", SortDateTime));
    // A stable sort with the order gives the same rows whatever order they came in.
    std::vector<std::string> rows = {"2026-01-03", "x", "2025-12-31 23:59:59", "", "2026-01-01", "y"};
    std::vector<std::string> sorted;
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(rows.begin(), rows.end(), random);
        std::vector<std::string> copy = rows;
        std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) {
            return CompareListTexts(a, b, SortDateTime) < 0;
        });
        copy.erase(copy.begin(), copy.begin() + 3); // the three non-dates in any order
        if (round == 0)
            sorted = copy;
        EXPECT_EQ(sorted, copy);
    }
    EXPECT_EQ((std::vector<std::string>{"2025-12-31 23:59:59", "2026-01-01", "2026-01-03"}), sorted);
}

TEST(AdminSettings, BrandingDefaultsAndLanguageSections) {
    netpeers::TempDir tool;
    AdminBranding branding = ReadAdminBranding(tool.Path());
    EXPECT_EQ("Quorvel Mail Server", branding.systemname);
    EXPECT_EQ("4.5(Build 0626)", branding.version);
    EXPECT_EQ("SOFTWARE\\Zanth Quorvel\\Admin", branding.registerkey);
    std::filesystem::create_directories(tool.Path() / "config");
    std::ofstream(tool.Path() / "config" / "config.ini")
        << "[Config]\r\nsystemname=" << std::string(200, 'n') << "\r\n[english]\r\nsupporturl=_BLANK\r\n";
    branding = ReadAdminBranding(tool.Path());
    EXPECT_EQ(127u, branding.systemname.size());
    EXPECT_TRUE(IsBlankBranding(ReadLanguageBranding(tool.Path(), "english", "supporturl")));
}

TEST(AdminSettings, LoginsKeepTheHistoryAndThePasswordOnlyInTheUsersFile) {
    const std::string key = "SOFTWARE\\Zanth Quorvel\\AdminTest";
    EnsureRegistryKey(key);
    ConnectSettings first = ReadConnectSettings(key);
    EXPECT_EQ("", first.lastUser);
    EXPECT_FALSE(first.savePassword);
    EXPECT_FALSE(first.remoteHost);

    for (int i = 1; i <= 5; ++i)
        WriteRegistryString(key, "LastHost" + std::to_string(i),
                            "h" + std::to_string(i) + ":700" + std::to_string(i));
    WriteRegistryString(key, "Charset", "utf-8");
    ConnectSettings settings = ReadConnectSettings(key);
    ASSERT_EQ(5u, settings.history.size());
    EXPECT_EQ("h3", settings.history[2].host);
    EXPECT_EQ(7003u, settings.history[2].port);

    // The third host again: first, the two before it move down one place, nothing twice.
    StoreLogin(key, true, "root", "pw<1>", true, settings.history, "H3", 7003);
    std::vector<std::string> values;
    for (int i = 1; i <= 5; ++i)
        values.push_back(ReadRegistryString(key, "LastHost" + std::to_string(i)));
    EXPECT_EQ((std::vector<std::string>{"H3:7003", "h1:7001", "h2:7002", "h4:7004", "h5:7005"}), values);
    EXPECT_EQ("", ReadRegistryString(key, "LastPwd"));
    struct stat info {};
    ASSERT_EQ(0, ::stat(SavedPasswordFile().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    settings = ReadConnectSettings(key);
    EXPECT_TRUE(settings.savePassword);
    EXPECT_EQ("pw<1>", settings.lastPassword);
    EXPECT_TRUE(settings.remoteHost);
    EXPECT_EQ("root", settings.lastUser);

    // A local login leaves the history, and without "Save password" the file goes.
    StoreLogin(key, false, "admin", "x", false, settings.history, "127.0.0.1", 6000);
    EXPECT_EQ("H3:7003", ReadRegistryString(key, "LastHost1"));
    EXPECT_EQ("0", ReadRegistryString(key, "HostType"));
    EXPECT_FALSE(std::filesystem::exists(SavedPasswordFile()));
    EXPECT_EQ("", ReadConnectSettings(key).lastPassword);
}

} // namespace
