#include "admin/client/inputcheck.h"

#include "common/strutil.h"

namespace {

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsMailboxChar(char c) {
    return IsLetter(c) || IsDigit(c) || std::string_view(".#$%&*+-?@_|").find(c) != std::string_view::npos;
}

template <class Check> bool EveryEntry(std::string_view text, Check check) {
    if (text.empty())
        return false;
    for (const std::string& entry : SplitString(text, ";", true))
        if (!check(entry))
            return false;
    return true;
}

} // namespace

bool CInputCheck::IsDomainName(std::string_view text, bool strict) {
    if (text.empty())
        return false;
    bool dot = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            if ((strict && (i == 0 || i + 1 == text.size())) || (i > 0 && text[i - 1] == '.'))
                return false; // an empty label is never a name
            dot = true;
        } else if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '_') {
            return false;
        }
    }
    return dot;
}

bool CInputCheck::IsDomainList(std::string_view text) {
    return EveryEntry(text, [](const std::string& entry) { return IsDomainName(entry, true); });
}

bool CInputCheck::IsIpAddress(std::string_view text, bool strict) {
    if (text.empty())
        return false;
    int dots = 0;
    bool previousDot = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            if (previousDot || (strict && (i == 0 || i + 1 == text.size())))
                return false;
            ++dots;
            previousDot = true;
        } else if (IsDigit(c)) {
            previousDot = false;
        } else {
            return false;
        }
    }
    return !strict || dots == 3;
}

bool CInputCheck::IsMailboxName(std::string_view text, bool strict) {
    if (text.empty())
        return false;
    if (strict && (text.front() == '.' || text.back() == '.'))
        return false;
    return HasOnlyMailboxChars(text);
}

bool CInputCheck::IsLocalPart(std::string_view text) {
    if (text.empty() || text.front() == '.')
        return false;
    for (char c : text)
        if (!IsLetter(c) && !IsDigit(c) && std::string_view("$+-._").find(c) == std::string_view::npos)
            return false;
    return true;
}

bool CInputCheck::IsMailAddress(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos)
        return false;
    // Each part is at most 99 characters, as the address fields of the dialogs hold.
    std::string_view local = text.substr(0, at);
    std::string_view domain = text.substr(at + 1);
    if (local.size() > 99 || domain.size() > 99)
        return false;
    return IsLocalPart(local) && IsDomainName(domain, true);
}

bool CInputCheck::IsMailAddressList(std::string_view text) {
    return EveryEntry(text, [](const std::string& entry) { return IsMailAddress(entry); });
}

bool CInputCheck::HasOnlyMailboxChars(std::string_view text) {
    for (char c : text)
        if (!IsMailboxChar(c))
            return false;
    return true;
}

bool CInputCheck::IsPortNumber(std::string_view text) {
    if (text.empty())
        return false;
    unsigned long value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535)
            return false;
    }
    return value >= 1;
}

bool CInputCheck::HasAngleBracket(std::string_view text) {
    return text.find_first_of("<>") != std::string_view::npos;
}

bool CInputCheck::IsNameEditChar(unsigned int character) {
    if (character < 0x20)
        return true;
    if (character > 0x7F)
        return false;
    char c = static_cast<char>(character);
    return c == '-' || c == '.' || c == '@' || c == '_' || IsDigit(c) || IsLetter(c);
}
