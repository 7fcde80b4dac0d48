// Key tables of the account stores: one entry per key of an item, bound to the record
// member it fills, so reading, writing and overlaying items share one description.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/strutil.h"

namespace recordfields {

// Leading blanks, optional sign, then digits; anything else ends the number (0 when none).
int64_t ParseNumber(std::string_view text);

using ::EqualsNoCase;

inline std::string Cut(const std::string& text, size_t width) {
    return text.size() > width ? text.substr(0, width) : text;
}

enum class Format { Signed, Unsigned };

template <class R> struct Field {
    const char* key;
    std::string R::*text = nullptr;
    size_t width = 0;
    int R::*number = nullptr;
    int64_t R::*wide = nullptr;
    Format format = Format::Signed;

    Field(const char* k, std::string R::*t, size_t w) : key(k), text(t), width(w) {}
    Field(const char* k, int R::*n) : key(k), number(n) {}
    Field(const char* k, int64_t R::*n, Format f = Format::Signed) : key(k), wide(n), format(f) {}

    std::string Get(const R& r) const {
        if (text)
            return r.*text;
        int64_t v = number ? r.*number : r.*wide;
        if (format == Format::Unsigned && v < 0)
            v = static_cast<uint32_t>(v); // times are unsigned 32-bit on disk
        return std::to_string(v);
    }

    void Set(R& r, const std::string& value) const {
        if (text) {
            r.*text = Cut(value, width);
        } else if (number) {
            int64_t v = ParseNumber(value);
            r.*number = static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
        } else {
            r.*wide = ParseNumber(value);
        }
    }
};

// The field of key, compared without regard to case; nullptr when none.
template <class R, size_t N> const Field<R>* FindField(const Field<R> (&fields)[N], std::string_view key) {
    for (const auto& f : fields)
        if (EqualsNoCase(f.key, key))
            return &f;
    return nullptr;
}

} // namespace recordfields
