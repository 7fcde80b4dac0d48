#pragma once

// Text helpers of the tool's dialogs and views: escaping for request bodies, splitting the
// protocol's lists, and IMAP modified UTF-7 for public mailbox names.

#include <string>
#include <string_view>
#include <vector>

#include "common/strutil.h"

// < & > become entities; with quotes also ' and ".
inline std::string EscapeXmlText(std::string_view text, bool quotes = false) {
    return EscapeXmlValue(text, quotes);
}

// Pieces between the separators (not empty), in order; empty pieces unless skipEmpty.
inline std::vector<std::string> SplitWideString(std::string_view text, std::string_view separator,
                                                bool skipEmpty = false) {
    return SplitString(text, separator, skipEmpty);
}

// The UTF-8 text cut to hold at most capacity - 1 characters.
std::string CutChars(std::string_view text, size_t capacity);

// IMAP modified UTF-7 (RFC 3501 5.1.3), as the admin protocol carries public mailbox names.
// Tab, LF, CR and 0x20-0x7F stand as themselves ('&' as "&-"); decoding forgives a run that
// the text ends without '-' and bytes outside the alphabet (read as 0).
std::string EncodeImapUtf7(std::u16string_view text);
std::u16string DecodeImapUtf7(std::string_view text);
// The same through the ANSI code page.
std::string AnsiToImapUtf7(std::string_view text);
std::string ImapUtf7ToAnsi(std::string_view text);
