#pragma once

// How the tool's lists order their rows by one column's text. The order is strict: texts that
// compare equal keep their order (the sort is stable), and every kind is transitive.

#include <string_view>

enum ListSortKind { SortNumber = 1, SortText = 2, SortDateTime = 3 };

// Negative, zero or positive, as the first text sorts before, with or after the second.
// Numbers: the leading integer of each text. Text: without regard to case. Date and time:
// texts that are no date sort before every date and equal among themselves.
int CompareListTexts(std::string_view first, std::string_view second, int kind);
