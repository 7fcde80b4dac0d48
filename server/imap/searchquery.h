// SEARCH keys as a tree: a list of keys is their conjunction, OR a union,
// NOT a complement, a parenthesised list a group, nested as the client
// wrote them. Texts match without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/imap/imapcommand.h"
#include "server/imap/imapmessage.h"
#include "server/imap/sequenceset.h"

// Deepest nesting of NOT, OR and groups a search may use.
inline constexpr int MaxSearchDepth = 64;

struct SearchNode {
    enum Kind {
        All,
        And,
        Or,
        Not,
        Sequence,
        Uid,
        HasFlag,
        LacksFlag,
        New,
        Old,
        Larger,
        Smaller,
        Header, // field and text; FROM, TO, CC, BCC and SUBJECT too
        Body,
        Text,
        Before,
        On,
        Since,
        SentBefore,
        SentOn,
        SentSince,
        Keyword,
        Unkeyword,
    };
    Kind kind = All;
    std::uint32_t flag = 0;
    std::uint64_t number = 0;
    std::int64_t day = 0;
    std::string field; // lower case
    std::string text;  // lower case
    SequenceSet set;
    std::vector<SearchNode> children;
};

// The keys of a SEARCH command (its arguments after the command name);
// false when they are malformed or nested too deep, or name a character
// set that cannot be converted (badCharset then set). Texts given with
// CHARSET are converted from it to UTF-8.
bool ParseSearchKeys(const std::vector<ImapSegment>& args, SearchNode& root, bool* badCharset = nullptr);

// What a search reads of each message.
struct SearchNeeds {
    bool size = false;
    bool internalDate = false;
    bool header = false;
    bool body = false;
};
SearchNeeds NeedsOf(const SearchNode& node);

// One message as the keys see it; only what NeedsOf asks for is filled.
struct SearchMessage {
    std::uint32_t seq = 0, uid = 0, flags = 0;
    std::uint32_t largestSeq = 0, largestUid = 0; // what "*" stands for
    std::int64_t size = 0;
    std::int64_t internalDay = 0;
    std::vector<HeaderField> fields; // values in lower case
    std::string text;                // the whole message, lower case
    size_t bodyStart = 0;            // where its body begins
};

bool MatchesSearch(const SearchNode& node, const SearchMessage& message);

// "1-Feb-1994" (month in any case) as days since 1970-01-01.
bool ParseSearchDate(std::string_view text, std::int64_t& day);
std::int64_t DayNumber(int year, int month, int day);
