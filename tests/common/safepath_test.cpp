#include "common/safepath.h"

#include <gtest/gtest.h>

TEST(SafePath, RefusesDangerousNames) {
    const char* bad[] = {"",     ".",     "..",   ".hidden",   "a/b",    "/etc",
                         "a\\b", "..\\x", "a\nb", "tab\there", "del\x7f"};
    for (const char* name : bad) {
        EXPECT_FALSE(IsSafeName(name)) << name;
        EXPECT_FALSE(SafeJoin("/store", name)) << name;
    }
    EXPECT_FALSE(IsSafeName(std::string_view("a\0b", 3)));
}

TEST(SafePath, JoinsGoodNamesInsideTheFolder) {
    const char* good[] = {"user", "user@example.com", "a..b", "name.", "caf\xC3\xA9", "x y", "-"};
    for (const char* name : good) {
        ASSERT_TRUE(IsSafeName(name)) << name;
        auto joined = SafeJoin("/store/mail/", name);
        ASSERT_TRUE(joined) << name;
        EXPECT_EQ(joined->parent_path(), std::filesystem::path("/store/mail")) << name;
        EXPECT_EQ(joined->filename(), name);
    }
    EXPECT_EQ(*SafeJoin("queue", "0001"), std::filesystem::path("queue/0001"));
    EXPECT_FALSE(SafeJoin("", "user"));
}
