// A search judged before any message file is read: keys on sequence
// numbers, UIDs and flags decide many messages alone, so a search over a
// set reads only the messages the set holds.
#pragma once

#include "server/imap/searchquery.h"

enum class SearchVerdict { No, Yes, Unknown };

// The verdict of the keys for a message of which only seq, uid, flags and
// largestSeq/largestUid are filled: Unknown when it takes the message itself.
SearchVerdict PrejudgeSearch(const SearchNode& node, const SearchMessage& message);
