#include "server/imap/sequenceset.h"

#include <algorithm>

#include "common/strutil.h"

namespace {

bool ParseNumber(std::string_view text, std::uint32_t& value) {
    if (text == "*") {
        value = SequenceStar;
        return true;
    }
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n == 0 || n > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(n);
    return true;
}

} // namespace

bool ParseSequenceSet(std::string_view text, SequenceSet& set) {
    if (text.empty())
        return false;
    for (const std::string& piece : SplitString(text, ",")) {
        SequenceRange range;
        size_t colon = piece.find(':');
        std::string_view view(piece);
        if (colon == std::string::npos) {
            if (!ParseNumber(view, range.low))
                return false;
            range.high = range.low;
        } else if (!ParseNumber(view.substr(0, colon), range.low) ||
                   !ParseNumber(view.substr(colon + 1), range.high)) {
            return false;
        }
        set.push_back(range);
    }
    return true;
}

SequenceSet ResolveSequenceSet(const SequenceSet& set, std::uint32_t largest) {
    SequenceSet out;
    out.reserve(set.size());
    for (SequenceRange range : set) {
        if (range.low == SequenceStar)
            range.low = largest;
        if (range.high == SequenceStar)
            range.high = largest;
        if (range.low > range.high)
            std::swap(range.low, range.high);
        out.push_back(range);
    }
    return out;
}

bool SequenceSetWithin(const SequenceSet& set, std::uint32_t count) {
    // A range with "*" names what is there, even in an empty folder.
    for (const SequenceRange& range : set)
        if (range.low != SequenceStar && range.high != SequenceStar &&
            std::max(range.low, range.high) > count)
            return false;
    return true;
}

bool InSequenceSet(std::uint32_t number, const SequenceSet& set, std::uint32_t largest) {
    for (const SequenceRange& range : set) {
        std::uint32_t low = range.low == SequenceStar ? largest : range.low;
        std::uint32_t high = range.high == SequenceStar ? largest : range.high;
        if (low > high)
            std::swap(low, high);
        if (low <= number && number <= high)
            return true;
    }
    return false;
}

std::string FormatSequenceSet(const SequenceSet& ranges) {
    std::string out;
    std::uint32_t a = 0, b = 0;
    auto write = [&] {
        out += "," + std::to_string(a);
        if (a != b)
            out += ":" + std::to_string(b);
    };
    for (const SequenceRange& range : ranges) {
        if (a == 0 || b == 0) {
            a = range.low;
        } else if (range.low > b + 1) {
            write();
            a = range.low;
        }
        b = std::max(b, range.high);
    }
    if (a != 0 && b != 0)
        write();
    return out.empty() ? out : out.substr(1);
}

SequenceSet CombineSequenceSets(const SequenceSet& first, const SequenceSet& second, bool unite) {
    SequenceSet out;
    if (unite) {
        out = first;
        out.insert(out.end(), second.begin(), second.end());
        return out;
    }
    for (const SequenceRange& x : first)
        for (const SequenceRange& y : second)
            if (!(y.high < x.low || x.high < y.low))
                out.push_back({std::max(x.low, y.low), std::min(x.high, y.high)});
    return out;
}

SequenceSet SelectNumbersInSet(const SequenceSet& set, const MessageNumberList& numbers) {
    SequenceSet out;
    for (std::uint32_t n : numbers)
        for (const SequenceRange& range : set)
            if (range.low <= n && n <= range.high) {
                out.push_back({n, n});
                break;
            }
    return out;
}

MessageNumberList FilterNumberList(const MessageNumberList& list, const MessageNumberList& other, bool keep) {
    MessageNumberList out;
    for (std::uint32_t n : list)
        if ((std::find(other.begin(), other.end(), n) != other.end()) == keep)
            out.push_back(n);
    return out;
}
