// The one writer of IMAP strings. Text from a message or a folder name goes
// out quoted with escapes, or as a literal when it holds bytes a quoted
// string cannot carry (CR, LF, NUL, 8-bit), so that no received text can end
// a response line or forge another.
#pragma once

#include <string>
#include <string_view>

// "text" with \ and " escaped, or {n} CR LF text.
std::string ImapString(std::string_view text);
// NIL for an empty text, else ImapString.
std::string ImapNString(std::string_view text);
// {n} CR LF text, whatever the text holds.
std::string ImapLiteral(std::string_view text);
// Appends a number in decimal: reply lines are built in place.
void AppendDecimal(std::string& out, long long value);
