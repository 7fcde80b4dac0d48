#include <gtest/gtest.h>

#include <ctime>

#include "server/ftp/ftpsession.h"

TEST(FtpVirtualPath, NormalisesAndNeverLeavesTheRoot) {
    struct Case {
        const char* current;
        const char* argument;
        bool allowEmpty;
        const char* expected; // nullptr: refused
    } cases[] = {
        {"/", "docs", false, "/docs"},
        {"/docs", "a.txt", false, "/docs/a.txt"},
        {"/docs", "/a.txt", false, "/a.txt"},
        {"/", "../../..", true, "/"},
        {"/", "../../../etc/passwd", false, "/etc/passwd"},
        {"/a/b", "../../../x", false, "/x"},
        {"/a", "..\\..\\b\\.\\c", false, "/b/c"},
        {"/a", "./b//c/", false, "/a/b/c"},
        {"/a", "", true, "/a"},
        {"/a", "", false, nullptr},
        {"/", "/..", false, "/"},
    };
    for (const Case& c : cases) {
        auto result = NormalizeVirtualPath(c.current, c.argument, c.allowEmpty);
        if (!c.expected) {
            EXPECT_FALSE(result) << c.argument;
        } else {
            ASSERT_TRUE(result) << c.argument;
            EXPECT_EQ(*result, c.expected) << c.current << " + " << c.argument;
        }
    }
}

TEST(FtpListTime, SixMonthRule) {
    std::tm base{};
    base.tm_year = 2026 - 1900;
    base.tm_mon = 5;
    base.tm_mday = 15;
    base.tm_hour = 12;
    base.tm_isdst = -1;
    const std::time_t now = std::mktime(&base);
    const std::time_t day = 24 * 60 * 60;
    EXPECT_EQ(FormatListTime(now - 10 * day, now), "Jun 05 12:00 ");
    EXPECT_EQ(FormatListTime(now - 150 * day, now).substr(6), " 12:00 ");
    // Seven months back, two years back and well in the future show the year.
    EXPECT_EQ(FormatListTime(now - 213 * day, now), "Nov 14  2025 ");
    EXPECT_EQ(FormatListTime(now - 730 * day, now), "Jun 15  2024 ");
    EXPECT_EQ(FormatListTime(now + 60 * day, now), "Aug 14  2026 ");
}
