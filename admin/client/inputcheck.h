#pragma once

// Syntactic checks of what an administrator typed, shared by every dialog so that all accept
// and refuse the same texts. Only ASCII letters count as letters; nothing is trimmed.

#include <string_view>

class CInputCheck {
  public:
    // Letters, digits, + - _ . with at least one '.'; strict: no '.' first or last.
    static bool IsDomainName(std::string_view text, bool strict);
    // ';'-separated strict domain names; runs of ';' and ';' at either end are ignored.
    static bool IsDomainList(std::string_view text);
    // Digits and single dots; strict: exactly three dots, none first or last.
    static bool IsIpAddress(std::string_view text, bool strict);
    // Letters, digits and . # $ % & * + - ? @ _ |; strict: no '.' first or last.
    static bool IsMailboxName(std::string_view text, bool strict);
    // Letters, digits and $ + - . _; no '.' first.
    static bool IsLocalPart(std::string_view text);
    // local part '@' strict domain name, split at the first '@'.
    static bool IsMailAddress(std::string_view text);
    static bool IsMailAddressList(std::string_view text);
    // The characters of IsMailboxName, anywhere; true for an empty text.
    static bool HasOnlyMailboxChars(std::string_view text);
    // Digits forming 1 to 65535.
    static bool IsPortNumber(std::string_view text);
    static bool HasAngleBracket(std::string_view text);
    // What the name edit control lets through: controls, - . digits @ letters _.
    static bool IsNameEditChar(unsigned int character);
};
