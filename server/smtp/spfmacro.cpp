// SPF domain specifications: macros and the "/length" suffix.
#include <climits>
#include <cstdlib>

#include "common/strutil.h"
#include "server/smtp/spfcheck.h"

namespace {

// No domain name is longer; an explanation needs no more. A longer expansion
// is cut, so that a record repeating %{d} cannot grow names through redirects.
constexpr size_t MaxExpansion = 1024;
constexpr size_t MaxDomainName = 253;

std::string Bounded(std::string text) {
    if (text.size() > MaxExpansion)
        text.resize(MaxExpansion);
    return text;
}

} // namespace

std::string CSpfChecker::FitDomainName(std::string name) {
    // Labels are dropped from the left until the name fits.
    while (name.size() > MaxDomainName) {
        size_t dot = name.find('.', name.size() - MaxDomainName - 1);
        name = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    }
    return name;
}

std::string CSpfChecker::ExpandMacros(const std::string& text) {
    // Each "%" is handled in turn; an unclosed or unknown macro empties what
    // remains from the text before it on.
    std::string out;
    size_t pos = 0;
    for (;;) {
        if (out.size() > MaxExpansion)
            return Bounded(out);
        size_t percent = text.find('%', pos);
        if (percent == std::string::npos)
            return Bounded(out.append(text, pos, std::string::npos));
        size_t prefixStart = pos, prefixLength = percent - pos;
        pos = percent + 1;
        if (pos == text.size())
            return Bounded(out.append(text, prefixStart, prefixLength) + "%");
        std::string piece;
        switch (text[pos]) {
        case '_':
            piece = " ";
            break;
        case '-':
            piece = "%20";
            break;
        case '{': {
            size_t close = text.find('}', pos);
            if (close == std::string::npos)
                return Bounded(out);
            std::string macro = text.substr(pos, close - pos);
            TrimString(macro, TrimBoth, "{}");
            char letter = macro.empty() ? '\0' : macro[0];
            std::string transformer = macro.empty() ? std::string() : macro.substr(1);
            const SpfState& s = m_state;
            switch (letter) {
            case 'l':
                piece = TransformMacroValue(s.senderLocalPart, transformer);
                break;
            case 's':
                piece = TransformMacroValue(s.senderLocalPart + "@" + s.senderDomain, transformer);
                break;
            case 'o':
                piece = TransformMacroValue(s.senderDomain, transformer);
                break;
            case 'd':
                piece = TransformMacroValue(s.currentDomain, transformer);
                break;
            case 'i':
                piece = TransformMacroValue(s.clientAddressText, transformer);
                break;
            case 'p':
                piece = TransformMacroValue(PtrName(), transformer);
                break;
            case 'v':
                piece = "in-addr";
                break;
            case 't':
                break;
            default:
                return Bounded(out);
            }
            pos = close; // the "}" is passed below
            break;
        }
        default:
            piece = "%"; // "%%", or a stray character that is dropped
            break;
        }
        out.append(text, prefixStart, prefixLength) += piece;
        ++pos;
    }
}

std::string CSpfChecker::TransformMacroValue(const std::string& value, const std::string& transformer) const {
    bool reversed = false;
    std::string delimiters, digits = transformer;
    size_t r = transformer.find('r');
    if (r != std::string::npos) {
        reversed = true;
        delimiters = transformer.substr(r + 1);
        digits = transformer.substr(0, r);
    } else {
        delimiters = transformer;
        TrimString(delimiters, TrimLeft, "1234567890");
    }
    if (delimiters.empty())
        delimiters = ".";
    long count = std::strtol(digits.c_str(), nullptr, 10);
    if (count == 0)
        count = INT_MAX;

    // The rightmost count parts, kept in their order or reversed; always joined by ".".
    std::vector<std::string> parts;
    size_t end = value.size();
    bool done = false;
    for (size_t i = value.size(); i-- > 0;) {
        if (delimiters.find(value[i]) == std::string::npos)
            continue;
        parts.push_back(value.substr(i + 1, end - i - 1));
        end = i;
        if (--count == 0) {
            done = true;
            break;
        }
    }
    if (!done)
        parts.push_back(value.substr(0, end));
    std::string result;
    if (reversed) {
        for (const std::string& part : parts)
            result += "." + part;
    } else {
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            result += *it + ".";
    }
    TrimString(result, TrimBoth, ".");
    return result;
}

std::pair<std::string, std::string> CSpfChecker::SplitDomainSpec(const std::string& argument) {
    std::string domain = m_state.currentDomain, length = "0";
    if (argument.empty())
        return {domain, length};
    std::string expanded = ExpandMacros(argument);
    size_t slash = expanded.find('/');
    if (slash == std::string::npos)
        domain = expanded;
    else {
        if (slash > 0)
            domain = expanded.substr(0, slash);
        length = expanded.substr(slash + 1);
    }
    return {FitDomainName(domain), length};
}
