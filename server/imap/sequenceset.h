// IMAP message sets: "1,3:5,7:*". A set is kept as parsed; "*" is resolved
// against the highest number in use when a message is tested, and a range
// covers the numbers between its bounds in either order (5:3 = 3:5).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SequenceRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};
using SequenceSet = std::vector<SequenceRange>;
using MessageNumberList = std::vector<std::uint32_t>;

// "*" in a parsed range, until resolved: 0 is no number of a set, while
// every number up to 4294967295 is.
inline constexpr std::uint32_t SequenceStar = 0;

// Appends the ranges of the text; false (set left as far as it got) for an
// empty text, an empty piece, a 0 or anything but digits and "*".
bool ParseSequenceSet(std::string_view text, SequenceSet& set);
// The set with "*" replaced by largest and each range ordered low to high.
SequenceSet ResolveSequenceSet(const SequenceSet& set, std::uint32_t largest);
// Whether every range without "*" lies within 1..count.
bool SequenceSetWithin(const SequenceSet& set, std::uint32_t count);
// Whether number lies in the set, "*" standing for largest.
bool InSequenceSet(std::uint32_t number, const SequenceSet& set, std::uint32_t largest);
// Compact text of resolved ranges given in ascending order: (1,1)(2,2)(4,4) is "1:2,4".
std::string FormatSequenceSet(const SequenceSet& ranges);
// Union (ranges of both, nothing merged) or intersection of two resolved sets.
SequenceSet CombineSequenceSets(const SequenceSet& first, const SequenceSet& second, bool unite);
// One-number ranges of the listed numbers that lie in the resolved set, in list order.
SequenceSet SelectNumbersInSet(const SequenceSet& set, const MessageNumberList& numbers);
// The numbers of list found (keep) or not found (!keep) in other, in list order.
MessageNumberList FilterNumberList(const MessageNumberList& list, const MessageNumberList& other, bool keep);
