#include <gtest/gtest.h>

#include "server/imap/sequenceset.h"

TEST(SequenceSet, ParsesValidAndRefusesInvalid) {
    for (const char* text :
         {"1", "1:3", "*", "*:5", "5:*", "5:3", "1,3:5,7:*", "4294967294", "4294967295", "1:4294967295"}) {
        SequenceSet set;
        EXPECT_TRUE(ParseSequenceSet(text, set)) << text;
    }
    for (const char* text :
         {"", "0", "0:3", "3:0", "abc", "1,,3", "1:", ":2", "-1", "+3", "4294967296", "1 2"}) {
        SequenceSet set;
        EXPECT_FALSE(ParseSequenceSet(text, set)) << text;
    }
}

TEST(SequenceSet, StarIsTheHighestNumberInUseAndRangesAreUnordered) {
    struct Case {
        const char* set;
        std::uint32_t largest;
        std::vector<std::uint32_t> in, out;
    } cases[] = {
        {"5:3", 10, {3, 4, 5}, {2, 6}},
        {"*", 7, {7}, {6, 8}},
        {"5:*", 3, {3, 4, 5}, {2}}, // n:* in a folder with fewer messages covers the last one
        {"*:2", 4, {2, 3, 4}, {1}},
        {"1:3,2:5", 9, {1, 5}, {6}},
        {"2147483647", 2147483647, {2147483647}, {2147483646}},
        {"*", 0, {}, {1}}, // an empty folder
        {"3:4294967295", 10, {3, 10, 4294967295u}, {2}},
    };
    for (const Case& c : cases) {
        SequenceSet set;
        ASSERT_TRUE(ParseSequenceSet(c.set, set)) << c.set;
        for (std::uint32_t n : c.in)
            EXPECT_TRUE(InSequenceSet(n, set, c.largest)) << c.set << " " << n;
        for (std::uint32_t n : c.out)
            EXPECT_FALSE(InSequenceSet(n, set, c.largest)) << c.set << " " << n;
    }
}

TEST(SequenceSet, FormatAndCombine) {
    EXPECT_EQ(FormatSequenceSet({{1, 1}, {2, 2}, {4, 4}}), "1:2,4");
    EXPECT_EQ(FormatSequenceSet({{3, 3}, {4, 4}, {5, 5}, {9, 9}}), "3:5,9");
    EXPECT_EQ(FormatSequenceSet({}), "");
    SequenceSet both = CombineSequenceSets({{1, 5}}, {{4, 9}}, false);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].low, 4u);
    EXPECT_EQ(both[0].high, 5u);
    EXPECT_EQ(CombineSequenceSets({{1, 2}}, {{7, 9}}, true).size(), 2u);
    SequenceSet selected = SelectNumbersInSet({{2, 4}}, {1, 3, 4, 8});
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].low, 3u);
    EXPECT_EQ(FilterNumberList({1, 2, 3}, {2}, false), (MessageNumberList{1, 3}));
}

TEST(SequenceSet, WithinTheMessagesInUse) {
    struct Case {
        const char* text;
        std::uint32_t count;
        bool within;
    } cases[] = {{"1:*", 0, true},  {"*", 3, true},   {"1:3", 3, true}, {"4", 3, false},
                 {"2,9", 3, false}, {"9:*", 3, true}, {"3:1", 3, true}};
    for (const Case& c : cases) {
        SequenceSet set;
        ASSERT_TRUE(ParseSequenceSet(c.text, set)) << c.text;
        EXPECT_EQ(SequenceSetWithin(set, c.count), c.within) << c.text;
    }
}
