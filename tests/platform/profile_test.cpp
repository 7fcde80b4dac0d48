#include "platform/profile.h"

#include <gtest/gtest.h>

#include "tests/common/tempfolder.h"

namespace {

constexpr std::string_view kProfile = "; comment line\r\n"
                                      "orphan=before any section\r\n"
                                      "[Config]\r\n"
                                      "  SystemName =  My Server  \r\n"
                                      "quoted=\"  spaced  \"\r\n"
                                      "single='x'\r\n"
                                      "unbalanced=\"x\r\n"
                                      "empty=\r\n"
                                      "noequals\r\n"
                                      "systemname=second wins not\r\n"
                                      "[ Other ]\r\n"
                                      "key=other\r\n"
                                      "[config]\r\n"
                                      "late=second section is never read\r\n";

TEST(ProfileReadTest, WindowsRules) {
    TempFolder folder;
    folder.Write("a.ini", kProfile);
    const auto file = folder.Path() / "a.ini";
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        size_t size;
        const char* expected;
    } cases[] = {
        {"config", "systemname", "d", 128, "My Server"},    // names without case, blanks trimmed, first wins
        {"Config", "quoted", "d", 128, "  spaced  "},       // matching quotes removed, inside kept
        {"Config", "single", "d", 128, "x"},                //
        {"Config", "unbalanced", "d", 128, "\"x"},          // unmatched quote stays
        {"Config", "empty", "d", 128, ""},                  // present but empty: not the default
        {"Config", "noequals", "d", 128, "d"},              // a line without "=" is no key
        {"Config", "late", "d", 128, "d"},                  // only the first matching section
        {"Config", "orphan", "d", 128, "d"},                // keys before any section belong to none
        {"Other", "key", "d", 128, "other"},                // section name trimmed
        {"Config", "systemname", "d", 4, "My "},            // cut to size - 1
        {"Config", "systemname", "d", 0, ""},               //
        {"Config", "missing", "default  ", 128, "default"}, // default loses trailing blanks
        {"Missing", "key", "abcdef", 3, "ab"},              // default is cut too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(platform::ReadProfileString(file, c.section, c.key, c.fallback, c.size), c.expected);
    }
    EXPECT_EQ(platform::ReadProfileString(folder.Path() / "none.ini", "Config", "k", "d", 10), "d");
}

TEST(ProfileWriteTest, ChangesAddsAndDeletesKeepingTheRest) {
    TempFolder folder;
    folder.Write("a.ini", "; keep me\r\n[One]\r\na=1\r\nb=2\r\n\r\n[Two]\r\nc=3\r\n");
    const auto file = folder.Path() / "a.ini";
    ASSERT_TRUE(platform::WriteProfileString(file, "one", "A", "10"));
    ASSERT_TRUE(platform::WriteProfileString(file, "One", "new", "x"));
    ASSERT_TRUE(platform::WriteProfileString(file, "Two", "c", std::nullopt));
    ASSERT_TRUE(platform::WriteProfileString(file, "Three", "d", "4"));
    ASSERT_TRUE(platform::WriteProfileString(file, "Four", "gone", std::nullopt));
    EXPECT_EQ(folder.Read("a.ini"),
              "; keep me\r\n[One]\r\nA=10\r\nb=2\r\nnew=x\r\n\r\n[Two]\r\n\r\n[Three]\r\nd=4\r\n");
    EXPECT_EQ(platform::ReadProfileString(file, "one", "a", "", 16), "10");
}

TEST(ProfileWriteTest, CreatesAMissingFile) {
    TempFolder folder;
    const auto file = folder.Path() / "new.ini";
    ASSERT_TRUE(platform::WriteProfileString(file, "Config", "systemname", "X"));
    EXPECT_EQ(folder.Read("new.ini"), "[Config]\r\nsystemname=X\r\n");
    EXPECT_FALSE(platform::WriteProfileString(folder.Path() / "no" / "such" / "dir.ini", "s", "k", "v"));
}

} // namespace
