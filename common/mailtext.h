#pragma once

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Small pieces of mail text, handled without the MIME library.

// Offset of local time from UTC at the moment, "+hhmm" or "-hhmm"; "" when
// the local time cannot be formed.
std::string GetTimeZoneOffset(std::time_t now = std::time(nullptr));
// "Sun, 06 Nov 1994 08:49:37 +0100" in English whatever the locale.
std::string GetRfc822Date(std::time_t now = std::time(nullptr));

// The line with every RFC 2047 encoded word decoded into the ANSI code page
// (from any character set iconv knows); the blanks between two adjacent
// words fall away. A malformed word stays as it is.
std::string DecodeEncodedWords(std::string_view line);
// Each non-empty line decoded, joined with "\n".
std::string DecodeHeaderText(std::string_view value);

// Values of the named header fields, keyed by the names as passed: the text
// after the name, its colon and blanks, through the line's CR LF, with folded
// lines appended whole and repeated fields one after the other. A name must
// be followed by its colon (blanks between allowed); the header part ends at
// the first empty line, CR LF or a bare LF.
void ExtractHeaderFields(std::string_view message, const std::vector<std::string>& names,
                         std::map<std::string, std::string>& values, std::map<std::string, bool>& found);

struct HeaderField {
    std::string name;  // as written
    std::string raw;   // the whole field with its continuation lines and line end
    std::string value; // unfolded, trimmed
};
// The fields of a header in order, up to its empty line; lines that are no
// field are skipped.
std::vector<HeaderField> ParseHeaderFields(std::string_view header);

bool IsAddressChar(unsigned char c);
// Trims blanks from the address in place; true for name@domain made of
// address characters, with 1 to 64 characters on each side.
bool IsValidMailAddress(std::string& address);

// Stored messages are in wire form: lines that begin with "." doubled, CR LF
// line ends, and the terminator CR LF "." CR LF.
std::string StuffWireText(std::string_view text);
// The stuffing and the terminator undone.
std::string UnstuffWireText(std::string_view wire);
