#include "common/dispatch/variant.h"

#include <charconv>
#include <limits>

namespace {

std::optional<std::int64_t> ParseDecimal(const std::u16string& text) {
    std::string ascii;
    for (char16_t c : text) {
        if (c > 0x7F)
            return std::nullopt;
        ascii += static_cast<char>(c);
    }
    size_t begin = ascii.find_first_not_of(" \t");
    size_t end = ascii.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    const char* first = ascii.data() + begin;
    const char* last = ascii.data() + end + 1;
    if (*first == '+')
        ++first;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

bool InRange(std::int64_t value, VarType type) {
    if (type == VtI2)
        return value >= std::numeric_limits<std::int16_t>::min() &&
               value <= std::numeric_limits<std::int16_t>::max();
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

std::optional<CVariant> ChangeType(const CVariant& value, VarType type) {
    if (type == VtEmpty)
        return CVariant{};
    if (type == VtBstr) {
        if (value.type == VtBstr)
            return value;
        if (value.type == VtEmpty)
            return CVariant::Text({});
        std::string digits = std::to_string(value.number);
        return CVariant::Text(std::u16string(digits.begin(), digits.end()));
    }
    if (type == VtBool) {
        if (value.type == VtBstr) {
            std::string word;
            for (char16_t c : value.text)
                word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (word == "true")
                return CVariant::Bool(true);
            if (word == "false")
                return CVariant::Bool(false);
            auto parsed = ParseDecimal(value.text);
            return parsed ? std::optional<CVariant>(CVariant::Bool(*parsed != 0)) : std::nullopt;
        }
        return CVariant::Bool(value.number != 0);
    }
    if (type != VtI2 && type != VtI4 && type != VtInt)
        return std::nullopt;
    std::int64_t number = 0;
    if (value.type == VtBstr) {
        auto parsed = ParseDecimal(value.text);
        if (!parsed)
            return std::nullopt;
        number = *parsed;
    } else if (value.type != VtEmpty) {
        number = value.number;
    }
    if (!InRange(number, type))
        return std::nullopt;
    return CVariant{type, number, {}};
}
