#include "common/accounts/recordfields.h"

#include <cctype>

namespace recordfields {

int64_t ParseNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (uint64_t(INT64_MAX) - 9) / 10)
            return negative ? INT64_MIN : INT64_MAX; // saturate instead of overflowing
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

} // namespace recordfields
