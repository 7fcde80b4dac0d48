#include "admin/client/listsorter.h"

#include <strings.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

long long LeadingNumber(std::string_view text) {
    return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

// The forms the lists show: "YYYY-MM-DD HH:MM:SS", with or without the time.
std::optional<long long> ParseDateTime(std::string_view text) {
    std::tm parts{};
    const std::string copy(text);
    for (const char* format :
         {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d", "%Y/%m/%d %H:%M:%S", "%Y/%m/%d"}) {
        parts = {};
        const char* end = ::strptime(copy.c_str(), format, &parts);
        if (end && *end == '\0')
            return static_cast<long long>(::timegm(&parts));
    }
    return std::nullopt;
}

int Sign(long long value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

} // namespace

int CompareListTexts(std::string_view first, std::string_view second, int kind) {
    switch (kind) {
    case SortNumber:
        return Sign(
            LeadingNumber(first) < LeadingNumber(second) ? -1 : LeadingNumber(first) > LeadingNumber(second));
    case SortText:
        return Sign(::strcasecmp(std::string(first).c_str(), std::string(second).c_str()));
    case SortDateTime: {
        std::optional<long long> a = ParseDateTime(first), b = ParseDateTime(second);
        if (!a || !b)
            return Sign(static_cast<int>(a.has_value()) - static_cast<int>(b.has_value()));
        return Sign(*a - *b);
    }
    default:
        return 0;
    }
}
