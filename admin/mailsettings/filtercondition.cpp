#include "admin/mailsettings/filtercondition.h"

#include "admin/kit/kitstrings.h"
#include "common/digests.h"
#include "common/strutil.h"

namespace {

int IndexIn(const std::vector<FilterChoice>& table, const std::string& value) {
    for (size_t i = 0; i < table.size(); ++i)
        if (EqualsNoCase(value, table[i].value))
            return static_cast<int>(i);
    return -1;
}

QString CaptionIn(const std::vector<FilterChoice>& table, const std::string& value) {
    const int index = IndexIn(table, value);
    return index < 0 ? QString() : KitString(table[static_cast<size_t>(index)].stringId);
}

// A condition piece: runs of "$" count as one separator; at most three parts.
std::vector<std::string> ConditionParts(const std::string& piece) {
    std::vector<std::string> parts = SplitString(piece, "$", true);
    if (parts.size() > 3)
        parts.resize(3);
    return parts;
}

std::string Part(const std::vector<std::string>& parts, size_t index) {
    return index < parts.size() ? parts[index] : std::string();
}

} // namespace

const std::vector<FilterChoice>& FilterKeywords() {
    static const std::vector<FilterChoice> table = {
        {"From", 61571},     {"To", 61572},     {"Cc", 61573},      {"Subject", 61574},
        {"Received", 61575}, {"Header", 62784}, {"Content", 62840}, {"Combination", 62868}};
    return table;
}

const std::vector<FilterChoice>& FilterTypes() {
    static const std::vector<FilterChoice> table = {
        {"empty", 61576},      {"missing", 61577},          {"contain", 61578}, {"containnocase", 62706},
        {"notcontain", 62806}, {"notcontainnocase", 62807}, {"equal", 62836},   {"equalnocase", 62837},
        {"notequal", 62838},   {"notequalnocase", 62839}};
    return table;
}

int FilterKeywordIndex(const std::string& value) {
    return IndexIn(FilterKeywords(), value);
}

int FilterTypeIndex(const std::string& value) {
    return IndexIn(FilterTypes(), value);
}

QString FilterKeywordCaption(const std::string& value) {
    return CaptionIn(FilterKeywords(), value);
}

QString FilterTypeCaption(const std::string& value) {
    return CaptionIn(FilterTypes(), value);
}

bool IsCombinationKeyword(const std::string& value) {
    return EqualsNoCase(value, "Combination");
}

bool ParseCombination(const std::string& text, FilterCombination& combination) {
    combination.conditions.clear();
    const std::vector<std::string> pieces = SplitString(text, ";", true);
    if (pieces.empty())
        return false;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::vector<std::string> parts = ConditionParts(pieces[i]);
        combination.conditions.push_back(
            {Part(parts, 0), Part(parts, 1), QString::fromStdString(DecodeBase64Value(Part(parts, 2)))});
    }
    combination.relation = pieces.front() == "&" ? 0 : 1;
    return true;
}

std::string BuildCombination(const FilterCombination& combination) {
    std::string text = combination.relation == 0 ? "&" : "|";
    for (const FilterCondition& condition : combination.conditions)
        text += ";" + condition.keyword + "$" + condition.type + "$" +
                EncodeBase64Value(condition.content.toStdString());
    return text;
}

QString FormatCombinationText(const std::string& text) {
    const std::vector<std::string> pieces = SplitString(text, ";", true);
    QString line;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::vector<std::string> parts = ConditionParts(pieces[i]);
        if (!line.isEmpty())
            line += " " + QString::fromStdString(pieces.front()) + " ";
        line += FilterKeywordCaption(Part(parts, 0)) + " " + FilterTypeCaption(Part(parts, 1)) + " " +
                QString::fromStdString(DecodeBase64Value(Part(parts, 2)));
    }
    return line.isEmpty() ? QString::fromStdString(text) : line;
}
