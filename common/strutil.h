#pragma once

#include <string>
#include <string_view>
#include <vector>

// Byte-string helpers shared by the services and stores. Text is in the ANSI
// code page; case conversion and character classes are those of the "C"
// locale, so only ASCII letters change case.

// Pieces of the text between occurrences of the separator (which must not be
// empty), left to right, and the piece after the last one.
std::vector<std::string> SplitString(std::string_view text, std::string_view separator,
                                     bool skipEmpty = false);

// Removes every character that occurs in the set.
void StripChars(std::string& text, std::string_view set);

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// Equal but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Escapes < & > and, with quotes, also ' and ".
std::string EscapeXmlValue(std::string_view text, bool quotes);

// The first length bytes from start without cutting a multi-byte character in
// two; "" when start is not inside the text.
std::string MidMultiByte(std::string_view text, size_t start, size_t length);

// '*' stands for any run of characters. Unanchored: the literal pieces occur
// in order somewhere in the text. Anchored: the whole text must match.
bool MatchWildcard(std::string_view text, std::string_view pattern, bool ignoreCase, bool anchored);

// Every occurrence of c replaced by replacement, or removed when it is '\0'.
std::string ReplaceChar(std::string_view text, char c, char replacement);

// Every occurrence of sub (non-empty), left to right without overlap,
// replaced by replacement (empty removes it).
std::string ReplaceAll(std::string_view text, std::string_view sub, std::string_view replacement);

enum TrimMode { TrimBoth = 0, TrimLeft = 1, TrimRight = 2 };
void TrimString(std::string& text, int mode, std::string_view set);

// True when every character is a decimal digit or one of allowed.
bool IsDigitsOrAllowed(std::string_view text, std::string_view allowed = {});

bool IsValidDomainName(std::string_view text);
// The domain of a mail address: the text after its last "@"; "" without one.
std::string AddressDomain(std::string_view address);
bool IsDottedIPv4(std::string_view text);

// Number of '-', '.' and '_' characters.
int CountNameSeparators(std::string_view text);

// 0-15 for a hexadecimal digit of either case, 0 for anything else.
int HexDigitValue(char c);
