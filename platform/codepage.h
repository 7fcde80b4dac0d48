#pragma once

#include <string>
#include <string_view>

// The "ANSI code page": a process-wide character set name (iconv spelling,
// default "UTF-8") in which the server keeps its narrow text.
void SetAnsiCodePage(const std::string& charset);
std::string GetAnsiCodePage();
bool AnsiCodePageIsUtf8();

// Conversions between the ANSI code page and UTF-16. Input that is not valid
// in its encoding fails (false); a character the code page cannot hold
// becomes '?'.
bool AnsiToUtf16(std::string_view text, std::u16string& out);
bool Utf16ToAnsi(std::u16string_view text, std::string& out);

// UTF-8 <-> UTF-16. Invalid UTF-8 fails; a lone surrogate becomes U+FFFD.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// The same conversions to UTF-16 that never fail, as the system's own do when
// asked for no error: every byte that begins no valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16Replacing(std::string_view text);
std::u16string AnsiToUtf16Replacing(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// One code point (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Text in any character set iconv knows (mail's charset names) to UTF-8;
// false for an unknown name or input that is not valid in it.
bool CharsetToUtf8(const std::string& charset, std::string_view text, std::string& out);

// UTF-7 of RFC 2152 to UTF-16; false on a malformed shifted run.
bool Utf7ToUtf16(std::string_view text, std::u16string& out);

// IMAP modified UTF-7 of RFC 3501 (mailbox names).
std::string Utf16ToImapUtf7(std::u16string_view text);
bool ImapUtf7ToUtf16(std::string_view text, std::u16string& out);
