#pragma once

// The filter keywords and comparison types a rule stores, their captions, and the
// combination text of a rule that tests several conditions:
// "&" or "|", then ";" keyword "$" type "$" {BASE64}content per condition.

#include <QString>

#include <string>
#include <vector>

struct FilterChoice {
    const char* value; // as stored in filter.cfg
    int stringId;      // caption
};

// Position = drop-down position. The last keyword is "Combination".
const std::vector<FilterChoice>& FilterKeywords();
const std::vector<FilterChoice>& FilterTypes();
inline constexpr int kCombinationKeyword = 7;
inline constexpr int kConditionKeywords = 7; // the combination dialog offers 0-6

// Position of the value in the table, without regard to case; -1 when not in it.
int FilterKeywordIndex(const std::string& value);
int FilterTypeIndex(const std::string& value);
// The caption of the stored value; empty when not in the table.
QString FilterKeywordCaption(const std::string& value);
QString FilterTypeCaption(const std::string& value);
// "empty" and "missing" compare no content.
inline bool FilterTypeNeedsContent(int typeIndex) {
    return typeIndex != 0 && typeIndex != 1;
}
bool IsCombinationKeyword(const std::string& value);

struct FilterCondition {
    std::string keyword;
    std::string type;
    QString content;
};

struct FilterCombination {
    int relation = 0; // 0 and, 1 or
    std::vector<FilterCondition> conditions;
};

// Reads a combination text; false (and the relation untouched) when it holds no piece.
// Contents are kept whole.
bool ParseCombination(const std::string& text, FilterCombination& combination);
std::string BuildCombination(const FilterCombination& combination);
// The one readable line: "From contain (match case) abc & Subject ..."; the text itself when
// it holds no condition.
QString FormatCombinationText(const std::string& text);
